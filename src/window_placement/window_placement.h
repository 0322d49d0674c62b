// Remembering the main window's placement across runs: captured from a visible,
// normal window, written only when it changed, saved 350 ms after the last of a
// burst of moves, and restored once per run onto the hidden window, adapted to the
// displays that exist now.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "native_receiver/state/poisonable_mutex.h"
#include "window_placement/placement.h"
#include "window_placement/placement_window.h"

namespace corvanta::window_placement {

inline constexpr unsigned kPlacementSaveDelayMs = 350;

// The managed state, one per process.
struct WindowPlacement {
  std::atomic<std::uint64_t> save_generation{0};  // one more for each move, resize or scale change
  native_receiver::state::Poisonable<std::optional<Placement>> last_saved;  // as written, or as restored
  std::atomic<bool> restored{false};  // restoring has run to an end not to repeat this run
};

// The window "main", or nullptr while there is none.
using MainWindowLookup = std::function<PlacementWindow*()>;

struct MonitorWorkArea {
  std::optional<std::string> name;
  Point origin;
  Point work_area_origin;
  Size work_area_size;
  double scale_factor = 1;
};

MonitorWorkArea monitor_work_area(const Monitor& monitor);
std::vector<MonitorWorkArea> collect_monitor_work_areas(const std::vector<Monitor>& monitors);

// The window's placement, or nothing when a query fails, it has no monitor or its
// size is not positive. A maximized window keeps the last saved normal size (and
// offset, on the same display).
std::optional<Placement> capture_window_placement(WindowPlacement& state, PlacementWindow& window);

// Writes the placement of the visible, normal main window to window_placement_path()
// when it differs from the last one saved; a write failure is a line on standard error.
void save_window_placement(WindowPlacement& state, const MainWindowLookup& main_window);

// For every move, resize or scale change of the main window: one save 350 ms after
// the last of a burst, through a timeout on GLib's default main context (the main
// thread's). `state` must outlive the timeout.
void schedule_window_placement_save(WindowPlacement& state, MainWindowLookup main_window);

// The saved save only while `generation` is still the newest (run on the main thread).
void save_window_placement_if_current(WindowPlacement& state, const MainWindowLookup& main_window,
                                      std::uint64_t generation);

// Applies the saved placement to the hidden window, once per run.
void restore_window_placement(WindowPlacement& state, PlacementWindow& window);

}  // namespace corvanta::window_placement
