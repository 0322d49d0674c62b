// The embedded asset set: the built web interface inside the program, generated at
// build time, and the digests of its script files for the content security policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvanta::context {

struct EmbeddedAsset {
  std::string_view path;          // the request path, "/index.html"
  std::string_view content_type;  // by the file's extension
  std::span<const unsigned char> brotli;  // the file as one brotli stream
  std::size_t served_size = 0;            // its length once decompressed
};

[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets();
// "'sha256-…'", one per script file.
[[nodiscard]] std::span<const std::string_view> embedded_script_digests();

}  // namespace corvanta::context
