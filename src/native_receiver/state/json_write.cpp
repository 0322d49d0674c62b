/*
 * Turns strings, numbers and generic values into JSON text or JSON values, replacing what JSON
 * cannot hold: invalid UTF-8 is converted lossily and non-finite floats become null. The append
 * functions add to out and keep what it already has.
 */
#include "native_receiver/state/json_write.h"

#include <charconv>
#include <cmath>

#include "native_receiver/state/utf8_text.h"

namespace corvanta::native_receiver::state {

void append_json_string(std::string& out, std::string_view text) {
  // Declared out here because text may point into it until the loop ends.
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = lossy_utf8(text);
    text = valid;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_json_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  // The largest value has 20 digits, so the buffer suffices and ec needs no check.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

std::string json_float_text(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[40];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // to_chars writes 5.0 as "5", which would read back as an integer; "1e+30" already has its
  // exponent.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

void append_json_float(std::string& out, double value) { out += json_float_text(value); }

void append_json_value(std::string& out, const nlohmann::json& value) {
  // Replacing invalid UTF-8 is the only error dump() could raise.
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json json_text_value(std::string_view text) {
  if (is_valid_utf8(text)) return nlohmann::json(std::string(text));
  return nlohmann::json(lossy_utf8(text));
}

nlohmann::json json_float_value(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace corvanta::native_receiver::state
