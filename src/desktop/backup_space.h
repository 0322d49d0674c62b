// A backup space: one folder on this computer that receives backups, with its own
// receiver, index and logs; the elements of `backup_spaces` in the settings file.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "native_receiver/state/json_record.h"
#include "native_receiver/state/record_codec.h"
#include "platform/env.h"

namespace corvanta::desktop {

struct BackupSpace {
  std::string id;    // the key of its receiver session and the `spaceId` of commands
  std::string name;  // display name
  std::string path;  // the backup folder as the user chose it
  // The file system expected to hold the folder; the space is available only
  // while the folder's volume_identity equals it (backup_folder_checks.h).
  std::optional<platform::VolumeIdentity> volume_uuid;
  std::string created_at;  // opaque texts: Unix seconds or UTC time stamps
  std::string updated_at;

  bool operator==(const BackupSpace&) const = default;
};

inline constexpr std::string_view kDefaultBackupSpaceName = "Corvanta Backup Space";

// The last component of the trimmed path, trailing separators ignored, trimmed;
// "Corvanta Backup Space" for "/", a blank path, a path ending in ".." and a last
// component that is not valid UTF-8 or only blanks.
std::string default_backup_space_name(std::string_view path);

// The desktop name that receivers announce to phones.
std::string default_desktop_name();

// The compact JSON form: keys in declaration order, `volume_uuid` left out when absent.
[[nodiscard]] native_receiver::state::WriteResult serialize_backup_space(const BackupSpace& v, std::string& out);
// Object or array form (at most 6 elements); null for `volume_uuid` reads as absent.
[[nodiscard]] std::expected<BackupSpace, std::string> deserialize_backup_space(
    native_receiver::state::JsonReader& reader);

// How records that hold spaces reach them (record_codec.h).
inline native_receiver::state::WriteResult write_json(std::string& out, const BackupSpace& v) {
  return serialize_backup_space(v, out);
}
inline native_receiver::state::ReadResult read_json(native_receiver::state::JsonReader& r, BackupSpace& v) {
  return native_receiver::state::read_json_into(r, v, deserialize_backup_space);
}

}  // namespace corvanta::desktop
