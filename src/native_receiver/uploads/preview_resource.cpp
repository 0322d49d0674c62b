/*
 * Answers a preview request by narrowing from records to the file on disk. The resource record
 * leads to its upload, whose device decides access; then the stored path is resolved, checked
 * against the backup root, opened and measured. Only after that is the content type chosen and the
 * Range header read against the measured size. The first check that fails decides the error, so
 * the order of the checks is also the order in which a client sees refusals. The response carries
 * the open descriptor with an offset and a length, not the bytes themselves.
 */
#include "native_receiver/uploads/preview_resource.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/file_extension.h"
#include "native_receiver/state/path_containment.h"
#include "native_receiver/uploads/checked_file.h"
#include "platform/http_text.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::uploads {
namespace {

using api::ApiError;

constexpr std::string_view kOctetStream = "application/octet-stream";

struct TypeEntry {
  std::string_view key;
  std::string_view type;
};

// Accepted media types and the form sent back. Keys must be lower case because callers lower the
// text before the lookup; the "image/jpg" alias is answered as "image/jpeg".
constexpr std::array kMediaTypes{
    TypeEntry{"image/jpeg", "image/jpeg"}, TypeEntry{"image/jpg", "image/jpeg"},
    TypeEntry{"image/png", "image/png"},   TypeEntry{"image/heic", "image/heic"},
    TypeEntry{"image/heif", "image/heif"}, TypeEntry{"video/quicktime", "video/quicktime"},
    TypeEntry{"video/mp4", "video/mp4"},   TypeEntry{"video/x-m4v", "video/x-m4v"},
};

// Keys are lower case and have no leading dot, to match the lowered extension passed in.
constexpr std::array kExtensions{
    TypeEntry{"jpg", "image/jpeg"}, TypeEntry{"jpeg", "image/jpeg"}, TypeEntry{"png", "image/png"},
    TypeEntry{"heic", "image/heic"}, TypeEntry{"heif", "image/heif"}, TypeEntry{"mov", "video/quicktime"},
    TypeEntry{"mp4", "video/mp4"},   TypeEntry{"m4v", "video/x-m4v"},
};

template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<TypeEntry, N>& table, std::string_view key) {
  for (const TypeEntry& entry : table) {
    if (entry.key == key) return entry.type;
  }
  return std::nullopt;
}

std::string lowered_trim(std::string_view text) { return state::ascii_lowercase(platform::trim_unicode(text)); }

ApiError forbidden(std::string_view text) { return api::api_error_forbidden(text); }
ApiError not_found(std::string_view text) { return api::api_error_not_found(text); }

}  // namespace

// Turns the header into inclusive offsets. For a 1000-byte file, "bytes=900-2000" gives 900 to
// 999, and "bytes=0-" gives 0 to 999 but still counts as partial, so it is answered with 206.
std::expected<ByteRange, ApiError> parse_range_header(std::optional<std::string_view> value,
                                                      std::uint64_t length) {
  // Must come first: the code below computes length - 1, which would wrap around for an empty
  // file.
  if (length == 0) return std::unexpected(not_found("resource file is empty"));
  const std::string_view trimmed = value ? platform::trim_unicode(*value) : std::string_view();
  // A missing or blank header means the whole file and is the one successful case that is not
  // partial.
  if (trimmed.empty()) return ByteRange{0, length - 1, false};
  if (!trimmed.starts_with("bytes=")) return std::unexpected(api::api_error_bad_request("unsupported range header"));
  const std::string_view rest = trimmed.substr(6);
  if (rest.find(',') != std::string_view::npos) {
    return std::unexpected(api::api_error_bad_request("multiple ranges are not supported"));
  }
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::unexpected(api::api_error_bad_request("invalid range header"));
  const std::string_view start_text = rest.substr(0, dash);
  const std::string_view end_text = rest.substr(dash + 1);
  // Nothing before the dash makes this a suffix range, where the number counts bytes from the end
  // of the file.
  if (start_text.empty()) {
    const std::optional<std::uint64_t> count = platform::parse_unsigned_plus(end_text, 10);
    if (!count || *count == 0) return std::unexpected(api::api_error_bad_request("invalid suffix range"));
    // With length 1000, "-200" starts at 800. A count above the length, such as "-5000", starts at
    // 0 instead of letting the subtraction wrap.
    return ByteRange{*count > length ? 0 : length - *count, length - 1, true};
  }
  const std::optional<std::uint64_t> start = platform::parse_unsigned_plus(start_text, 10);
  if (!start) return std::unexpected(api::api_error_bad_request("invalid range start"));
  // Offsets run from 0 to length - 1, so a start equal to the length is already outside and gets
  // 416, while malformed ranges get 400.
  if (*start >= length) {
    return std::unexpected(ApiError{"range start is outside the resource", {}, 416});
  }
  std::uint64_t end = length - 1;
  // An open end such as "900-" keeps the last byte set above.
  if (!platform::trim_unicode(end_text).empty()) {
    const std::optional<std::uint64_t> parsed = platform::parse_unsigned_plus(end_text, 10);
    if (!parsed) return std::unexpected(api::api_error_bad_request("invalid range end"));
    // An end past the file is cut to the last byte, not refused.
    end = std::min(*parsed, length - 1);
  }
  // Keeps end - start + 1 at 1 or more for the caller. "bytes=5-2" is refused here.
  if (end < *start) return std::unexpected(api::api_error_bad_request("range end is before range start"));
  return ByteRange{*start, end, true};
}

