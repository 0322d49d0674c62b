/*
 * Checks the two decisions behind a quiet start of the desktop: whether the arguments ask for a
 * background launch, and whether an automatic reveal may show the main window. The second rests on
 * three flags in DesktopLaunchState, set by the launch, by closing the window and by an explicit
 * open, together with the window's current visibility. The tests feed tables of inputs to the
 * functions, setting the hidden flag directly where a close would.
 */
#include "desktop_lifecycle/desktop_launch_state.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace corvanta::desktop_lifecycle {
namespace {

TEST(BackgroundLaunch, CountsOnlyTheWholeArgumentInItsOwnCase) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool background;
  };
  // The argument has to match exactly, at any position; another case, an added value, a single
  // dash or a leading space all fail.
  const Case cases[] = {
      {{"/usr/bin/corvanta-desktop"}, false},
      {{"/usr/bin/corvanta-desktop", "--background"}, true},
      {{"--background"}, true},  // the program path counts too
      {{"corvanta-desktop", "--Background"}, false},
      {{"corvanta-desktop", "--background=1"}, false},
      {{"corvanta-desktop", "-background"}, false},
      {{"corvanta-desktop", " --background"}, false},
  };
  for (const Case& c : cases) {
    // The last argument labels a failure, as it is the one that differs between the rows.
    EXPECT_EQ(is_background_launch(c.arguments), c.background) << c.arguments.back();
  }
}

// The reveal rules over the three flags and the window's visibility: each row is a
// start, what happened since, and what the next automatic reveal does.
TEST(RevealRules, FollowTheFlagsAndTheVisibility) {
  enum class Then { kNothing, kClose, kCloseThenOpen, kOpen };
  struct Row {
    std::string_view scenario;
    bool background;
    Then then;
    // Empty means that there is no window to ask, which is different from a window that is not
    // visible.
    std::optional<bool> visible;
    RevealDecision reveal;
  };
  // The flags are judged before the visibility: a background start without a window is left
  // hidden, while a normal start without one is not available. The same hidden window is left
  // alone after a background start but shown once it has been opened explicitly.
  const Row rows[] = {
      {"normal start, first reveal", false, Then::kNothing, false, RevealDecision::kShow},
      {"normal start, window already visible", false, Then::kNothing, true, RevealDecision::kAlreadyVisible},
      {"normal start, no window", false, Then::kNothing, std::nullopt, RevealDecision::kNotAvailable},
      {"background start: delay, page load, interface", true, Then::kNothing, false, RevealDecision::kLeaveHidden},
      {"background start, no window", true, Then::kNothing, std::nullopt, RevealDecision::kLeaveHidden},
      {"background start, then tray open: later reveal", true, Then::kOpen, true, RevealDecision::kAlreadyVisible},
      {"background start, opened then minimised away", true, Then::kOpen, false, RevealDecision::kShow},
      {"close, then a reload of the page", false, Then::kClose, false, RevealDecision::kLeaveHidden},
      {"background start, close after open, reload", true, Then::kCloseThenOpen, true, RevealDecision::kAlreadyVisible},
      {"close, then tray open, then reveal", false, Then::kCloseThenOpen, true, RevealDecision::kAlreadyVisible},
  };
  for (const Row& row : rows) {
    DesktopLaunchState state(row.background);
    // The steps run in order, so kCloseThenOpen becomes open, close, open. The last open has to
    // come after the close, since it is what clears the hidden flag.
    if (row.then == Then::kOpen || row.then == Then::kCloseThenOpen) note_explicit_open(state);
    if (row.then == Then::kClose || row.then == Then::kCloseThenOpen) state.main_window_hidden.store(true);
    if (row.then == Then::kCloseThenOpen) note_explicit_open(state);
    EXPECT_EQ(reveal_decision(state, row.visible), row.reveal) << row.scenario;
  }
}

TEST(RevealRules, AnExplicitOpenClearsHiddenAndMarksShown) {
  DesktopLaunchState state(true);
  state.main_window_hidden.store(true);
  note_explicit_open(state);
  EXPECT_FALSE(state.main_window_hidden.load());
  EXPECT_TRUE(state.main_window_shown.load());
  // The launch flag records how the process started and is not reset; the shown flag is what lifts
  // its effect on later reveals.
  EXPECT_TRUE(state.launched_in_background.load());
}

}  // namespace
}  // namespace corvanta::desktop_lifecycle
