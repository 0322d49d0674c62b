/*
 * Stops the running receivers when the tray pauses and starts the same spaces again when it
 * resumes. The pause leaves the ids it stopped in the tray state, and the resume works through
 * that list. A resume counts only as a whole: if one space fails, those already started are
 * stopped again and the list stays for another try. The tray and sessions locks are taken in short
 * separate blocks here, not one inside the other.
 */
#include "desktop/tray_pause.h"

#include <algorithm>
#include <vector>

#include "desktop/desktop_console.h"

namespace corvanta::desktop {
namespace {

void refresh_tray(const DesktopStates& states) {
  if (states.refresh_tray) states.refresh_tray();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

}  // namespace

std::expected<void, std::string> pause_receivers_from_tray(const DesktopStates& states) {
  if (!states.tray) return std::unexpected(std::string(kTrayReceiverStateUnavailable));
  {
    // The flag goes up before the first stop, so a reader of the tray state sees the pause while
    // receivers are still going down.
    auto tray = states.tray->fields.lock();
    if (!tray) return std::unexpected(std::string(kTrayReceiverStateLockFailed));
    (*tray)->paused = true;
  }
  if (!states.sessions) return std::unexpected(std::string(kBackupSpaceReceiverStateUnavailable));
  std::vector<std::string> stopped;
  {
    auto slots = states.sessions->slots.lock();
    if (!slots) return std::unexpected(std::string(kReceiverSessionLockFailed));
    for (auto& [id, slot] : **slots) {
      // A slot whose tick returns false is neither stopped nor listed, so the resume will not
      // start it.
      if (!tick_receiver_slot(slot)) continue;
      stopped.push_back(id);
      stop_receiver_slot(slot);
    }
  }
  // Sorted ids give the resume, and the failures it reports, a fixed order.
  std::sort(stopped.begin(), stopped.end());
  if (states.single_folder) {
    if (auto handle = states.single_folder->handle.lock()) stop_receiver_slot(**handle);
  }
  {
    // The flag is set again together with the list, because the lock was free in between and
    // another thread may have cleared it.
    auto tray = states.tray->fields.lock();
    if (!tray) return std::unexpected(std::string(kTrayReceiverStateLockFailed));
    (*tray)->paused = true;
    (*tray)->paused_backup_space_ids = std::move(stopped);
  }
  refresh_tray(states);
  print_desktop_problem("receivers paused from system tray");
  return {};
}

std::expected<void, std::string> resume_receivers_from_tray(const DesktopStates& states) {
  if (!states.tray) return std::unexpected(std::string(kTrayReceiverStateUnavailable));
  std::vector<std::string> ids;
  {
    auto tray = states.tray->fields.lock();
    if (!tray) return std::unexpected(std::string(kTrayReceiverStateUnavailable));
    // A copy, so that the lock is not held while the receivers start; those calls are handed the
    // same tray state.
    ids = (*tray)->paused_backup_space_ids;
  }
  {
    auto tray = states.tray->fields.lock();
    if (!tray) return std::unexpected(std::string(kTrayReceiverStateLockFailed));
    (*tray)->paused = false;
  }

  std::vector<std::string> failures;
  std::vector<std::string> started;
  for (const std::string& id : ids) {
    // Missing state is reported once per id. With an empty list it is not looked at, and the
    // resume succeeds.
    if (!states.sessions || !states.session) {
      failures.push_back(id + ": " + std::string(kBackupSpaceReceiverStateUnavailable));
      continue;
    }
    auto status = ensure_backup_space_receiver_session(id, *states.sessions, *states.session, *states.tray,
                                                       std::nullopt, states.local_address);
    if (status) {
      started.push_back(id);
    } else {
      failures.push_back(id + ": " + status.error());
    }
  }

  if (!failures.empty()) {
    if (states.sessions) {
      if (auto slots = states.sessions->slots.lock()) {
        for (const std::string& id : started) {
          // The slot is looked up afresh, since the sessions lock was free after the start and the
          // entry may be gone.
          if (auto slot = (*slots)->find(id); slot != (*slots)->end()) stop_receiver_slot(slot->second);
        }
      }
    }
    // The ids were not cleared, so raising the flag is enough to restore the pause. The next
    // resume tries the whole list, not just the ids that failed.
    if (auto tray = states.tray->fields.lock()) (*tray)->paused = true;
    refresh_tray(states);
    return std::unexpected("unable to resume all paused receivers: " + join(failures, "; "));
  }

  {
    // The ids are dropped only here, once each of them has started.
    auto tray = states.tray->fields.lock();
    if (!tray) return std::unexpected(std::string(kTrayReceiverStateLockFailed));
    (*tray)->paused = false;
    (*tray)->paused_backup_space_ids.clear();
  }
  refresh_tray(states);
  print_desktop_problem("receivers resumed from system tray");
  return {};
}

}  // namespace corvanta::desktop
