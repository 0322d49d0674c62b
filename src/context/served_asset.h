// One response of the application's own origin, as both ends of the bridge serve
// it: the window's scheme handler and the loopback development host.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::context {

struct ServedAsset {
  std::string_view content_type;
  std::string body;
  // HTML pages only: the policy with the script digests and this load's style nonce.
  std::optional<std::string> content_security_policy;
};

// The asset of the embedded table at `path`; nullopt when the table has none. An
// HTML page gets a fresh style nonce, in its placeholder and in its policy, and a
// policy that also admits media from `media_origin` when that is not empty; fails
// only when no nonce can be drawn or the stored stream does not decompress.
[[nodiscard]] std::expected<std::optional<ServedAsset>, std::string> serve_embedded_asset(
    std::string_view path, std::string_view media_origin = {});

}  // namespace corvanta::context
