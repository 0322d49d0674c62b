/*
 * Checks an identifier against a short list of allowed ASCII characters after trimming, so one
 * holding "/", "?", "%" or an inner blank is refused rather than escaped.
 */
#include "native_receiver/api/url_path_segment.h"

#include <algorithm>

#include "platform/text_trim.h"

namespace corvanta::native_receiver::api {
namespace {

bool is_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::expected<std::string, std::string> validate_url_path_segment(std::string_view text) {
  const std::string_view trimmed = platform::trim_unicode(text);
  // The test for empty text is needed because all_of is true for an empty range.
  if (trimmed.empty() || !std::ranges::all_of(trimmed, is_segment_char)) {
    return std::unexpected(std::string(kUnsupportedPathSegment));
  }
  return std::string(trimmed);
}

}  // namespace corvanta::native_receiver::api
