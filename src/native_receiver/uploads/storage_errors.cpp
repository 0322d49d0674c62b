/*
 * Maps a failed disk or index step to one of three replies. The errno and the error kind are
 * judged first; an error that neither settles falls through to phrase matching on its message,
 * which is where failures that arrive as text begin.
 */
#include "native_receiver/uploads/storage_errors.h"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "native_receiver/state/ascii_text.h"

namespace corvanta::native_receiver::uploads {
namespace {

using platform::IoErrorKind;
using api::ApiError;

// Compared with lowered text, so a phrase holding a capital letter would never match. "database or
// disk is full" needs its own entry because it does not contain "disk full".
constexpr std::array<std::string_view, 3> kFullPhrases = {"no space", "disk full",
                                                          "database or disk is full"};
constexpr std::array<std::string_view, 2> kNotWritablePhrases = {"readonly database",
                                                                 "read-only file system"};

ApiError storage_full(std::string_view context) {
  return ApiError{
      fmt::format(
          "the computer backup space is full; free space and resume the preserved upload ({})",
          context),
      "insufficient_storage", 507};
}

ApiError storage_not_writable(std::string_view context) {
  return ApiError{fmt::format("the backup folder is not writable ({})", context),
                  "backup_storage_unavailable", 503};
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// A quota is as full as a disk for the user: the remedy is the same.
ApiError classify_storage_io_error(std::string_view context, platform::IoError error) {
  if (error.os_code == ENOSPC || error.os_code == EDQUOT) return storage_full(context);
  if (error.kind == IoErrorKind::PermissionDenied ||
      error.kind == IoErrorKind::ReadOnlyFilesystem) {
    return storage_not_writable(context);
  }
  return classify_storage_error_text(context, std::move(error.message));
}

ApiError classify_storage_error_text(std::string_view context, std::string error_text) {
  // Only this copy is lowered; the 500 reply quotes the original text. "Read-Only File System"
  // becomes "read-only file system" here, matches the second list and gives the 503.
  std::string lowered = state::ascii_lowercase(error_text);
  if (contains_any(lowered, kFullPhrases)) return storage_full(context);
  if (contains_any(lowered, kNotWritablePhrases)) return storage_not_writable(context);
  return ApiError{fmt::format("{}: {}", context, error_text), std::nullopt, 500};
}

}  // namespace corvanta::native_receiver::uploads
