// The system side of Env::volume_identity: gathers the facts that
// volume_identity.h decides on. Internal to the platform layer; everything else
// asks env().volume_identity so that tests can place folders on any volume.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/env.h"
#include "platform/io_error.h"

namespace corvanta::platform {

[[nodiscard]] std::expected<VolumeIdentity, IoError> probe_volume_identity(const std::filesystem::path& path);

}  // namespace corvanta::platform
