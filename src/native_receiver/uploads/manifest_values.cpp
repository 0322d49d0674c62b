/*
 * Type checks come before each read of a JSON value, so a value of another kind is skipped or
 * gives an empty result.
 */
#include "native_receiver/uploads/manifest_values.h"

#include <algorithm>
#include <cmath>

#include "native_receiver/state/text_prefix.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::uploads {

std::vector<std::string> normalized_string_list(const nlohmann::json* value) {
  std::vector<std::string> list;
  if (value == nullptr || !value->is_array()) return list;
  for (const nlohmann::json& element : *value) {
    if (!element.is_string()) continue;
    std::string_view text = platform::trim_unicode(element.get_ref<const std::string&>());
    if (text.empty()) continue;
    list.emplace_back(state::leading_characters(text, kMaxStringListEntryCharacters));
  }
  std::sort(list.begin(), list.end());
  // Only neighbouring repeats are removed, so the sort must come first. Two long texts that agree
  // in their first 160 characters have already been cut to the same entry and become one.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  // Capping last keeps the first 100 distinct entries in byte order, whatever the array's order.
  if (list.size() > kMaxStringListEntries) list.resize(kMaxStringListEntries);
  return list;
}

std::optional<double> json_number_in_range(const nlohmann::json& object, std::string_view key,
                                           double minimum, double maximum) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  double number = found->get<double>();
  if (!std::isfinite(number) || number < minimum || number > maximum) return std::nullopt;
  return number;
}

}  // namespace corvanta::native_receiver::uploads
