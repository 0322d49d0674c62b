/*
 * Turns an argument list into one Exec value in two passes, because a reader decodes it twice:
 * first as a key-file string, then as a command line. Each argument is checked and quoted on its
 * own, and the results are joined by single blanks. The string escapes come last, over the whole
 * line.
 */
#include "desktop_lifecycle/desktop_entry_exec.h"

#include <string_view>

#include "native_receiver/state/utf8_text.h"

namespace corvanta::desktop_lifecycle {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quoted_argument(std::string_view argument) {
  // An empty argument is quoted as well, or it would vanish between the blanks.
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (needs_quotes) out.push_back('"');
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    out.push_back(c);
    // Doubled inside and outside quotes alike: 50% becomes 50%%.
    if (c == '%') out.push_back('%');
  }
  if (needs_quotes) out.push_back('"');
  return out;
}

// The key-file string escapes; a leading blank would otherwise be dropped.
std::string escaped_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> desktop_entry_exec_value(std::span<const std::string> arguments) {
  std::string value;
  for (const std::string& argument : arguments) {
    if (argument.find('\n') != std::string::npos) {
      return std::unexpected("a line feed cannot be written into a desktop entry");
    }
    if (!native_receiver::state::is_valid_utf8(argument)) {
      return std::unexpected("invalid UTF-8 cannot be written into a desktop entry");
    }
    if (!value.empty()) value.push_back(' ');
    value += quoted_argument(argument);
  }
  // Escaping after quoting doubles the backslashes that quoting added: a$b is quoted as "a\$b" and
  // written as "a\\$b".
  return escaped_value(value);
}

}  // namespace corvanta::desktop_lifecycle
