// Which entries of a receiver's device tables are phones, that is anything but
// the Desktop session "desktop-ui". Each table has its own test, because each
// holds the id in its own form: a device record's field is trimmed, a token
// entry's client id is compared as it is, and a pairing replay key is compared
// in any ASCII letter case.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/native_device.h"

namespace corvanta::native_receiver::pairing {

// The record's client_device_id, trimmed of white space, is not exactly "desktop-ui".
bool is_phone_device(const state::NativeDevice& device);

// The client_device_id fields of the phone records, in the map's order.
std::vector<std::string> collect_phone_device_ids(const std::map<std::string, state::NativeDevice>& devices);

// Copies of the (token hash, client id) entries whose client id is not exactly "desktop-ui".
std::vector<std::pair<std::string, std::string>> collect_phone_token_entries(
    const std::map<std::string, std::string>& token_hashes);

// A pairing replay key that is not "desktop-ui" in any ASCII letter case.
bool is_phone_replay_key(std::string_view key);

// The stored index's forms, as JSON members of "devices" and "token_hashes".
// A device entry's effective id is its "client_device_id" member when that is a
// text that is not blank, else its key; the entry is a phone when the effective
// id, trimmed, is not exactly "desktop-ui". Gives the key of a phone entry.
std::optional<std::string> keep_phone_device_entry(const std::string& key, const nlohmann::json& value);

// A token entry belongs to a phone when its value is a text that is not exactly
// "desktop-ui" and either names one of `removed_device_keys` or, trimmed, is not
// exactly "desktop-ui". Values that are not texts never match. Gives the key.
std::optional<std::string> keep_phone_token_entry(const std::vector<std::string>& removed_device_keys,
                                                  const std::string& key, const nlohmann::json& value);

}  // namespace corvanta::native_receiver::pairing