std::string_view resource_content_type(const state::NativeResource& resource) {
  const std::string type = lowered_trim(resource.resource_type);
  // This prefix wins over the media type and the extension: such a resource is an octet stream
  // even when its media type says "image/jpeg", and preview_resource then refuses it.
  if (type.size() >= 19 && type.starts_with("opaque_ph_resource_")) return kOctetStream;
  if (auto found = look_up(kMediaTypes, lowered_trim(resource.media_type))) return *found;
  // Reached when the recorded media type is not in the table, so "IMG.JPG" with an unlisted type
  // is still served as "image/jpeg".
  return extension_content_type(resource.filename).value_or(kOctetStream);
}

std::optional<std::string_view> extension_content_type(std::string_view filename) {
  auto extension = state::file_name_extension(filename);
  if (!extension) return std::nullopt;
  return look_up(kExtensions, state::ascii_lowercase(*extension));
}

bool is_previewable_media_type(std::string_view content_type) {
  return content_type.starts_with("image/") || content_type.starts_with("video/");
}

std::expected<api::ReceiverResponse, ApiError> preview_resource(const state::NativeReceiverState& state,
                                                                std::string_view resource_id,
                                                                std::string_view client_device_id,
                                                                std::optional<std::string_view> range) {
  auto found = state.resources.find(std::string(resource_id));
  if (found == state.resources.end()) return std::unexpected(not_found("resource not found"));
  const state::NativeResource& resource = found->second;
  auto upload = state.uploads.find(resource.upload_id);
  if (upload == state.uploads.end()) return std::unexpected(not_found("upload not found"));
  // An upload whose device id equals kLegacyImportUploadId is open to whichever device calls;
  // otherwise the ids must match exactly.
  if (upload->second.device_id != client_device_id && upload->second.device_id != state::kLegacyImportUploadId) {
    return std::unexpected(forbidden("resource does not belong to paired device"));
  }
  if (resource.status != state::kStatusVerified) return std::unexpected(forbidden("resource is not verified yet"));
  if (!resource.final_path) return std::unexpected(not_found("final resource file is missing"));
  std::error_code error;
  // Resolves links and ".." parts and fails when the path does not exist. Containment has to be
  // tested on this result, since a link inside the root could lead out of it.
  const std::filesystem::path file = std::filesystem::canonical(*resource.final_path, error);
  if (error) return std::unexpected(not_found("final resource file is unavailable"));
  // The root is resolved as well, so that both paths are compared in the same form even when the
  // root is reached through a link.
  const std::filesystem::path root = std::filesystem::canonical(state.backup_root, error);
  if (error) return std::unexpected(not_found("backup space is unavailable"));
  if (!state::path_is_within(file, root)) return std::unexpected(forbidden("resource is outside the backup space"));
  auto opened = open_checked_file(file);
  if (!opened) {
    // The canonical name was just swapped for a link: not the file that was resolved.
    if (opened.error().kind == platform::IoErrorKind::FilesystemLoop) {
      return std::unexpected(not_found("resource is not a regular file"));
    }
    return std::unexpected(api::api_error_internal_from_display(opened.error()));
  }
  if (!opened->regular) return std::unexpected(not_found("resource is not a regular file"));
  // Compares the size of the opened file with the recorded one, so a file cut short or extended
  // since verification is not served. Contents are not hashed here.
  if (opened->size != resource.size) {
    return std::unexpected(forbidden("resource size no longer matches the verified backup"));
  }
  const std::string_view content_type = resource_content_type(resource);
  if (!is_previewable_media_type(content_type)) {
    return std::unexpected(forbidden("resource media type is not previewable"));
  }
  // Uses the measured size, which at this point equals the recorded one. An empty resource gets
  // its 404 here.
  auto bytes = parse_range_header(range, opened->size);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  api::ReceiverResponse response;
  response.status = bytes->partial ? 206 : 200;
  response.reason = api::reason_phrase(response.status);
  response.content_type = content_type;
  response.headers = {{"Accept-Ranges", "bytes"}, {"X-Content-Type-Options", "nosniff"}, {"Content-Disposition", "inline"}};
  if (bytes->partial) {
    response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", bytes->start, bytes->end, opened->size));
  }
  // The end is inclusive, hence the + 1: 900 to 999 is 100 bytes. The descriptor is moved into the
  // response, so the file stays open after this function returns.
  response.file = api::FileRange{file, bytes->start, bytes->end - bytes->start + 1, std::move(opened->fd)};
  return response;
}

}  // namespace corvanta::native_receiver::uploads
