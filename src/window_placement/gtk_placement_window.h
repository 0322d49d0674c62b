// The placement interface over a GTK 3 window. GTK 3 reports monitor geometry and
// window positions in logical pixels with an integer scale, so these are
// multiplied by the scale for physical pixels and divided when set. On Wayland a
// client cannot place its window: setting the position succeeds without effect.
#pragma once

#include <gtk/gtk.h>

#include "window_placement/placement_window.h"

namespace corvanta::window_placement {

// Monitor name = gdk_monitor_get_model (nothing when GDK reports none).
Monitor gtk_monitor(GdkMonitor* monitor);

class GtkPlacementWindow : public PlacementWindow {
 public:
  explicit GtkPlacementWindow(GtkWindow* window) : window_(window) {}

  std::expected<bool, std::string> is_visible() override;
  std::expected<bool, std::string> is_minimized() override;
  std::expected<bool, std::string> is_fullscreen() override;
  std::expected<bool, std::string> is_maximized() override;
  std::expected<std::optional<Monitor>, std::string> current_monitor() override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  std::expected<std::vector<Monitor>, std::string> available_monitors() override;
  std::expected<double, std::string> scale_factor() override;
  std::expected<PhysicalSize, std::string> inner_size() override;
  std::expected<PhysicalSize, std::string> outer_size() override;
  std::expected<PhysicalPosition, std::string> outer_position() override;
  std::expected<void, std::string> set_position(PhysicalPosition position) override;
  std::expected<void, std::string> set_logical_size(double width, double height) override;
  std::expected<void, std::string> maximize() override;

 private:
  GdkWindowState state() const;

  GtkWindow* window_;
};

}  // namespace corvanta::window_placement
