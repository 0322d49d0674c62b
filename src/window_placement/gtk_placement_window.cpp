/*
 * Answers the placement queries from GTK and GDK, multiplying logical values by the integer scale
 * to give physical pixels and dividing again when moving the window. State flags, the current
 * monitor and the outer size come from the underlying GdkWindow, which exists only once the widget
 * is realized; the other window queries go to the GtkWindow or its display and work before that.
 * The window pointer is borrowed, not owned, so the window must outlive this object.
 */
#include "window_placement/gtk_placement_window.h"

#include <algorithm>
#include <cmath>

namespace corvanta::window_placement {
namespace {

// Multiplies in 64 bits and then clamps, since the product can leave the int range: 1,500,000,000
// at scale 2 becomes 2,147,483,647 instead of overflowing.
std::int32_t scaled(int logical, int scale) {
  const long long value = static_cast<long long>(logical) * scale;
  return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// A negative length becomes 0; cast straight to unsigned it would turn into a huge size.
std::uint32_t scaled_size(int logical, int scale) {
  return static_cast<std::uint32_t>(std::max(scaled(logical, scale), 0));
}

// GTK wants whole logical pixels of at least one.
int whole_logical(double value) {
  // The negated test also catches NaN, whose conversion to int would be undefined. 0.4 gives 1,
  // and 800.5 rounds to 801 below.
  if (!(value >= 1)) return 1;
  return static_cast<int>(std::min(std::round(value), static_cast<double>(INT32_MAX)));
}

}  // namespace

Monitor gtk_monitor(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  Monitor out;
  // The model may be null, and a string cannot be built from that; the name then stays empty and
  // the monitor can be told apart by its origin alone.
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  out.position = {scaled(geometry.x, scale), scaled(geometry.y, scale)};
  out.work_area_position = {scaled(work_area.x, scale), scaled(work_area.y, scale)};
  out.work_area_size = {scaled_size(work_area.width, scale), scaled_size(work_area.height, scale)};
  out.scale_factor = scale;
  return out;
}

// Without a GdkWindow no flag is set, so an unrealized window reads as not minimized, not
// fullscreen and not maximized.
GdkWindowState GtkPlacementWindow::state() const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk_window != nullptr ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
}

std::expected<bool, std::string> GtkPlacementWindow::is_visible() {
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}
std::expected<bool, std::string> GtkPlacementWindow::is_minimized() {
  return (state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
std::expected<bool, std::string> GtkPlacementWindow::is_fullscreen() {
  return (state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}
std::expected<bool, std::string> GtkPlacementWindow::is_maximized() {
  return (state() & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

std::expected<std::optional<Monitor>, std::string> GtkPlacementWindow::current_monitor() {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // Having no monitor is an empty value, not an error; callers test for both.
  if (gdk_window == nullptr) return std::optional<Monitor>{};
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (monitor == nullptr) return std::optional<Monitor>{};
  return std::optional<Monitor>{gtk_monitor(monitor)};
}

std::expected<std::optional<Monitor>, std::string> GtkPlacementWindow::primary_monitor() {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_)));
  if (monitor == nullptr) return std::optional<Monitor>{};
  return std::optional<Monitor>{gtk_monitor(monitor)};
}

std::expected<std::vector<Monitor>, std::string> GtkPlacementWindow::available_monitors() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  std::vector<Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    // GDK may return null for an index, and such an entry is left out, so the list can be shorter
    // than the count.
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(gtk_monitor(monitor));
  }
  return monitors;
}

std::expected<double, std::string> GtkPlacementWindow::scale_factor() {
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

std::expected<PhysicalSize, std::string> GtkPlacementWindow::inner_size() {
  int width = 0;
  int height = 0;
  // GTK reports the size without the window manager's decorations, and for a window not yet shown
  // the size it is going to ask for, so this works during a restore.
  gtk_window_get_size(window_, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalSize{scaled_size(width, scale), scaled_size(height, scale)};
}

std::expected<PhysicalSize, std::string> GtkPlacementWindow::outer_size() {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // Frame extents include the decorations and need a GdkWindow. Restoring treats this error as a
  // window without chrome and goes on.
  if (gdk_window == nullptr) return std::unexpected("the window has no frame yet");
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  const int scale = gdk_window_get_scale_factor(gdk_window);
  return PhysicalSize{scaled_size(frame.width, scale), scaled_size(frame.height, scale)};
}

std::expected<PhysicalPosition, std::string> GtkPlacementWindow::outer_position() {
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalPosition{scaled(x, scale), scaled(y, scale)};
}

std::expected<void, std::string> GtkPlacementWindow::set_position(PhysicalPosition position) {
  // The lower bound of 1 keeps the division defined. Integer division drops the remainder: x 301
  // at scale 2 moves the window to logical 150.
  const int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window_)), 1);
  gtk_window_move(window_, position.x / scale, position.y / scale);
  return {};
}

std::expected<void, std::string> GtkPlacementWindow::set_logical_size(double width, double height) {
  // GTK takes the size in logical pixels, so no scale is applied. The call returns nothing, so
  // success means the request was made, not that the window has this size.
  gtk_window_resize(window_, whole_logical(width), whole_logical(height));
  return {};
}

std::expected<void, std::string> GtkPlacementWindow::maximize() {
  gtk_window_maximize(window_);
  return {};
}

}  // namespace corvanta::window_placement
