// Lenient readers of optional manifest values: a value of the wrong type or out
// of range is dropped, never an error. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvanta::native_receiver::uploads {

inline constexpr std::size_t kMaxStringListEntries = 100;
inline constexpr std::size_t kMaxStringListEntryCharacters = 160;

// The string elements of an array, each trimmed of Unicode white space and cut
// to 160 characters, without empty ones, sorted by bytes, without repeats, the
// first 100 kept. Anything but an array (nullptr too) gives an empty list.
std::vector<std::string> normalized_string_list(const nlohmann::json* value);

// The number under `key` of `object` as a double, when it is finite and
// within [minimum, maximum]; nothing otherwise.
std::optional<double> json_number_in_range(const nlohmann::json& object, std::string_view key,
                                           double minimum, double maximum);

}  // namespace corvanta::native_receiver::uploads
