/*
 * Recognises a background launch by its argument and decides from the shared flags whether an
 * automatic reveal may bring up the main window, which note_explicit_open permits again after a
 * close.
 */
#include "desktop_lifecycle/desktop_launch_state.h"

#include <algorithm>

namespace corvanta::desktop_lifecycle {

bool is_background_launch(std::span<const std::string_view> arguments) {
  return std::ranges::find(arguments, kBackgroundArgument) != arguments.end();
}

bool is_background_launch(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    // The null test comes first because a string_view cannot be built from a null pointer.
    if (argv[i] != nullptr && std::string_view(argv[i]) == kBackgroundArgument) return true;
  }
  return false;
}

void note_explicit_open(DesktopLaunchState& state) {
  state.main_window_hidden.store(false);
  state.main_window_shown.store(true);
}

RevealDecision reveal_decision(const DesktopLaunchState& state, std::optional<bool> visible) {
  // The flags outrank visibility: a background launch not yet opened gives kLeaveHidden even when
  // there is no window.
  if (state.main_window_hidden.load(std::memory_order_relaxed)) return RevealDecision::kLeaveHidden;
  if (state.launched_in_background.load(std::memory_order_relaxed) &&
      !state.main_window_shown.load(std::memory_order_relaxed)) {
    return RevealDecision::kLeaveHidden;
  }
  if (!visible) return RevealDecision::kNotAvailable;
  return *visible ? RevealDecision::kAlreadyVisible : RevealDecision::kShow;
}

}  // namespace corvanta::desktop_lifecycle
