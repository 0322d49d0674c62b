/*
 * Builds the policy string for one page load by splicing sources into the fixed base policy, and
 * draws the nonce for it. The nonce is passed in, not drawn here, so the caller can write the same
 * value into the page.
 */
#include "context/content_security_policy.h"

#include "native_receiver/state/base64url.h"
#include "native_receiver/state/random_id.h"

namespace corvanta::context {
namespace {

// Appends `sources` to the directive that starts with `directive` ("script-src").
void add_sources(std::string& policy, std::string_view directive, std::string_view sources) {
  // The directive must be present: for a missing name, both searches give npos and the sources
  // land at the very end. media-src is last and has no ';', so its end is the string's end.
  std::size_t start = policy.find(directive);
  std::size_t end = policy.find(';', start);
  if (end == std::string::npos) end = policy.size();
  policy.insert(end, sources);
}

}  // namespace

std::string page_content_security_policy(std::span<const std::string_view> script_digests,
                                         std::string_view style_nonce, std::string_view media_origin) {
  std::string policy(kContentSecurityPolicy);
  std::string scripts;
  for (std::string_view digest : script_digests) {
    scripts += ' ';
    scripts += digest;
  }
  add_sources(policy, "script-src", scripts);
  // Browsers that support nonces ignore 'unsafe-inline' once a nonce is listed, so an inline style
  // element then needs this value.
  add_sources(policy, "style-src", " 'nonce-" + std::string(style_nonce) + "'");
  if (!media_origin.empty()) add_sources(policy, "media-src", " " + std::string(media_origin));
  return policy;
}

std::expected<std::string, std::string> new_style_nonce() {
  auto bytes = native_receiver::state::secure_random_bytes(16);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return native_receiver::state::encode_base64url(*bytes);
}

}  // namespace corvanta::context
