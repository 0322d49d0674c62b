/*
 * Cuts off the folders first, then looks for the last dot, so "a.b/c" has none and "x.tar.gz"
 * gives "gz".
 */
#include "native_receiver/state/file_extension.h"

#include "native_receiver/state/utf8_text.h"

namespace corvanta::native_receiver::state {

std::optional<std::string> file_name_extension(std::string_view filename) {
  const std::size_t slash = filename.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  // The last dot of ".." is at 1, so without this test it would yield "".
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  return std::string(extension);
}

}  // namespace corvanta::native_receiver::state
