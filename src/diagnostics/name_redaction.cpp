/*
 * Identifiers are cut by counting UTF-8 characters, while the path and file name functions build
 * on path_extension. Two of those go through usable_extension, which refuses a blank extension and
 * otherwise keeps its spelling; redact_media_file_name applies a stricter test of its own. The
 * helpers return views into the caller's text, so the public functions copy what they keep into a
 * new string.
 */
#include "diagnostics/name_redaction.h"

#include <cstddef>
#include <cstdint>

#include "diagnostics/redaction_text.h"
#include "platform/text_trim.h"

namespace corvanta::diagnostics {
namespace {

bool is_utf8_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

// The extension of the last "/"- or "\"-separated component, trailing separators
// ignored: none for "..", for a component whose only "." leads it, and for one
// without "."; empty for a component that ends in ".".
std::optional<std::string_view> path_extension(std::string_view path) {
  // A text that is empty or made of separators alone has no component to look at.
  const std::size_t end = path.find_last_not_of("/\\");
  if (end == std::string_view::npos) return std::nullopt;
  path = path.substr(0, end + 1);
  const std::size_t separator = path.find_last_of("/\\");
  const std::string_view component =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (component == "..") return std::nullopt;
  // The last dot decides, so "a.tar.gz" gives "gz" and ".profile" nothing. "name." gives an empty
  // view rather than nullopt, so callers must test for both.
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

// Trimming serves only as the blank test; the extension comes back with any white space it holds.
std::optional<std::string_view> usable_extension(std::string_view path) {
  auto extension = path_extension(path);
  if (!extension || platform::trim_unicode(*extension).empty()) return std::nullopt;
  return extension;
}

}  // namespace

std::string mask_identifier(std::string_view identifier) {
  const std::string_view text = platform::trim_unicode(identifier);
  if (text.empty()) return "empty";
  // Start offsets of the scalar values; the text is UTF-8, so every byte that is
  // no continuation byte starts one.
  std::size_t count = 0;
  // Becomes the offset of the fifth character, so the head is four whole characters however many
  // bytes each takes.
  std::size_t head_end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(text[i])) continue;
    if (count == 4) head_end = i;
    ++count;
  }
  // With 8 characters the head and tail together would show the whole identifier; "abcdefghi" is
  // the shortest that hides one, as "abcd...fghi".
  if (count < 9) return "id:" + std::to_string(count);
  std::size_t tail_begin = text.size();
  // Needs no bounds check, since at least nine characters are known to be present.
  for (int seen = 0; seen < 4;) {
    --tail_begin;
    if (!is_utf8_continuation(text[tail_begin])) ++seen;
  }
  std::string masked(text.substr(0, head_end));
  masked += "...";
  masked += text.substr(tail_begin);
  return masked;
}

std::string redact_path(std::string_view path) {
  auto extension = usable_extension(path);
  if (!extension) return "redacted path";
  return "redacted path." + std::string(*extension);
}

std::optional<std::string> redact_filename_value(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto extension = usable_extension(value->get_ref<const std::string&>());
  if (!extension) return "redacted filename";
  return "redacted." + std::string(*extension);
}

std::string redact_media_file_name(std::string_view file_name) {
  auto extension = path_extension(file_name);
  if (!extension || extension->empty() || extension->size() > 12) return "[media-file]";
  std::string lowered(*extension);
  for (char& c : lowered) {
    // One character outside the class, such as a space or a byte of a non-ASCII letter, drops the
    // whole extension; "a.HEIC" gives "[media-file].heic".
    if (!is_word_char(c)) return "[media-file]";
    c = ascii_lower(c);
  }
  return "[media-file]." + lowered;
}

}  // namespace corvanta::diagnostics
