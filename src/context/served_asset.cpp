/*
 * Turns a request path into a ready response from the embedded table: it finds the asset by exact
 * path, decompresses it and, for HTML, ties page and policy together with one nonce. An error, an
 * empty optional and a filled one are three separate outcomes: failure, unknown path and response.
 */
#include "context/served_asset.h"

#include "context/content_security_policy.h"
#include "context/embedded_assets.h"

#include <brotli/decode.h>

namespace corvanta::context {
namespace {

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  std::string body(asset.served_size, '\0');
  std::size_t size = body.size();
  auto* out = reinterpret_cast<std::uint8_t*>(body.data());
  // size goes in as the buffer's capacity and comes back as the decoded length. A longer stream
  // fails in the decoder; a shorter one succeeds there, and the second test catches it.
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, out) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.served_size) {
    return std::unexpected("embedded asset " + std::string(asset.path) + " does not decompress");
  }
  return body;
}

}  // namespace

std::expected<std::optional<ServedAsset>, std::string> serve_embedded_asset(std::string_view path,
                                                                         std::string_view media_origin) {
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path != path) continue;
    auto body = decompress(asset);
    if (!body) return std::unexpected(std::move(body.error()));
    ServedAsset served{asset.content_type, std::move(*body), std::nullopt};
    if (!asset.content_type.starts_with("text/html")) return served;
    auto nonce = new_style_nonce();
    if (!nonce) return std::unexpected(std::move(nonce.error()));
    // Each search resumes behind the nonce just inserted, so replaced text is not scanned again.
    for (std::size_t at = served.body.find(kStyleNoncePlaceholder); at != std::string::npos;
         at = served.body.find(kStyleNoncePlaceholder, at + nonce->size())) {
      served.body.replace(at, kStyleNoncePlaceholder.size(), *nonce);
    }
    served.content_security_policy = page_content_security_policy(embedded_script_digests(), *nonce, media_origin);
    return served;
  }
  return std::optional<ServedAsset>();
}

}  // namespace corvanta::context
