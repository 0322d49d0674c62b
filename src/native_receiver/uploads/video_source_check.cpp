/*
 * Follows a library row's path to the real file and compares the two, returning the canonical path
 * or the text of the first check that fails. Extension and size are judged on that resolved path,
 * so the name of a link leading to it plays no part.
 */
#include "native_receiver/uploads/video_source_check.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/file_extension.h"

namespace corvanta::native_receiver::uploads {
namespace {

// "size" as a non-negative integer (a float or a text is none).
std::optional<std::uint64_t> unsigned_size(const nlohmann::json& row) {
  const auto size = row.find("size");
  if (size == row.end()) return std::nullopt;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>();
  if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(size->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> check_verified_video_source(const nlohmann::json& row) {
  auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  const auto path = row.is_object() ? row.find("final_path") : row.end();
  // The order matters: get_ref throws on a value that is not a string, so is_string must run
  // first.
  if (!row.is_object() || path == row.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) {
    return fail("verified video has no file");
  }
  std::error_code error;
  // The error_code form reports a missing file through `error` instead of throwing.
  std::filesystem::path file = std::filesystem::canonical(path->get<std::string>(), error);
  if (error) return fail("verified video file is missing");
  // "clip.MOV" gives "mov" and passes; a name without an extension gives an empty text and is
  // refused.
  const std::string extension = state::ascii_lowercase(state::file_name_extension(file.string()).value_or(""));
  if (extension != "mov" && extension != "mp4" && extension != "m4v") {
    return fail("video format is unavailable in the preview player");
  }
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return fail("verified video file is unavailable");
  // The canonical path has no link left; a directory, device or FIFO is not the video.
  const std::optional<std::uint64_t> size = unsigned_size(row);
  // An empty optional equals no number, so a row without a usable size fails here too, as does a
  // row size of 1000 against a file of 999 bytes.
  if (!S_ISREG(info.st_mode) || info.st_size == 0 || size != static_cast<std::uint64_t>(info.st_size)) {
    return fail("video no longer matches the verified backup size");
  }
  return file;
}

}  // namespace corvanta::native_receiver::uploads
