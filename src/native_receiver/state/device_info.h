// The normal form of the free-form `device_info` object that a phone sends,
// and the labels that the device files derive from it. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::native_receiver::state {

// Longest kept member text, in characters.
inline constexpr std::size_t kDeviceInfoMaxCharacters = 160;

// An object holding only the known keys whose values are strings that are not
// blank, each trimmed of Unicode white space and cut to 160 characters; nothing
// when `value` is absent (nullptr), not an object, or has no such key.
std::optional<nlohmann::json> normalize_device_info(const nlohmann::json* value);
std::optional<nlohmann::json> normalize_device_info(const std::optional<nlohmann::json>& value);

// A short model word of ASCII letters and digits ("iPhone15ProMax"), never
// empty; `fallback_name` (the device's name) decides when nothing in
// `device_info` names the model.
std::string device_model_slug(const std::optional<nlohmann::json>& device_info,
                              std::string_view fallback_name);

// "<system_name> <system_version>", or the name alone; nothing without a name.
std::optional<std::string> device_system_label(const std::optional<nlohmann::json>& device_info);

// The first eight hexadecimal digits of the vendor identifier, upper-cased;
// nothing when it has fewer.
std::optional<std::string> derive_short_device_id(const std::optional<nlohmann::json>& device_info);

// A human model text such as "iPhone", or "Unknown"; never empty.
std::string device_model_label(const std::optional<nlohmann::json>& device_info);

}  // namespace corvanta::native_receiver::state
