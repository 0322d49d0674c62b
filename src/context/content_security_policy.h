// The content security policy of the window "main", and the form in which a page
// is served under it: the script files' digests added to script-src, a nonce
// that is new for every page load added to style-src and put into the page in
// place of the style-nonce placeholder, and the origin the window serves local
// media on added to media-src.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::context {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; media-src 'self' asset: http://asset.localhost";

// What the start page carries in its inline style element's nonce attribute.
inline constexpr std::string_view kStyleNoncePlaceholder = "__CORVANTA_STYLE_NONCE__";

// The policy with the script digests, the style nonce and, unless empty, the
// media origin ("http://127.0.0.1:{port}").
[[nodiscard]] std::string page_content_security_policy(std::span<const std::string_view> script_digests,
                                                       std::string_view style_nonce,
                                                       std::string_view media_origin = {});

// 16 bytes from the secure random source in unpadded base64url (a CSP
// base64-value), or the random source's failure.
[[nodiscard]] std::expected<std::string, std::string> new_style_nonce();

}  // namespace corvanta::context
