// Whether this launch is a background launch (launch at login) and how the main
// window was last opened or hidden; the automatic reveals of the main window
// read all three flags. Lock-free: sequentially consistent stores, plain loads.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string_view>

namespace corvanta::desktop_lifecycle {

inline constexpr std::string_view kBackgroundArgument = "--background";

struct DesktopLaunchState {
  explicit DesktopLaunchState(bool background) : launched_in_background(background) {}

  const std::atomic<bool> launched_in_background;  // fixed for the run
  std::atomic<bool> main_window_shown{false};      // set by every explicit open
  std::atomic<bool> main_window_hidden{false};     // set by a close, cleared by an explicit open
};

// True when an argument, the program path included, is exactly "--background".
bool is_background_launch(std::span<const std::string_view> arguments);
bool is_background_launch(int argc, const char* const* argv);

// An explicit open (tray, second launch, failed tray resume): the flags it sets.
void note_explicit_open(DesktopLaunchState& state);

enum class RevealDecision {
  kLeaveHidden,     // hidden by the user, or a background launch not yet opened
  kNotAvailable,    // no window "main"
  kAlreadyVisible,  // nothing to do: no focus stealing
  kShow,            // restore the placement, then show, un-minimise, focus
};

// What a reveal does. `visible` is the window's visibility, nullopt when there is
// no window "main"; a failed visibility query counts as hidden.
RevealDecision reveal_decision(const DesktopLaunchState& state, std::optional<bool> visible);

}  // namespace corvanta::desktop_lifecycle
