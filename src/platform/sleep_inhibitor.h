// Keeping the computer awake while uploads run: a logind inhibitor lock
// ("sleep:idle", mode "block") asked for on the system bus. Holding the lock is
// keeping the returned descriptor open; closing it releases the lock.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace corvanta::platform {

inline constexpr std::string_view kSleepPreventionRequestFailed = "unable to request system sleep prevention state";

// Asks org.freedesktop.login1.Manager.Inhibit on the system bus (which honours
// DBUS_SYSTEM_BUS_ADDRESS) for an inhibitor lock. No bus, no logind or a refusal
// all fail with kSleepPreventionRequestFailed.
[[nodiscard]] std::expected<UniqueFd, std::string> request_sleep_inhibitor();

// The seam the background monitor holds sleep prevention through.
using SleepInhibitorRequest = std::function<std::expected<UniqueFd, std::string>()>;

}  // namespace corvanta::platform
