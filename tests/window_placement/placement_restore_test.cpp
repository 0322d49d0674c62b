/*
 * Drives restoring and saving of a window's placement against a fake window that records the
 * changes made to it. A saved file is adapted to the monitors present and applied in a fixed
 * order, and the state's restored flag and last_saved value decide what later calls do. Saving
 * turns physical pixels into an offset from the work area and a logical size, and writes only when
 * that differs from last_saved. Each scenario has its own temporary home, because the placement
 * file is found through it.
 */
#include <gtest/gtest.h>

#include "desktop_lifecycle/xdg_test_home.h"
#include "window_placement/fake_window.h"
#include "window_placement/window_placement.h"

namespace corvanta::window_placement {
namespace {

using testing::FakeWindow;

// The top bar moves the work area down and shortens it, while the monitor's own origin stays:
// height 1080 with a bar of 32 gives a work area at y 32 that is 1048 high. The bar must not be
// higher than the monitor, or the unsigned subtraction wraps.
Monitor monitor(std::optional<std::string> name, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                double scale = 1, std::int32_t top_bar = 0) {
  return {std::move(name), {x, y}, {x, y + top_bar}, {w, h - static_cast<std::uint32_t>(top_bar)}, scale};
}

// std::to_string writes six decimals, as in "size 1000.000000,600.000000", and the recorded text
// has to match to the character.
std::string fmt_size(double w, double h) { return "size " + std::to_string(w) + "," + std::to_string(h); }

TEST(PlacementRestore, AdaptsTheSavedPlacementToTheDisplaysOfNow) {
  const Monitor left = monitor("LEFT", 0, 0, 1920, 1080, 1, 32);
  // At scale 2 a logical offset of 100 is 200 physical pixels from the work area's corner.
  const Monitor right = monitor("RIGHT", 1920, 0, 2560, 1440, 2);
  struct Case {
    const char* label;
    Placement saved;
    std::vector<Monitor> monitors;
    // What exceeds the inner size is the window's chrome: 810x630 means 10 across and 30 down.
    PhysicalSize outer;  // the inner size is 800x600
    // Compared as a whole, so order and repeats count: the position is set before the size and
    // once more after it.
    std::vector<std::string> changes;
  };
  // RIGHT gives 1920 + 100 * 2 = 2120. Centring 1000x600 on a plain 1920x1080 gives 460,240; on
  // LEFT, 1001x601 gives 459.5 and 32 + 223.5, rounded to 460,256. The oversized window shrinks to
  // 1920 - 10 by 1048 - 30, which leaves no room for an offset. An offset of 900 is cut to 1048 -
  // 600 = 448, so y is 32 + 448 = 480. At scale 2, 0.25 and 0.75 become 1920.5 and 1.5, rounded to
  // 1921 and 2.
  const Case cases[] = {
      {"same name and origin: work area plus offset times scale", {{"RIGHT", {1920, 0}}, {100, 50}, {1000, 600}, false},
       {left, right}, {800, 600}, {"position 2120,100", fmt_size(1000, 600), "position 2120,100"}},
      {"origin moved but the name is unique", {{"RIGHT", {3000, 0}}, {100, 50}, {1000, 600}, false},
       {left, right}, {800, 600}, {"position 2120,100", fmt_size(1000, 600), "position 2120,100"}},
      {"two bear the name, neither at the origin: centred on the primary",
       {{"TWIN", {5000, 0}}, {100, 50}, {1000, 600}, false},
       {monitor("TWIN", 0, 0, 1920, 1080), monitor("TWIN", 1920, 0, 1920, 1080)}, {800, 600},
       {"position 460,240", fmt_size(1000, 600), "position 460,240"}},
      {"the saved display is gone: centred on the primary", {{"GONE", {0, 0}}, {10, 10}, {1001, 601}, false},
       {left, right}, {800, 600}, {"position 460,256", fmt_size(1001, 601), "position 460,256"}},
      {"no name matches a nameless monitor at the same origin", {{std::nullopt, {1920, 0}}, {10, 20}, {100, 100}, false},
       {left, monitor(std::nullopt, 1920, 0, 1920, 1080)}, {800, 600},
       {"position 1930,20", fmt_size(100, 100), "position 1930,20"}},
      {"larger than the work area: shrinks by the chrome, the offset to fit",
       {{"LEFT", {0, 0}}, {300, 200}, {5000, 5000}, false}, {left, right}, {810, 630},
       {"position 0,32", fmt_size(1910, 1018), "position 0,32"}},
      {"a negative offset becomes 0, one too large ends at the edge", {{"LEFT", {0, 0}}, {-40, 900}, {800, 600}, false},
       {left, right}, {800, 600}, {"position 0,480", fmt_size(800, 600), "position 0,480"}},
      {"maximized: the normal bounds first, then maximize", {{"LEFT", {0, 0}}, {10, 10}, {800, 600}, true},
       {left, right}, {800, 600}, {"position 10,42", fmt_size(800, 600), "position 10,42", "maximize"}},
      {"halves round away from zero", {{"RIGHT", {1920, 0}}, {0.25, 0.75}, {400, 300}, false}, {left, right},
       {800, 600}, {"position 1921,2", fmt_size(400, 300), "position 1921,2"}},
  };
  for (const Case& c : cases) {
    corvanta::testing::XdgTestHome home;
    ASSERT_TRUE(write_window_placement(window_placement_path(), c.saved).has_value());
    WindowPlacement state;
    FakeWindow window;
    window.monitors = c.monitors;
    // The first monitor listed is the primary one, which the centring cases rely on.
    window.primary = c.monitors.front();
    window.outer = c.outer;
    restore_window_placement(state, window);
    EXPECT_EQ(window.changes, c.changes) << c.label;
    EXPECT_TRUE(state.restored.load()) << c.label;
    // The first star opens the result of locking, the second reaches the optional inside; an empty
    // optional simply compares unequal.
    EXPECT_EQ(**state.last_saved.lock(), c.saved) << c.label << ": the saved values, not the adjusted ones";
  }
}

TEST(PlacementRestore, WhenRestoringEndsAndWhenItTriesAgain) {
  const Placement saved{{"A", {0, 0}}, {10, 10}, {800, 600}, false};
  struct Case {
    const char* label;
    const char* file;  // nullptr: write `saved`
    bool visible;
    bool monitors_fail;
    bool no_monitor;
    bool set_position_fails;
    // True where the file itself offers nothing to restore, so the attempt is over; false where
    // the window or its monitors stood in the way and a later call may succeed.
    bool restored;
  };
  const Case cases[] = {
      {"no file", "", false, false, false, false, true},
      {"not JSON", "{", false, false, false, false, true},
      {"a width of 0", R"([["A",[0,0]],[0,0],[0,600],false])", false, false, false, false, true},
      {"already visible", nullptr, true, false, false, false, false},
      {"the monitor list fails", nullptr, false, true, false, false, false},
      {"no monitor at all", nullptr, false, false, true, false, false},
      {"positioning refused", nullptr, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    corvanta::testing::XdgTestHome home;
    // An empty text writes no file at all; other texts go to disk as they are, past the encoder,
    // which could not produce them.
    if (c.file == nullptr) ASSERT_TRUE(write_window_placement(window_placement_path(), saved).has_value());
    else if (*c.file != '\0') corvanta::testing::write_fixture(window_placement_path(), c.file);
    WindowPlacement state;
    FakeWindow window;
    window.visible = c.visible;
    window.monitors_fail = c.monitors_fail;
    if (!c.no_monitor) window.monitors = {monitor("A", 0, 0, 1920, 1080)};
    window.set_position_fails = c.set_position_fails;
    restore_window_placement(state, window);
    EXPECT_EQ(state.restored.load(), c.restored) << c.label;
    // No case here applies a placement, so last_saved stays empty and the next save has nothing to
    // count as unchanged.
    EXPECT_FALSE((*state.last_saved.lock())->has_value()) << c.label;
    if (!c.restored) continue;
    // Once restored, never again this run.
    ASSERT_TRUE(write_window_placement(window_placement_path(), saved).has_value());
    // A valid file, a hidden window and a working monitor list are now in place, so only the
    // restored flag can keep the changes empty.
    restore_window_placement(state, window);
    EXPECT_TRUE(window.changes.empty()) << c.label;
  }
}

TEST(PlacementSave, WritesOnlyAChangedPlacementOfAVisibleNormalWindow) {
  corvanta::testing::XdgTestHome home;
  WindowPlacement state;
  FakeWindow window;
  window.visible = true;
  // The work area starts at 1920,64. With scale 2 the position 2020,164 becomes the offset (100 /
  // 2, 100 / 2) = 50,50, and 1600x1200 becomes 800x600.
  window.current = monitor("A", 1920, 0, 1920, 1080, 2, 64);
  window.scale = 2;
  window.inner = {1600, 1200};
  window.position = {2020, 164};
  const MainWindowLookup main = [&window] { return &window; };
  const auto path = window_placement_path();

  // Sets one obstacle at a time and clears it again, so that each refusal stands alone and the
  // first real save below starts from a normal window. One check for the file then covers all of
  // them.
  for (auto hide : {&FakeWindow::minimized, &FakeWindow::fullscreen}) {
    window.*hide = true;
    save_window_placement(state, main);
    window.*hide = false;
  }
  window.state_query_fails = true;
  save_window_placement(state, main);
  window.state_query_fails = false;
  // The lookup may find no main window; nothing is written then.
  save_window_placement(state, [] { return static_cast<PlacementWindow*>(nullptr); });
  EXPECT_FALSE(std::filesystem::exists(path));

  save_window_placement(state, main);
  const Placement first{{"A", {1920, 0}}, {50, 50}, {800, 600}, false};
  EXPECT_EQ(parse_window_placement(corvanta::testing::read_file(path)), first);
  // With the file gone, a second write would show. None comes, so the comparison is with the
  // remembered placement, not with the disk.
  std::filesystem::remove(path);
  save_window_placement(state, main);
  EXPECT_FALSE(std::filesystem::exists(path)) << "unchanged: not written again";

  // Maximized: the window's bounds are the work area's; the normal ones last saved stay.
  window.maximized = true;
  // Taken as they are, these bounds would be stored as offset 0,0 and size 1920x1008 and replace
  // the normal ones.
  window.position = {1920, 64};
  window.inner = {3840, 2016};
  save_window_placement(state, main);
  EXPECT_EQ(parse_window_placement(corvanta::testing::read_file(path)),
            (Placement{first.display, first.offset, first.size, true}));
  // The window is still maximized but on another display than the one last saved. The offset 50,50
  // was measured on A and means nothing on B.
  window.current = monitor("B", 0, 0, 1920, 1080);
  window.scale = 1;
  window.position = {0, 0};
  auto elsewhere = capture_window_placement(state, window);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(elsewhere->offset, (Point{0, 0})) << "another display keeps only the size";
  EXPECT_EQ(elsewhere->size, first.size);
  // The normal bounds of a maximized window come from last_saved; when its lock is poisoned,
  // capturing gives no placement.
  state.last_saved.poison_for_test();
  EXPECT_EQ(capture_window_placement(state, window), std::nullopt);
}

TEST(PlacementSave, AFailedWriteIsReportedAndTriedAgain) {
  corvanta::testing::XdgTestHome home;
  WindowPlacement state;
  FakeWindow window;
  window.visible = true;
  window.current = monitor("A", 0, 0, 1920, 1080);
  const MainWindowLookup main = [&window] { return &window; };
  const auto settings_folder = window_placement_path().parent_path();
  // A regular file takes the folder's path, so the save cannot create the folder.
  corvanta::testing::write_fixture(settings_folder, "a file where the folder should be");

  ::testing::internal::CaptureStderr();
  save_window_placement(state, main);
  // The leading :: is needed to reach GoogleTest, since inside this namespace a plain testing
  // finds corvanta::testing.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[Corvanta Desktop] unable to save window placement: ")) << err;
  // Had the failed placement been remembered, the next save would take it as unchanged and skip
  // the write.
  EXPECT_FALSE((*state.last_saved.lock())->has_value());

  std::filesystem::remove(settings_folder);
  save_window_placement(state, main);
  EXPECT_TRUE(std::filesystem::exists(window_placement_path()));
}

}  // namespace
}  // namespace corvanta::window_placement
