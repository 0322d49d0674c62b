// Who may use the development host: every request carries the host's token, as a
// bearer token or as the cookie that /__dev/login sets; the Host header names the
// host's own loopback address; a cookie-authenticated POST also carries the host's
// own Origin (a page of another site cannot make the browser send one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_receiver/api/receiver_request.h"
#include "native_receiver/api/receiver_response.h"

namespace corvanta::dev_host {

inline constexpr std::string_view kSessionCookie = "corvanta_dev_token";

struct DevHostAccess {
  std::string token;  // 32 random bytes, unpadded base64url
  std::uint16_t port = 0;
};

// The refusal for a request that may not run (403 for Host and Origin, 401 without
// the token), or nullopt. /__dev/login itself is checked by its query token.
[[nodiscard]] std::optional<native_receiver::api::ReceiverResponse> refuse_request(
    const DevHostAccess& access, const native_receiver::api::ReceiverRequest& request,
    bool token_in_query);

// The value of one cookie of a Cookie header, or nullopt.
[[nodiscard]] std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

}  // namespace corvanta::dev_host
