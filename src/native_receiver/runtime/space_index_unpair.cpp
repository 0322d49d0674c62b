#include "native_receiver/runtime/space_index_unpair.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "native_receiver/pairing/phone_selection.h"
#include "native_receiver/runtime/receiver_lock_file.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_store.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::runtime {
namespace {

// The selected keys of an object member, removed from it.
template <typename Select>
std::vector<std::string> erase_selected(nlohmann::json& index, std::string_view member, Select select) {
  std::vector<std::string> removed;
  auto found = index.find(member);
  if (found == index.end() || !found->is_object()) return removed;
  for (const auto& [key, value] : found->items()) {
    if (auto selected = select(key, value)) removed.push_back(std::move(*selected));
  }
  for (const std::string& key : removed) found->erase(key);
  return removed;
}

// The stored index as a JSON value; none when the folder holds no index.
std::expected<std::optional<nlohmann::json>, std::string> read_index(const std::filesystem::path& root) {
  auto text = state::read_backup_space_receiver_index(root);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  try {
    return nlohmann::json::parse(**text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("unable to read backup space index: ") + e.what());
  }
}

}  // namespace

bool remove_phones_from_index_value(nlohmann::json& index) {
  if (!index.is_object()) return false;
  const std::vector<std::string> devices =
      erase_selected(index, "devices", [](const std::string& key, const nlohmann::json& value) {
        return pairing::keep_phone_device_entry(key, value);
      });
  const std::vector<std::string> tokens =
      erase_selected(index, "token_hashes", [&](const std::string& key, const nlohmann::json& value) {
        return pairing::keep_phone_token_entry(devices, key, value);
      });
  return !devices.empty() || !tokens.empty();
}

std::expected<bool, std::string> unpair_phones_in_space_index(std::string_view folder) {
  const std::filesystem::path root(std::string(platform::trim_unicode(folder)));
  // A first look without the lock: a space without phones (the usual case once a
  // running receiver has dropped them) is left alone and never locked.
  auto unlocked = read_index(root);
  if (!unlocked) return std::unexpected(std::move(unlocked.error()));
  if (!*unlocked || !remove_phones_from_index_value(**unlocked)) return false;

  auto lock = lock_backup_folder(root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto index = read_index(root);
  if (!index) return std::unexpected(std::move(index.error()));
  if (!*index || !remove_phones_from_index_value(**index)) return false;
  // Only base members changed. An index database keeps its resource rows as
  // they are and gets the base row alone; an older index file is stored whole.
  const std::filesystem::path database = state::index_database_path(root);
  const bool in_database = state::is_index_file_present(database);
  if (in_database) (**index)["resources"] = nlohmann::json::object();
  std::string text;
  try {
    text = (*index)->dump(in_database ? -1 : 2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("unable to serialize backup space index: ") + e.what());
  }
  auto stored = in_database ? state::write_receiver_base_state_at(database, text)
                            : state::store_backup_space_receiver_index(root, text);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return true;
}

}  // namespace corvanta::native_receiver::runtime
