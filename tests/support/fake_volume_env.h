// An Env that places folders on volumes by path prefix; folders elsewhere have no
// identity (as a folder whose volume cannot be told).
#pragma once

#include <cerrno>
#include <filesystem>
#include <map>

#include "platform/env.h"
#include "platform/io_error.h"

namespace corvanta::testing {

class FakeVolumeEnv : public platform::EnvWrapper {
 public:
  FakeVolumeEnv() : EnvWrapper(platform::posix_env()) {}
  void place(const std::filesystem::path& prefix, platform::VolumeIdentity identity) { volumes_[prefix] = identity; }
  std::expected<platform::VolumeIdentity, platform::IoError> volume_identity(
      const std::filesystem::path& path) override {
    for (const auto& [prefix, identity] : volumes_) {
      if (path.native().starts_with(prefix.native())) return identity;
    }
    return std::unexpected(platform::io_error_from_errno(ENOENT));
  }

 private:
  std::map<std::filesystem::path, platform::VolumeIdentity> volumes_;
};

}  // namespace corvanta::testing
