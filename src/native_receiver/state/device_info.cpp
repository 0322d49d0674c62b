/*
 * Reduces a phone's device description to a small set of trimmed, bounded strings and derives
 * short labels from it. All lookups go through string_member, which treats a missing, non-string
 * or blank value alike as absent, so the label functions need no checks of their own and also
 * accept an object that was not normalized. Where several members could answer, the order of the
 * key list decides, and fixed words stand in when none does.
 */
#include "native_receiver/state/device_info.h"

#include <array>
#include <initializer_list>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/text_prefix.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::state {
namespace {

using Json = nlohmann::json;

// Acts as an allow-list: a member not named here is dropped by normalize_device_info, so a new one
// must be added before it can reach the device files.
constexpr std::array<std::string_view, 9> kDeviceInfoKeys = {
    "display_name",     "user_assigned_name", "model",
    "localized_model",  "system_name",        "system_version",
    "model_identifier", "vendor_identifier",  "device_kind",
};

// The trimmed text of a string member that is not blank.
std::optional<std::string_view> string_member(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  // The returned view points into the string held by the object, so it is valid only while that
  // object lives unchanged.
  std::string_view text = platform::trim_unicode(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string_view> string_member(const std::optional<Json>& object,
                                              std::string_view key) {
  // Passes the address of the contained value, not a copy, so the view refers to the caller's
  // object and outlives this call.
  return string_member(object ? &*object : nullptr, key);
}

std::optional<std::string_view> first_string_member(const std::optional<Json>& object,
                                                    std::initializer_list<std::string_view> keys) {
  // Earlier keys win, and a blank value counts as missing: with a blank "model_identifier" and
  // "model" set to "iPhone", the search goes on to "iPhone".
  for (std::string_view key : keys) {
    if (auto text = string_member(object, key)) return text;
  }
  return std::nullopt;
}

std::string_view model_family_from_name(std::string_view name) {
  std::string lowered = state::ascii_lowercase(name);
  // "ipad" is tested first, so a name containing both words gives "iPad". The results are literals
  // and do not depend on the local lowered copy.
  if (lowered.find("ipad") != std::string::npos) return "iPad";
  if (lowered.find("iphone") != std::string::npos) return "iPhone";
  return "iOSDevice";
}

// Matches the whole text exactly, comma included, so it has to run before the comma is stripped.
// Unlisted text passes through unchanged.
std::string_view marketing_model(std::string_view text) {
  if (text == "iPad11,1" || text == "iPad11,2") return "iPadMini5";
  if (text == "iPhone16,1") return "iPhone15Pro";
  if (text == "iPhone16,2") return "iPhone15ProMax";
  return text;
}

}  // namespace

std::optional<Json> normalize_device_info(const Json* value) {
  Json normalized = Json::object();
  for (std::string_view key : kDeviceInfoKeys) {
    if (auto text = string_member(value, key)) {
      // The cut follows the trim, so a text shortened to 160 characters may end in a space;
      // string_member trims it again when a label is built.
      normalized[std::string(key)] =
          std::string(state::leading_characters(*text, kDeviceInfoMaxCharacters));
    }
  }
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

std::optional<Json> normalize_device_info(const std::optional<Json>& value) {
  return normalize_device_info(value ? &*value : nullptr);
}

std::string device_model_slug(const std::optional<Json>& device_info,
                              std::string_view fallback_name) {
  auto named = first_string_member(device_info, {"model_identifier", "localized_model", "model"});
  std::string_view text = named ? *named : model_family_from_name(fallback_name);
  std::string slug;
  // Keeps ASCII letters and digits only: "iPhone16,2" is mapped to "iPhone15ProMax" first, while
  // the unlisted "iPhone14,5" becomes "iPhone145". A text wholly in another script leaves nothing
  // and takes the fixed word below.
  for (char c : marketing_model(platform::trim_unicode(text))) {
    if (state::is_ascii_alnum(c)) slug.push_back(c);
  }
  if (slug.empty()) return "iOSDevice";
  return slug;
}

std::optional<std::string> device_system_label(const std::optional<Json>& device_info) {
  auto name = string_member(device_info, "system_name");
  if (!name) return std::nullopt;
  std::string label(*name);
  // The version only ever extends a name; a version without a name has already returned nothing.
  if (auto version = string_member(device_info, "system_version")) {
    label.push_back(' ');
    label.append(*version);
  }
  return label;
}

std::optional<std::string> derive_short_device_id(const std::optional<Json>& device_info) {
  auto vendor = string_member(device_info, "vendor_identifier");
  if (!vendor) return std::nullopt;
  std::string digits;
  // Hyphens and other characters that are not hexadecimal are skipped, not rejected:
  // "a1b2-c3d4-e5" gives "A1B2C3D4", and "a1b2-c3" runs out at six digits and gives nothing.
  for (char c : *vendor) {
    if (!state::is_ascii_hex_digit(c)) continue;
    digits.push_back(state::ascii_upper(c));
    if (digits.size() == 8) return digits;
  }
  return std::nullopt;
}

std::string device_model_label(const std::optional<Json>& device_info) {
  // Prefers readable names, where device_model_slug asks for the identifier first: with "model" as
  // "iPhone" and "model_identifier" as "iPhone16,1", the label is "iPhone" and the slug
  // "iPhone15Pro".
  auto model = first_string_member(device_info, {"localized_model", "model", "model_identifier"});
  return model ? std::string(*model) : std::string("Unknown");
}

}  // namespace corvanta::native_receiver::state
