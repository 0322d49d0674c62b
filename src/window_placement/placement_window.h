// What placing the main window asks of the windowing toolkit. Every query and
// change can fail with the toolkit's error. Sizes and positions here are physical
// pixels unless a name says logical.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::window_placement {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1;
};

class PlacementWindow {
 public:
  virtual ~PlacementWindow() = default;

  [[nodiscard]] virtual std::expected<bool, std::string> is_visible() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> is_minimized() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> is_fullscreen() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> is_maximized() = 0;

  [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;
  [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
  [[nodiscard]] virtual std::expected<std::vector<Monitor>, std::string> available_monitors() = 0;

  [[nodiscard]] virtual std::expected<double, std::string> scale_factor() = 0;
  [[nodiscard]] virtual std::expected<PhysicalSize, std::string> inner_size() = 0;
  [[nodiscard]] virtual std::expected<PhysicalSize, std::string> outer_size() = 0;
  [[nodiscard]] virtual std::expected<PhysicalPosition, std::string> outer_position() = 0;

  [[nodiscard]] virtual std::expected<void, std::string> set_position(PhysicalPosition position) = 0;
  // The inner size in logical units (set_window_logical_size).
  [[nodiscard]] virtual std::expected<void, std::string> set_logical_size(double width, double height) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> maximize() = 0;
};

}  // namespace corvanta::window_placement
