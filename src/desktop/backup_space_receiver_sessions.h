// The receivers that the desktop runs, one slot per backup space, behind one
// process-wide lock. Lock order: this lock first, then a receiver's own lock.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "native_receiver/runtime/receiver_handle.h"
#include "native_receiver/state/poisonable_mutex.h"

namespace corvanta::desktop {

inline constexpr std::string_view kReceiverSessionLockFailed = "backup space receiver session lock failed";

// Space id (as stored in the settings) to its slot: an empty handle while the
// space's receiver is not running. Dropping a slot stops its receiver first.
using ReceiverSlots = std::map<std::string, native_receiver::runtime::NativeReceiverHandle>;

struct BackupSpaceReceiverSessions {
  native_receiver::state::Poisonable<ReceiverSlots> slots;
};

}  // namespace corvanta::desktop
