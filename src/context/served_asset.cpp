#include "context/served_asset.h"

#include "context/content_security_policy.h"
#include "context/embedded_assets.h"

namespace corvanta::context {

std::expected<std::optional<ServedAsset>, std::string> serve_embedded_asset(std::string_view path) {
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path != path) continue;
    ServedAsset served{asset.content_type,
                       std::string(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()),
                       std::nullopt};
    if (!asset.content_type.starts_with("text/html")) return served;
    auto nonce = new_style_nonce();
    if (!nonce) return std::unexpected(std::move(nonce.error()));
    for (std::size_t at = served.body.find(kStyleNoncePlaceholder); at != std::string::npos;
         at = served.body.find(kStyleNoncePlaceholder, at + nonce->size())) {
      served.body.replace(at, kStyleNoncePlaceholder.size(), *nonce);
    }
    served.content_security_policy = page_content_security_policy(embedded_script_digests(), *nonce);
    return served;
  }
  return std::optional<ServedAsset>();
}

}  // namespace corvanta::context
