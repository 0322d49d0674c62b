/*
 * Answers requests for local files, limited to those registered beforehand. AssetScope holds the
 * permitted paths behind a mutex, and serve_asset_file decodes the requested path, looks it up
 * there, opens the file and builds a full or partial response.
 */
#include "commands/asset_scope.h"

#include <fmt/format.h>

#include "native_receiver/uploads/checked_file.h"
#include "native_receiver/uploads/preview_resource.h"
#include "platform/url.h"

namespace corvanta::commands {
namespace {

namespace api = native_receiver::api;
namespace uploads = native_receiver::uploads;

api::ReceiverResponse not_found() { return api::error_response(404, "asset not found"); }

}  // namespace

void AssetScope::allow(const std::filesystem::path& canonical_file) {
  std::lock_guard lock(mutex_);
  files_.insert(canonical_file);
}

// The match is on the exact path: allowing a folder does not allow the files in it, and another
// spelling of an allowed path is not found.
bool AssetScope::allows(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return files_.contains(path);
}

api::ReceiverResponse serve_asset_file(const AssetScope& scope, std::string_view encoded_path,
                                       std::optional<std::string_view> range) {
  const std::filesystem::path path(platform::percent_decode(encoded_path));
  if (!scope.allows(path)) return not_found();
  // The entry was canonical when it was allowed; a link put in its place since is refused here.
  auto opened = uploads::open_checked_file(path);
  if (!opened || !opened->regular) return not_found();
  // The range is checked against the size of the file just opened, not one recorded when it was
  // allowed. Errors other than 404 keep their own status.
  auto bytes = uploads::parse_range_header(range, opened->size);
  if (!bytes) return bytes.error().status == 404 ? not_found() : api::api_error_response(std::move(bytes.error()));

  api::ReceiverResponse response;
  response.status = bytes->partial ? 206 : 200;
  response.reason = api::reason_phrase(response.status);
  response.content_type =
      uploads::extension_content_type(path.filename().native()).value_or("application/octet-stream");
  response.headers = {{"Accept-Ranges", "bytes"}};
  if (bytes->partial) {
    response.headers.emplace_back("Content-Range",
                                  fmt::format("bytes {}-{}/{}", bytes->start, bytes->end, opened->size));
  }
  // `end` is inclusive, hence the + 1: bytes 100 to 199 make a length of 100. The open descriptor
  // goes along with the response, so the file checked above stays open for sending.
  response.file = api::FileRange{path, bytes->start, bytes->end - bytes->start + 1, std::move(opened->fd)};
  return response;
}

}  // namespace corvanta::commands
