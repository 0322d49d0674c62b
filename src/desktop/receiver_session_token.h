// The Desktop token for a request to one receiver, taken from the ReceiverSession.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/receiver_session.h"

namespace corvanta::desktop {

inline constexpr std::string_view kDesktopNotAuthorized = "desktop UI is not authorized with the receiver";
inline constexpr std::string_view kDesktopOtherReceiver = "desktop UI is authorized with a different receiver URL";

// A copy of the session's token when its receiver URL, without trailing "/",
// equals `validated_url` byte for byte. The session lock is held only to compare
// and copy: "receiver session lock failed", "desktop UI is not authorized with the
// receiver", "desktop UI is authorized with a different receiver URL".
[[nodiscard]] std::expected<std::string, std::string> desktop_token_for_receiver(ReceiverSession& session,
                                                                                 std::string_view validated_url);

}  // namespace corvanta::desktop
