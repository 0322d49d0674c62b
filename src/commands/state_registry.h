// The registry of managed application states. Each state is registered once at
// start-up under its type's name, before the dispatcher is installed, and is owned
// by the registry for the life of the process; commands borrow it by reference.
// Registration finishes before any command runs, so lookups need no lock.
#pragma once

#include <cassert>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace corvanta::commands {

// The names of the managed states, as the failure texts name them.
inline constexpr std::string_view kReceiverSessionState = "ReceiverSession";
inline constexpr std::string_view kBackupSpaceReceiverSessionsState = "BackupSpaceReceiverSessions";
inline constexpr std::string_view kNativeReceiverHandleState = "NativeReceiverHandle";
inline constexpr std::string_view kPendingAppUpdateState = "PendingAppUpdate";
inline constexpr std::string_view kTrayReceiverRuntimeState = "TrayReceiverRuntime";
inline constexpr std::string_view kBackgroundTransferRuntimeState = "BackgroundTransferRuntime";
inline constexpr std::string_view kDesktopLaunchStateState = "DesktopLaunchState";
inline constexpr std::string_view kWindowPlacementState = "WindowPlacement";
inline constexpr std::string_view kTrayMenuItemsState = "TrayMenuItems";
// The desktop's states together, as the desktop operations take them.
inline constexpr std::string_view kDesktopStatesState = "DesktopStates";

class StateRegistry {
 public:
  template <typename T>
  void add(std::string_view name, std::shared_ptr<T> state) {
    assert(!states_.contains(name));
    states_.emplace(std::string(name), Entry{std::move(state), &typeid(T)});
  }

  bool contains(std::string_view name) const { return states_.contains(name); }

  void* find_untyped(std::string_view name) const {
    auto it = states_.find(name);
    return it == states_.end() ? nullptr : it->second.state.get();
  }

  // The state registered under `name`, or null. Requires: it was registered as a T.
  template <typename T>
  T* find(std::string_view name) const {
    auto it = states_.find(name);
    if (it == states_.end()) return nullptr;
    assert(*it->second.type == typeid(T));
    return static_cast<T*>(it->second.state.get());
  }

 private:
  struct Entry {
    std::shared_ptr<void> state;
    const std::type_info* type;
  };
  std::map<std::string, Entry, std::less<>> states_;
};

}  // namespace corvanta::commands
