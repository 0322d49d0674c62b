/*
 * Re-indents compact JSON in one pass without parsing it: a depth counter sets the indentation,
 * and a flag marks the inside of strings, where brackets, commas and colons are copied untouched.
 */
#include "desktop/json_layout.h"

namespace corvanta::desktop {
namespace {

void new_line(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

}  // namespace

std::string pretty_json_layout(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (in_string) {
      out += c;
      // The character after a backslash is copied together with it, so an escaped quote does not
      // end the string.
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        out += c;
        // Looking one character ahead keeps an empty container on one line and leaves the depth
        // unchanged.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += close;
          ++i;
        } else {
          new_line(out, ++depth);
        }
        break;
      }
      case '}':
      case ']':
        new_line(out, --depth);
        out += c;
        break;
      case ',':
        out += c;
        new_line(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace corvanta::desktop
