/*
 * Maps a backup space to and from JSON through one field table, and derives a display name from a
 * folder path. The generic record reader and writer take keys, member pointers and the treatment
 * of missing keys from that table, so the two serialization functions hold no field logic of their
 * own.
 */
#include "desktop/backup_space.h"

#include <tuple>
#include <vector>

#include "platform/text_trim.h"
#include "native_receiver/state/utf8_text.h"

namespace corvanta::native_receiver::state {

template <>
struct RecordTraits<desktop::BackupSpace> {
  using R = desktop::BackupSpace;
  static constexpr std::string_view type_text = "struct BackupSpace";
  // The count is written by hand: a field added to the tuple below needs it raised as well.
  static constexpr std::string_view length_text = "struct BackupSpace with 6 elements";
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"id", &R::id, WhenAbsent::kDefault},
      Field<R, std::string>{"name", &R::name, WhenAbsent::kDefault},
      Field<R, std::string>{"path", &R::path, WhenAbsent::kDefault},
      Field<R, std::optional<platform::VolumeIdentity>>{"volume_uuid", &R::volume_uuid, WhenAbsent::kOmitted},
      Field<R, std::string>{"created_at", &R::created_at, WhenAbsent::kDefault},
      Field<R, std::string>{"updated_at", &R::updated_at, WhenAbsent::kDefault},
  };
};

}  // namespace corvanta::native_receiver::state

namespace corvanta::desktop {

namespace state = native_receiver::state;

// Keeps the last usable component while scanning from left to right. "/mnt/usb/Photos/" yields "",
// "mnt", "usb", "Photos" and "", and the empty ones are skipped, so the result is "Photos".
std::string default_backup_space_name(std::string_view path) {
  std::string_view trimmed = platform::trim_unicode(path);
  std::string_view last;
  std::size_t start = 0;
  // After a trailing slash start equals size(), where substr still gives a valid empty view.
  while (start <= trimmed.size()) {
    std::size_t slash = trimmed.find('/', start);
    std::string_view component =
        trimmed.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "." is no component of its own ("a/." names a), as in the path's components.
    if (!component.empty() && component != ".") last = component;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!last.empty() && last != ".." && state::is_valid_utf8(last)) {
    // The first trim reached only the ends of the whole path; "/mnt/ Photos" still needs this one.
    std::string_view name = platform::trim_unicode(last);
    if (!name.empty()) return std::string(name);
  }
  return std::string(kDefaultBackupSpaceName);
}

std::string default_desktop_name() { return "Corvanta Desktop"; }

state::WriteResult serialize_backup_space(const BackupSpace& v, std::string& out) {
  return state::write_record_json(out, v);
}

std::expected<BackupSpace, std::string> deserialize_backup_space(state::JsonReader& reader) {
  return state::read_record_json<BackupSpace>(reader);
}

}  // namespace corvanta::desktop
