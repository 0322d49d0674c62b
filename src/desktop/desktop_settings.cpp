/*
 * Describes the settings record in one field table and builds its reading, writing and default
 * value on it. Text goes through the strict record reader; output is first made compact, and the
 * pretty form is laid out from that same text. The file's location is derived from the user's
 * folders and not from the record, so it is known before any settings are read.
 */
#include "desktop/desktop_settings.h"

#include <tuple>

#include "desktop/json_layout.h"
#include "native_receiver/state/record_codec.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/known_folders.h"

namespace corvanta::native_receiver::state {

template <>
struct RecordTraits<desktop::DesktopSettings> {
  using R = desktop::DesktopSettings;
  static constexpr std::string_view type_text = "struct DesktopSettings";
  // The count must match the number of entries in the tuple below, here 15.
  static constexpr std::string_view length_text = "struct DesktopSettings with 15 elements";
  // A missing key keeps the member's initializer: "{}" gives archive_rule "yyyy-mm" but an empty
  // backup_root, not the library root. The integer types set the accepted range, so 300 for
  // transfer_parallelism fails.
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"backup_root", &R::backup_root, WhenAbsent::kDefault},
      Field<R, bool>{"backup_root_confirmed", &R::backup_root_confirmed, WhenAbsent::kDefault},
      Field<R, std::vector<desktop::BackupSpace>>{"backup_spaces", &R::backup_spaces, WhenAbsent::kDefault},
      Field<R, bool>{"launch_at_login", &R::launch_at_login, WhenAbsent::kDefault},
      Field<R, bool>{"launch_at_login_configured", &R::launch_at_login_configured, WhenAbsent::kDefault},
      Field<R, bool>{"start_receiver_on_open", &R::start_receiver_on_open, WhenAbsent::kDefault},
      Field<R, bool>{"keep_receiver_available_from_tray", &R::keep_receiver_available_from_tray,
                     WhenAbsent::kDefault},
      Field<R, bool>{"warn_before_sleep_interrupts", &R::warn_before_sleep_interrupts, WhenAbsent::kDefault},
      Field<R, bool>{"show_platform_permission_hints", &R::show_platform_permission_hints, WhenAbsent::kDefault},
      Field<R, std::uint8_t>{"transfer_parallelism", &R::transfer_parallelism, WhenAbsent::kDefault},
      Field<R, std::string>{"retry_policy", &R::retry_policy, WhenAbsent::kDefault},
      Field<R, std::string>{"bandwidth_policy", &R::bandwidth_policy, WhenAbsent::kDefault},
      Field<R, std::string>{"archive_rule", &R::archive_rule, WhenAbsent::kDefault},
      Field<R, bool>{"hide_corvanta_metadata", &R::hide_corvanta_metadata, WhenAbsent::kDefault},
      Field<R, std::uint32_t>{"diagnostics_retention_days", &R::diagnostics_retention_days, WhenAbsent::kDefault},
  };
};

}  // namespace corvanta::native_receiver::state

namespace corvanta::desktop {

namespace state = native_receiver::state;

std::filesystem::path default_library_root() {
  std::filesystem::path home = platform::home_folder().value_or(std::filesystem::path("."));
  return platform::pictures_folder(home) / "Corvanta Library";
}

// Built on the default root, so choosing another backup_root does not move the settings file.
std::filesystem::path desktop_settings_path() {
  return default_library_root() / "settings" / "desktop-settings.json";
}

// The root is stored as text for JSON. If the path has bytes that are not UTF-8, the replacement
// makes backup_root name a different path from default_library_root().
DesktopSettings default_desktop_settings() {
  DesktopSettings settings;
  settings.backup_root = state::lossy_utf8(default_library_root().native());
  return settings;
}

std::expected<DesktopSettings, std::string> deserialize_desktop_settings(state::JsonReader& reader) {
  return state::read_record_json<DesktopSettings>(reader);
}

std::expected<DesktopSettings, std::string> parse_desktop_settings(std::string_view text) {
  // Passes the reader function above, so a whole text and a nested record follow the same field
  // rules.
  return state::read_json_text(text, deserialize_desktop_settings);
}

std::expected<std::string, std::string> desktop_settings_to_json(const DesktopSettings& settings) {
  std::string out;
  // On failure the partly written text is dropped and the caller gets only the error.
  if (auto written = state::write_record_json(out, settings); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return out;
}

std::expected<std::string, std::string> desktop_settings_to_pretty_json(const DesktopSettings& settings) {
  auto compact = desktop_settings_to_json(settings);
  // A failure of the compact writer is passed on unchanged, so the layout step receives only
  // complete JSON.
  if (!compact) return compact;
  return pretty_json_layout(*compact);
}

}  // namespace corvanta::desktop
