/*
 * Turns one media file into a reply record that carries either a JPEG data URL or a reason text.
 * The stages run in a fixed order, and the first to fail ends the work with its own text. One
 * opened source supplies both the metadata for the key and the descriptor for decoding, so the key
 * describes the file that is decoded even if the path is replaced meanwhile.
 */
#include "thumbnails/resource_thumbnail.h"

#include <openssl/evp.h>

#include "thumbnails/thumbnail_cache_prune.h"
#include "thumbnails/thumbnail_generation.h"
#include "thumbnails/thumbnail_rules.h"
#include "native_receiver/state/file_reader.h"
#include "native_receiver/state/json_write.h"

namespace corvanta::thumbnails {
namespace {

namespace state = native_receiver::state;

std::string base64_padded(const std::string& bytes) {
  // Base64 gives 4 characters for each started group of 3 bytes: 4 bytes need 4 * ((4 + 2) / 3) =
  // 8. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// An absent value becomes the JSON literal null, so both keys are present in every reply.
void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) state::append_json_string(out, *text);
  else out += "null";
}

ResourceThumbnail failed(const std::string& resource_id, std::string reason) {
  return {resource_id, std::nullopt, std::move(reason)};
}

}  // namespace

std::string serialize_resource_thumbnail(const ResourceThumbnail& record) {
  std::string out = "{\"resource_id\":";
  state::append_json_string(out, record.resource_id);
  out += ",\"data_url\":";
  append_optional_string(out, record.data_url);
  out += ",\"reason\":";
  append_optional_string(out, record.reason);
  out += '}';
  return out;
}

ResourceThumbnail make_resource_thumbnail(const std::string& resource_id, const std::filesystem::path& final_path,
                                          const std::filesystem::path& cache_folder, std::uint32_t size, bool video) {
  // Pruning runs before the cache lookup, so this request's own pass cannot delete the file it is
  // about to make or read.
  prune_thumbnail_cache_when_idle(cache_folder);
  auto source = open_thumbnail_source(final_path);
  if (!source) return failed(resource_id, open_resource_failure(video, source.error()));
  const std::string key = thumbnail_cache_key(final_path, source->metadata, size, video);
  const std::filesystem::path cache_file = cache_folder / (key + ".jpg");
  if (auto generated = generate_thumbnail(*source, cache_file, size, video); !generated) {
    return failed(resource_id, generated.error());
  }
  auto bytes = state::read_whole_file(cache_file);
  if (!bytes) return failed(resource_id, "unable to read thumbnail cache: " + bytes.error().message);
  return {resource_id, "data:image/jpeg;base64," + base64_padded(*bytes), std::nullopt};
}

}  // namespace corvanta::thumbnails
