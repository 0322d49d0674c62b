// The main window's saved placement and its file desktop-window.json beside the
// desktop settings. Sizes and offsets are logical units; display origins are
// physical pixels of the virtual screen.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::window_placement {

// Equality is exact float comparison throughout.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Display {
  std::optional<std::string> name;  // the monitor's name as the windowing system reports it; compared by bytes
  Point origin;                     // the monitor's top-left corner
  bool operator==(const Display&) const = default;
};

struct Placement {
  Display display;  // the monitor the window was on
  Point offset;     // outer top-left corner from the work area's, in the display's logical units
  Size size;        // inner size in the window's logical units
  bool maximized = false;
  bool operator==(const Placement&) const = default;
};

// desktop_settings_path() with the file name "desktop-window.json".
std::filesystem::path window_placement_path();

// The compact form: keys in record order, shortest round-trip numbers with ".0"
// on whole ones, null for a number that is not finite.
std::string placement_to_json(const Placement& placement);

// The strict reader: object or array forms, keys in any order, unknown keys
// skipped, a repeated key, a missing required key or a null number refused,
// nothing but white space after the value.
[[nodiscard]] std::expected<Placement, std::string> parse_window_placement(std::string_view text);

// Creates the folder and its missing ancestors, then writes the compact form
// through the atomic file write.
[[nodiscard]] std::expected<void, std::string> write_window_placement(const std::filesystem::path& path,
                                                                      const Placement& placement);

}  // namespace corvanta::window_placement
