/*
 * Drops the phones of one configured space, first from its running receiver and then from the
 * index in its folder. The space, its drive, its folder and the device id are checked beforehand,
 * so a request that fails a check disconnects no phone. Both removals happen under one hold of the
 * sessions lock, and the result tells whether either of them changed something.
 */
#include "desktop/space_device_revocation.h"

#include <tuple>

#include "desktop/backup_folder_checks.h"
#include "desktop/settings_file.h"
#include "native_receiver/api/url_path_segment.h"
#include "native_receiver/runtime/space_index_unpair.h"
#include "native_receiver/uploads/device_revoke.h"

namespace corvanta::native_receiver::state {

// The names and order in this table become the JSON keys when serialize_device_revocation writes
// the record. The specialisation has to be declared before write_record_json is first used with
// the type.
template <>
struct RecordTraits<desktop::DeviceRevocation> {
  using R = desktop::DeviceRevocation;
  static constexpr std::string_view type_text = "struct DeviceRevocation";
  // The number in this text has to follow the number of fields listed below.
  static constexpr std::string_view length_text = "struct DeviceRevocation with 3 elements";
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"space_id", &R::space_id},
      Field<R, std::string>{"client_device_id", &R::client_device_id},
      Field<R, bool>{"revoked", &R::revoked},
  };
};

}  // namespace corvanta::native_receiver::state

namespace corvanta::desktop {

namespace runtime = native_receiver::runtime;

std::expected<DeviceRevocation, std::string> revoke_backup_space_device(std::string_view space_id,
                                                                        std::string_view client_device_id,
                                                                        BackupSpaceReceiverSessions& sessions) {
  const DesktopSettings settings = load_desktop_settings_or_default();
  // Points into `settings`, which lives unchanged to the end of the function, so the pointer stays
  // valid.
  const BackupSpace* space = nullptr;
  for (const BackupSpace& candidate : settings.backup_spaces) {
    if (candidate.id == space_id) {  // exact: the id is not trimmed here
      space = &candidate;
      break;
    }
  }
  if (space == nullptr) return std::unexpected(std::string(kBackupSpaceNotConfigured));
  if (auto available = check_backup_space_available(*space); !available) {
    return std::unexpected(std::move(available.error()));
  }
  if (auto writable = validate_backup_directory(space->path); !writable) {
    return std::unexpected(std::move(writable.error()));
  }
  // The id selects no phone; a malformed one ends the call before anything is dropped.
  auto client = native_receiver::api::validate_url_path_segment(client_device_id);
  if (!client) return std::unexpected(std::move(client.error()));

  auto slots = sessions.slots.lock();
  if (!slots) return std::unexpected(std::string(kReceiverSessionLockFailed));
  bool running_revoked = false;
  // A space without a slot, or with a stopped receiver, is no error: the flag stays false and only
  // the stored index is edited.
  if (auto slot = (*slots)->find(space->id); slot != (*slots)->end() && slot->second.running) {
    auto unpaired = native_receiver::uploads::unpair_phones(slot->second.running->state);
    if (!unpaired) return std::unexpected(std::move(unpaired.error()));
    running_revoked = *unpaired;
  }
  // The sessions stay locked through the index edit: a receiver started on the
  // folder in between would keep the phone in memory and store it back.
  auto index_changed = runtime::unpair_phones_in_space_index(space->path);
  // On a failure here the running receiver has already dropped its phones, and that is not undone;
  // calling again tries the index again.
  if (!index_changed) return std::unexpected(std::move(index_changed.error()));
  // One change is enough: a receiver that dropped its phones gives true even when the index edit
  // found nothing left to change.
  return DeviceRevocation{space->id, std::move(*client), running_revoked || *index_changed};
}

native_receiver::state::WriteResult serialize_device_revocation(const DeviceRevocation& v, std::string& out) {
  return native_receiver::state::write_record_json(out, v);
}

}  // namespace corvanta::desktop
