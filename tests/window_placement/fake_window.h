// A window whose answers a test sets and whose changes it records.
#pragma once

#include <string>
#include <vector>

#include "window_placement/placement_window.h"

namespace corvanta::window_placement::testing {

class FakeWindow : public PlacementWindow {
 public:
  bool visible = false;
  bool minimized = false;
  bool fullscreen = false;
  bool maximized = false;
  // An empty optional is a successful answer that there is no such monitor. It differs from
  // monitors_fail, which makes the monitor list itself return an error.
  std::optional<Monitor> current;
  std::optional<Monitor> primary;
  std::vector<Monitor> monitors;
  bool monitors_fail = false;
  double scale = 1;
  PhysicalSize inner{800, 600};
  PhysicalSize outer{800, 600};
  // Fails only the outer size; inner_size still answers, so a test can tell the two apart.
  bool outer_fails = false;
  PhysicalPosition position{0, 0};
  bool set_position_fails = false;
  bool state_query_fails = false;
  std::vector<std::string> changes;  // "position x,y", "size w,h", "maximize"

  std::expected<bool, std::string> is_visible() override { return answer(visible); }
  std::expected<bool, std::string> is_minimized() override { return answer(minimized); }
  std::expected<bool, std::string> is_fullscreen() override { return answer(fullscreen); }
  std::expected<bool, std::string> is_maximized() override { return answer(maximized); }
  std::expected<std::optional<Monitor>, std::string> current_monitor() override { return current; }
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override { return primary; }
  std::expected<std::vector<Monitor>, std::string> available_monitors() override {
    if (monitors_fail) return std::unexpected("no monitors");
    return monitors;
  }
  std::expected<double, std::string> scale_factor() override { return scale; }
  std::expected<PhysicalSize, std::string> inner_size() override { return inner; }
  std::expected<PhysicalSize, std::string> outer_size() override {
    if (outer_fails) return std::unexpected("no frame");
    return outer;
  }
  std::expected<PhysicalPosition, std::string> outer_position() override { return position; }
  // A refused move leaves both the record and the position as they were. An accepted one also
  // updates position, so a later outer_position returns the new place.
  std::expected<void, std::string> set_position(PhysicalPosition p) override {
    if (set_position_fails) return std::unexpected("refused");
    changes.push_back("position " + std::to_string(p.x) + "," + std::to_string(p.y));
    position = p;
    return {};
  }
  std::expected<void, std::string> set_logical_size(double width, double height) override {
    // The record uses std::to_string on doubles, which writes six decimals: 400 by 300 becomes
    // "size 400.000000,300.000000". The inner and outer sizes do not follow; a test that needs
    // them changed sets them itself.
    changes.push_back("size " + std::to_string(width) + "," + std::to_string(height));
    return {};
  }
  std::expected<void, std::string> maximize() override {
    // The request is recorded before the error is returned, so a test sees the attempt although it
    // fails, and maximized keeps its value.
    changes.push_back("maximize");
    return std::unexpected("no window manager");
  }

 private:
  // One switch fails all four state queries together; monitors, scale, sizes and position do not
  // pass through here.
  std::expected<bool, std::string> answer(bool value) const {
    if (state_query_fails) return std::unexpected("query failed");
    return value;
  }
};

}  // namespace corvanta::window_placement::testing
