/*
 * Tells phones from the Desktop session in each table that holds client ids, by comparing an id
 * with kDesktopClientId. The first functions work on the maps and records in memory; the two keep_
 * functions take one member of the stored JSON and return its key for a phone, or nullopt. The
 * inputs are left unchanged and the results are copies.
 */
#include "native_receiver/pairing/phone_selection.h"

#include <algorithm>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/receiver_state.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::pairing {
namespace {

bool is_desktop_after_trimming(std::string_view id) {
  return platform::trim_unicode(id) == state::kDesktopClientId;
}

}  // namespace

bool is_phone_device(const state::NativeDevice& device) {
  return !is_desktop_after_trimming(device.client_device_id);
}

std::vector<std::string> collect_phone_device_ids(const std::map<std::string, state::NativeDevice>& devices) {
  std::vector<std::string> ids;
  for (const auto& [key, device] : devices) {
    // The returned id is the record's field exactly as stored, untrimmed, and it may differ from
    // the map key.
    if (is_phone_device(device)) ids.push_back(device.client_device_id);
  }
  return ids;
}

std::vector<std::pair<std::string, std::string>> collect_phone_token_entries(
    const std::map<std::string, std::string>& token_hashes) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : token_hashes) {
    if (entry.second != state::kDesktopClientId) entries.push_back(entry);
  }
  return entries;
}

bool is_phone_replay_key(std::string_view key) {
  return state::ascii_lowercase(key) != state::kDesktopClientId;
}

std::optional<std::string> keep_phone_device_entry(const std::string& key, const nlohmann::json& value) {
  // The key decides unless the record names a usable id. For key "p1", a client_device_id of "
  // desktop-ui " gives nullopt, while one of only spaces is ignored and "p1" is returned.
  std::string_view effective = key;
  if (value.is_object()) {
    const auto field = value.find("client_device_id");
    if (field != value.end() && field->is_string()) {
      const std::string_view trimmed = platform::trim_unicode(field->get_ref<const std::string&>());
      if (!trimmed.empty()) effective = trimmed;
    }
  }
  if (is_desktop_after_trimming(effective)) return std::nullopt;
  return key;
}

std::optional<std::string> keep_phone_token_entry(const std::vector<std::string>& removed_device_keys,
                                                  const std::string& key, const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& client = value.get_ref<const std::string&>();
  if (client == state::kDesktopClientId) return std::nullopt;
  // Being listed rescues only padded forms: " desktop-ui " counts as a phone if that same text is
  // in the list, but the exact id was already refused above.
  const bool named = std::ranges::find(removed_device_keys, client) != removed_device_keys.end();
  if (!named && is_desktop_after_trimming(client)) return std::nullopt;
  return key;
}

}  // namespace corvanta::native_receiver::pairing
