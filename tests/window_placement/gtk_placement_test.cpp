/*
 * Drives real GTK windows on an X display and checks that their placement is saved and restored.
 * The placement code writes a file under a test home, and the results are compared with that file
 * and with the geometry that xdotool reads from the X server. No main loop runs by itself: timers
 * and window events are handled only while a test pumps them, so a wait has to go through the pump
 * helpers. GTK is initialised once before the first test, and windows live until the test's
 * teardown.
 */
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_lifecycle/xdg_test_home.h"
#include "platform/env.h"
#include "support/run_command.h"
#include "window_placement/gtk_placement_window.h"
#include "window_placement/window_placement.h"

// Last: X11's headers define macros (None, Status) that clash with the ones above.
#include <gdk/gdkx.h>

namespace corvanta::window_placement {
namespace {

using Clock = std::chrono::steady_clock;

// Records each replacement of desktop-window.json and when it happened.
class PlacementWrites : public platform::EnvWrapper {
 public:
  // Wraps the real environment, so a rename is timed and still carried out.
  PlacementWrites() : EnvWrapper(platform::posix_env()) {}
  std::vector<Clock::time_point> times;
  std::expected<void, platform::IoError> rename(const std::filesystem::path& from,
                                                const std::filesystem::path& to) override {
    // Counts the rename onto the final name, noted just before it runs, so writes to files of
    // other names do not count.
    if (to.filename() == "desktop-window.json") times.push_back(Clock::now());
    return EnvWrapper::rename(from, to);
  }
};

// The inner loop handles whatever is ready without blocking, and the short sleep keeps the outer
// one from spinning. The duration is a minimum, since a running callback is not cut short.
void pump_for(std::chrono::milliseconds duration) {
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

// Tests the condition before the deadline, so one that already holds returns true without pumping.
// After about ten seconds it gives up and returns false.
template <typename Done>
bool pump_until(Done done) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > end) return false;
    pump_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Geometry {
  // The value -1 marks a field that xdotool did not print, so a failed query never looks like a
  // real size; show relies on this when it waits for a width above 0.
  int x = -1, y = -1, width = -1, height = -1;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

// Where the X server has the window, as xdotool reads it.
Geometry x_geometry(GtkWidget* window) {
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  std::istringstream out(testing::run_command("xdotool getwindowgeometry --shell " + std::to_string(xid)));
  Geometry g;
  for (std::string line; std::getline(out, line);) {
    // Each line is tried against all four patterns. sscanf leaves its target alone when the
    // literal part differs, so "WIDTH=400" sets the width only.
    std::sscanf(line.c_str(), "X=%d", &g.x);
    std::sscanf(line.c_str(), "Y=%d", &g.y);
    std::sscanf(line.c_str(), "WIDTH=%d", &g.width);
    std::sscanf(line.c_str(), "HEIGHT=%d", &g.height);
  }
  return g;
}

class GtkPlacement : public ::testing::Test {
 protected:
  // Uses the checking form of initialisation, which returns false without a display where gtk_init
  // would end the process.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }

  GtkWidget* new_window(int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    windows_.push_back(window);
    return window;
  }

  void show(GtkWidget* window) {
    gtk_widget_show(window);
    // GTK's mapped flag alone does not show that the server has the window, so the server is asked
    // as well. The pause afterwards lets late position and size events arrive before a test reads
    // them.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && x_geometry(window).width > 0; }));
    pump_for(std::chrono::milliseconds(100));
  }

  Monitor primary() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may have no primary monitor set; the first one then stands in.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    return gtk_monitor(monitor);
  }

  void TearDown() override {
    // GTK keeps a toplevel window alive until it is destroyed explicitly, so each one made by
    // new_window is destroyed here, and the pumping lets the server hear of it.
    for (GtkWidget* window : windows_) gtk_widget_destroy(window);
    pump_for(std::chrono::milliseconds(20));
  }

  testing::XdgTestHome home_;
  std::vector<GtkWidget*> windows_;
};

TEST_F(GtkPlacement, ABurstOfMovesGivesOneWriteAfterTheLastAndAnUnchangedSaveNone) {
  PlacementWrites writes;
  platform::ScopedEnv scope(writes);
  WindowPlacement state;
  GtkWidget* window = new_window(400, 300);
  show(window);
  GtkPlacementWindow placement_window(GTK_WINDOW(window));
  const MainWindowLookup main = [&placement_window] { return &placement_window; };
  ASSERT_FALSE(std::filesystem::exists(window_placement_path().parent_path()));

  Clock::time_point last_event;
  // The moves come about 8 ms apart, far closer than the save delay, so each call has to replace
  // the pending save. The last, at i = 9, goes to x = 100 + 90 = 190 and y = 60 + 45 = 105, the
  // values expected in the file.
  for (int i = 0; i < 10; ++i) {
    gtk_window_move(GTK_WINDOW(window), 100 + i * 10, 60 + i * 5);
    schedule_window_placement_save(state, main);
    last_event = Clock::now();
    pump_for(std::chrono::milliseconds(8));
  }
  ASSERT_TRUE(pump_until([&] { return !writes.times.empty(); }));
  // Long enough for any superseded timeout to have fired too.
  pump_for(std::chrono::milliseconds(600));

  ASSERT_EQ(writes.times.size(), 1u);
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(writes.times[0] - last_event);
  // Measured from the last call, so a timer still running from an earlier one would fire too soon
  // and fail here.
  EXPECT_GE(delay.count(), 350);
  EXPECT_LT(delay.count(), 3000) << "a loaded machine may run the timeout late, never early";
  auto saved = parse_window_placement(testing::read_file(window_placement_path()));
  ASSERT_TRUE(saved.has_value());
  const Monitor monitor = primary();
  // The offset is stored relative to the monitor's work area, so a panel at the top or left lowers
  // the saved numbers.
  EXPECT_EQ(saved->offset, (Point{190.0 - monitor.work_area_position.x, 105.0 - monitor.work_area_position.y}));
  EXPECT_EQ(saved->size, (Size{400, 300}));
  EXPECT_EQ(saved->display.name, monitor.name);

  save_window_placement(state, main);
  EXPECT_EQ(writes.times.size(), 1u) << "an unchanged placement is not written again";
}

TEST_F(GtkPlacement, ARestartPutsTheWindowWhereItWas) {
  {
    WindowPlacement state;
    GtkWidget* window = new_window(500, 400);
    gtk_window_move(GTK_WINDOW(window), 210, 150);
    show(window);
    GtkPlacementWindow placement_window(GTK_WINDOW(window));
    save_window_placement(state, [&placement_window] { return &placement_window; });
    ASSERT_TRUE(std::filesystem::exists(window_placement_path()));
    EXPECT_EQ(x_geometry(window), (Geometry{210, 150, 500, 400}));
  }
  // A fresh state stands for the restarted program: it carries nothing over, so the place can come
  // only from the file. The different default size of 300x200 shows that the saved size replaces
  // it.
  WindowPlacement state;
  GtkWidget* window = new_window(300, 200);
  GtkPlacementWindow placement_window(GTK_WINDOW(window));
  // Restoring comes before show, so the window first appears in its saved place.
  restore_window_placement(state, placement_window);
  EXPECT_TRUE(state.restored.load());
  show(window);
  EXPECT_EQ(x_geometry(window), (Geometry{210, 150, 500, 400}));
}

TEST_F(GtkPlacement, AGoneDisplayCentresOnThePrimaryAndAnOversizeShrinksToTheWorkArea) {
  const Monitor monitor = primary();
  const int aw = static_cast<int>(monitor.work_area_size.width);
  const int ah = static_cast<int>(monitor.work_area_size.height);
  struct Case {
    const char* label;
    Placement saved;
    Geometry expected;
  };
  // The missing display's saved offset is ignored and the window is centred: on a work area 1280
  // wide, x is (1280 - 400) / 2 = 440 from its left edge. The oversized window is cut to the full
  // work area, which leaves no room for its offset of 50, so it starts at the area's corner.
  const Case cases[] = {
      {"gone", {{"NO SUCH MONITOR", {-5000, 0}}, {10, 10}, {400, 300}, false},
       {monitor.work_area_position.x + (aw - 400) / 2, monitor.work_area_position.y + (ah - 300) / 2, 400, 300}},
      {"oversize",
       {{monitor.name, {static_cast<double>(monitor.position.x), static_cast<double>(monitor.position.y)}},
        {50, 50}, {5000, 4000}, false},
       {monitor.work_area_position.x, monitor.work_area_position.y, aw, ah}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_window_placement(window_placement_path(), c.saved).has_value());
    WindowPlacement state;
    GtkWidget* window = new_window(200, 100);
    GtkPlacementWindow placement_window(GTK_WINDOW(window));
    restore_window_placement(state, placement_window);
    show(window);
    EXPECT_EQ(x_geometry(window), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace corvanta::window_placement
