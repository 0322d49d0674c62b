// Compact JSON text written straight from records, without a JSON value between.
// Texts that are not valid UTF-8 (file names are bytes) are written lossily with
// U+FFFD rather than refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::native_receiver::state {

// A JSON string: quotes, escapes for '"', '\\' and control characters.
void append_json_string(std::string& out, std::string_view text);

void append_json_unsigned(std::string& out, std::uint64_t value);

// The shortest decimal that reads back as `value`, always with a fraction or an
// exponent (0.0 is "0.0"); an infinity or NaN is null.
void append_json_float(std::string& out, double value);
std::string json_float_text(double value);

// A generic value, compact; its strings are written lossily like append_json_string.
void append_json_value(std::string& out, const nlohmann::json& value);

// The text as a JSON string value, converted lossily to UTF-8.
nlohmann::json json_text_value(std::string_view text);

// A float as a JSON value: null when not finite.
nlohmann::json json_float_value(double value);

}  // namespace corvanta::native_receiver::state
