/*
 * Turns the live window into a Placement and writes it to disk when it differs from the last one.
 * Saving first checks that the window is visible, neither minimized nor fullscreen, then captures,
 * compares with last_saved under its lock, writes and remembers. A query that fails ends the
 * attempt with the file as it was.
 */
#include <cstdio>
#include <string>

#include "window_placement/window_placement.h"

namespace corvanta::window_placement {

std::optional<Placement> capture_window_placement(WindowPlacement& state, PlacementWindow& window) {
  auto monitor = window.current_monitor();
  if (!monitor || !monitor->has_value()) return std::nullopt;
  auto scale = window.scale_factor();
  auto inner = window.inner_size();
  auto outer_position = window.outer_position();
  auto maximized = window.is_maximized();
  if (!scale || !inner || !outer_position || !maximized) return std::nullopt;

  const MonitorWorkArea area = monitor_work_area(**monitor);
  const double w = *scale;
  const double m = area.scale_factor;
  Placement placement;
  // The size is divided by the window's scale but the offset by the monitor's: inner width 1600 at
  // scale 2 gives 800, and outer x 300 with a work area starting at 100 gives offset 100.
  placement.size = {static_cast<double>(inner->width) / w, static_cast<double>(inner->height) / w};
  placement.offset = {(static_cast<double>(outer_position->x) - area.work_area_origin.x) / m,
                      (static_cast<double>(outer_position->y) - area.work_area_origin.y) / m};
  placement.display = {area.name, area.origin};
  placement.maximized = *maximized;

  if (*maximized) {
    // A maximized window's own bounds are the work area's: keep the normal ones last saved.
    auto last = state.last_saved.lock();
    if (!last) return std::nullopt;
    if (const auto& saved = **last) {
      placement.size = saved->size;
      // An offset counts from one display's work area, so it means nothing on another.
      if (saved->display == placement.display) placement.offset = saved->offset;
    }
  }
  // Written as a negation so that NaN is refused too.
  if (!(placement.size.width > 0) || !(placement.size.height > 0)) return std::nullopt;
  return placement;
}

void save_window_placement(WindowPlacement& state, const MainWindowLookup& main_window) {
  PlacementWindow* window = main_window ? main_window() : nullptr;
  if (window == nullptr) return;
  auto visible = window->is_visible();
  if (!visible || !*visible) return;
  auto minimized = window->is_minimized();
  if (!minimized || *minimized) return;
  auto fullscreen = window->is_fullscreen();
  if (!fullscreen || *fullscreen) return;

  // Capturing may lock last_saved itself and releases it on return, so it has to come before the
  // lock below.
  auto placement = capture_window_placement(state, *window);
  if (!placement) return;
  auto last = state.last_saved.lock();
  if (!last) return;
  if (**last == placement) return;
  // The lock stays held across the write so that two saves cannot cross.
  if (auto written = write_window_placement(window_placement_path(), *placement); !written) {
    std::fprintf(stderr, "[Corvanta Desktop] unable to save window placement: %s\n", written.error().c_str());
    return;
  }
  **last = std::move(placement);
}

}  // namespace corvanta::window_placement
