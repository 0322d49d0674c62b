// The two commands built directly on the desktop receiver client.
#pragma once

#include <string_view>

#include "commands/command_spec.h"
#include "desktop/receiver_session.h"

namespace corvanta::commands {

// {"receiver_url":…,"status":…,"service":…} for the validated address; no pairing needed.
[[nodiscard]] CommandResult receiver_probe(std::string_view base_url);

// The receiver's GET /api/v1/devices reply, keys in byte order, as the Desktop session.
[[nodiscard]] CommandResult receiver_devices(std::string_view base_url, desktop::ReceiverSession& session);

}  // namespace corvanta::commands
