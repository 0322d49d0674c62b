// Replies of the route guards that build on bearer authentication. Every
// client relies on these exact texts; they go out as errors without a code.
#pragma once

#include <string_view>

namespace corvanta::native_receiver::pairing {

// 401: a route that needs a client got none (also /health with a header that
// does not authenticate).
inline constexpr std::string_view kAuthorizationTokenRequired = "authorization token is required";

// 401: GET /api/v1/pairing with an Authorization header that does not authenticate.
inline constexpr std::string_view kAuthorizationTokenInvalid = "authorization token is invalid";

// 403: a Desktop-session-only route called by another client.
inline constexpr std::string_view kDesktopSessionOnlyLibraryAudit =
    "only the local Desktop session can audit the backup library";

}  // namespace corvanta::native_receiver::pairing
