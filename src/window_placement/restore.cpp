/*
 * Puts the saved placement back on the window, fitted to the monitors present now. The file is
 * read and parsed, the target monitor is chosen by name and origin with the primary or first one
 * as fallback, and each axis is fitted to its work area separately. The window is then moved,
 * resized, moved again and, if it was so saved, maximized. The restored flag is set once the file
 * proves missing or unusable or the placement is applied; other early exits leave it clear, so a
 * later call can try again.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "native_receiver/state/crash_safe_write.h"
#include "window_placement/window_placement.h"

namespace corvanta::window_placement {
namespace {

// Rounded half away from zero, saturated at the limits of int32; NaN becomes 0.
std::int32_t saturating_round(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The limits are tested before the cast, because converting a double outside the int32 range is
  // undefined.
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

// Unsigned subtraction would wrap when the inner size is the larger: 1000 less 1016 must give 0,
// not about four billion.
double saturating_difference(std::uint32_t outer, std::uint32_t inner) {
  return outer > inner ? static_cast<double>(outer - inner) : 0.0;
}

struct Axis {
  double position;  // physical pixels, before rounding
  double length;    // logical units
};

// One axis of the fit: the size shrinks to the work area less the chrome (at least
// one unit), the offset stays inside what is left or centres the window.
Axis fit_axis(double area_start, double area_length, double scale, double chrome, double saved_length,
              double saved_offset, bool matched) {
  // On a 1920 pixel work area at scale 2 without chrome, 960 units are available, so a saved
  // length of 1200 shrinks to 960 and leaves nothing free.
  const double available = std::max(area_length / scale - chrome, 1.0);
  const double length = std::min(saved_length, available);
  // Chrome wider than the area would make this negative; the floor of 0 also keeps the clamp's
  // bounds in order.
  const double free = std::max(area_length - (chrome + length) * scale, 0.0);
  // With 1920 pixels at scale 1 and a length of 1000, 920 are free: a matched offset of 1000 is
  // pulled back to 920, and an unmatched window starts at 460.
  const double delta = matched ? std::clamp(saved_offset * scale, 0.0, free) : free * 0.5;
  return {area_start + delta, length};
}

// Prefers a monitor with the same name and origin, then one with the same name alone, which finds
// a display that has moved in the layout. The result points into areas, so the vector must outlive
// it.
const MonitorWorkArea* find_target(const std::vector<MonitorWorkArea>& areas, const Display& saved) {
  for (const auto& area : areas) {
    if (area.name == saved.name && area.origin == saved.origin) return &area;
  }
  if (saved.name) {
    const MonitorWorkArea* only = nullptr;
    for (const auto& area : areas) {
      if (area.name != saved.name) continue;
      if (only != nullptr) return nullptr;  // two bear the name: neither is known to be it
      only = &area;
    }
    return only;
  }
  // An unnamed display has nothing but its origin to go by, so without an exact match it counts as
  // gone.
  return nullptr;
}

}  // namespace

// Every 32-bit value fits a double exactly, so saved and current origins can be compared for
// equality.
MonitorWorkArea monitor_work_area(const Monitor& monitor) {
  return {monitor.name,
          {static_cast<double>(monitor.position.x), static_cast<double>(monitor.position.y)},
          {static_cast<double>(monitor.work_area_position.x), static_cast<double>(monitor.work_area_position.y)},
          {static_cast<double>(monitor.work_area_size.width), static_cast<double>(monitor.work_area_size.height)},
          monitor.scale_factor};
}

std::vector<MonitorWorkArea> collect_monitor_work_areas(const std::vector<Monitor>& monitors) {
  std::vector<MonitorWorkArea> areas;
  areas.reserve(monitors.size());
  for (const auto& monitor : monitors) areas.push_back(monitor_work_area(monitor));
  return areas;
}

void restore_window_placement(WindowPlacement& state, PlacementWindow& window) {
  if (state.restored.load()) return;
  // A window already shown keeps where the user sees it.
  if (auto visible = window.is_visible(); visible && *visible) return;

  auto text = native_receiver::state::read_optional_file(window_placement_path());
  if (!text || !text->has_value()) {
    state.restored.store(true);
    return;
  }
  auto saved = parse_window_placement(**text);
  // A size that is zero, negative or NaN counts as an unusable file.
  if (!saved || !(saved->size.width > 0) || !(saved->size.height > 0)) {
    state.restored.store(true);
    return;
  }

  auto monitors = window.available_monitors();
  // Monitors may not be known yet, so the attempt ends without setting restored.
  if (!monitors) return;
  const std::vector<MonitorWorkArea> areas = collect_monitor_work_areas(*monitors);
  std::optional<MonitorWorkArea> fallback;
  if (auto primary = window.primary_monitor(); primary && primary->has_value()) {
    fallback = monitor_work_area(**primary);
  } else if (!areas.empty()) {
    fallback = areas.front();
  } else {
    return;
  }

  // Stays zero when a query below fails, for example before the window has a frame; the fit then
  // uses the whole work area.
  Size chrome;
  auto outer = window.outer_size();
  auto inner = window.inner_size();
  auto scale = window.scale_factor();
  if (outer && inner && scale) {
    chrome = {saturating_difference(outer->width, inner->width) / *scale,
              saturating_difference(outer->height, inner->height) / *scale};
  }

  const MonitorWorkArea* matched = find_target(areas, saved->display);
  // The fallback holds a value here, since the branch without one has returned.
  const MonitorWorkArea& target = matched != nullptr ? *matched : *fallback;
  const double s = target.scale_factor;
  const Axis x = fit_axis(target.work_area_origin.x, target.work_area_size.width, s, chrome.width,
                          saved->size.width, saved->offset.x, matched != nullptr);
  const Axis y = fit_axis(target.work_area_origin.y, target.work_area_size.height, s, chrome.height,
                          saved->size.height, saved->offset.y, matched != nullptr);
  const PhysicalPosition position{saturating_round(x.position), saturating_round(y.position)};

  // Positioned again after the resize: some window systems move a window while resizing it.
  if (!window.set_position(position)) return;
  if (!window.set_logical_size(x.length, y.length)) return;
  if (!window.set_position(position)) return;
  // Maximizing comes last so that the normal bounds are already in place beneath it. Its failure
  // is ignored, as the window is placed anyway.
  if (saved->maximized) (void)window.maximize();

  state.restored.store(true);
  // Remembers the placement as read, not as fitted, so a later save writes if the window now
  // differs from the file.
  if (auto last = state.last_saved.lock()) **last = std::move(*saved);
}

}  // namespace corvanta::window_placement
