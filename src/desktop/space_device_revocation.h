// Disconnecting the phones of a backup space from the desktop, whether its
// receiver runs or not: the running receiver drops them from memory and its
// stored state, and the space's stored index is then edited so that a receiver
// started later finds none. The client device id is checked and echoed; every
// phone of the space goes (a space holds at most one).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/backup_space_receiver_sessions.h"
#include "native_receiver/state/record_codec.h"

namespace corvanta::desktop {

struct DeviceRevocation {
  std::string space_id;
  std::string client_device_id;  // the argument, trimmed
  bool revoked = false;          // the running receiver or the stored index changed

  bool operator==(const DeviceRevocation&) const = default;
};

// In order: the space whose id equals `space_id` exactly ("backup space is not
// configured"), its availability, validate_backup_directory, the id as a path
// segment, the sessions lock ("backup space receiver session lock failed"),
// unpair_phones on the space's slot, then unpair_phones_in_space_index on the
// folder, still under the sessions lock so that no receiver of this process
// starts on the folder meanwhile. The first failure ends it with its text.
[[nodiscard]] std::expected<DeviceRevocation, std::string> revoke_backup_space_device(
    std::string_view space_id, std::string_view client_device_id, BackupSpaceReceiverSessions& sessions);

// The compact JSON form, keys in declaration order.
[[nodiscard]] native_receiver::state::WriteResult serialize_device_revocation(const DeviceRevocation& v,
                                                                              std::string& out);

}  // namespace corvanta::desktop
