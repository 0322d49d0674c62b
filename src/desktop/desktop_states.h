// The desktop's managed states, filled by start-up; the desktop operations take
// this where they reach "the application". A state start-up did not register is
// null, which the operations report with their "... state is unavailable" texts.
//
// Lock order, each lock at most once: TrayReceiverRuntime, the settings write lock
// (released before the next), BackupSpaceReceiverSessions, a receiver's own lock,
// the URL alias map, ReceiverSession. Everything else holds one at a time.
#pragma once

#include <functional>
#include <memory>

#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/receiver_session.h"
#include "desktop/tray_receiver_runtime.h"
#include "native_receiver/runtime/receiver_handle.h"
#include "native_receiver/state/poisonable_mutex.h"
#include "platform/local_network_address.h"

namespace corvanta::desktop {

inline constexpr std::string_view kNativeReceiverLockFailed = "native receiver lock failed";

// The receiver of the confirmed backup root, outside the backup spaces.
struct SingleFolderReceiver {
  native_receiver::state::Poisonable<native_receiver::runtime::NativeReceiverHandle> handle;
};

class BackgroundTransferRuntime;

struct DesktopStates {
  std::shared_ptr<BackupSpaceReceiverSessions> sessions;
  std::shared_ptr<ReceiverSession> session;
  std::shared_ptr<TrayReceiverRuntime> tray;
  std::shared_ptr<SingleFolderReceiver> single_folder;
  std::shared_ptr<BackgroundTransferRuntime> background;
  // This computer's address for the receivers it starts (tests: "127.0.0.1").
  platform::LocalAddressSource local_address = platform::system_local_address_source();
  // Redraws the tray after a pause or resume; empty while there is no tray.
  std::function<void()> refresh_tray;
};

}  // namespace corvanta::desktop
