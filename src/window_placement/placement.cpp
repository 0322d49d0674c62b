/*
 * Converts a Placement to and from JSON text and stores it on disk. Writing builds the text by
 * hand in a fixed key order and passes it to the atomic file write. Reading goes through one small
 * reader per record, each giving read_record a shape and a callback that stores the member with
 * the index it is handed; the placement reader calls the display, point and size readers for its
 * nested records. The first error travels up unchanged as text.
 */
#include "window_placement/placement.h"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "desktop/desktop_settings.h"
#include "native_receiver/state/crash_safe_write.h"
#include "native_receiver/state/json_record.h"
#include "native_receiver/state/json_write.h"

namespace corvanta::window_placement {
namespace {

using native_receiver::state::JsonReader;
using native_receiver::state::RecordField;
using native_receiver::state::RecordShape;
using native_receiver::state::WhenAbsent;
using native_receiver::state::append_json_float;
using native_receiver::state::append_json_string;

// Shared by the display's origin and the offset, so both have the form read_point accepts.
void append_point(std::string& out, const Point& point) {
  out += "{\"x\":";
  append_json_float(out, point.x);
  out += ",\"y\":";
  append_json_float(out, point.y);
  out += '}';
}

// The order of entries is a contract with the readers below: their callbacks receive an index into
// these tables. Reordering a table without its callback would swap values silently, such as x with
// y.
constexpr std::array<RecordField, 2> kPointFields{{{"x", WhenAbsent::kRequired}, {"y", WhenAbsent::kRequired}}};
constexpr RecordShape kPointShape{"struct Point", "struct Point with 2 elements", kPointFields};
constexpr std::array<RecordField, 2> kSizeFields{
    {{"width", WhenAbsent::kRequired}, {"height", WhenAbsent::kRequired}}};
constexpr RecordShape kSizeShape{"struct Size", "struct Size with 2 elements", kSizeFields};
// The name is the one entry not marked kRequired, matching the one member that may be empty; the
// writer still puts it out, as null.
constexpr std::array<RecordField, 2> kDisplayFields{
    {{"name", WhenAbsent::kRequiredInArray}, {"origin", WhenAbsent::kRequired}}};
constexpr RecordShape kDisplayShape{"struct Display", "struct Display with 2 elements", kDisplayFields};
constexpr std::array<RecordField, 4> kPlacementFields{{{"display", WhenAbsent::kRequired},
                                                       {"offset", WhenAbsent::kRequired},
                                                       {"size", WhenAbsent::kRequired},
                                                       {"maximized", WhenAbsent::kRequired}}};
constexpr RecordShape kPlacementShape{"struct Placement", "struct Placement with 4 elements", kPlacementFields};

// Stores the number only after a successful read, so a failure leaves the member at its earlier
// value.
std::expected<void, std::string> read_number(JsonReader& reader, double& out) {
  auto value = reader.read_f64();
  if (!value) return std::unexpected(std::move(value.error()));
  out = *value;
  return {};
}

std::expected<void, std::string> read_point(JsonReader& reader, Point& point) {
  return read_record(reader, kPointShape,
                     [&](std::size_t i) { return read_number(reader, i == 0 ? point.x : point.y); });
}

std::expected<void, std::string> read_size(JsonReader& reader, Size& size) {
  // Index 0 is the width and 1 the height, as in kSizeFields.
  return read_record(reader, kSizeShape,
                     [&](std::size_t i) { return read_number(reader, i == 0 ? size.width : size.height); });
}

std::expected<void, std::string> read_display(JsonReader& reader, Display& display) {
  return read_record(reader, kDisplayShape, [&](std::size_t i) -> std::expected<void, std::string> {
    if (i == 1) return read_point(reader, display.origin);
    // Null has to be recognised before read_string, which is for a real name. It is consumed here
    // so that the reader stands after the value, and the name is cleared to mean a monitor without
    // one.
    if (reader.at_null()) {
      reader.skip_null();
      display.name.reset();
      return {};
    }
    auto name = reader.read_string();
    if (!name) return std::unexpected(std::move(name.error()));
    display.name = std::move(*name);
    return {};
  });
}

// Fills a default Placement member by member and returns it only if the whole record was read, so
// a caller never sees one that is half filled.
std::expected<Placement, std::string> read_placement(JsonReader& reader) {
  Placement placement;
  auto read = read_record(reader, kPlacementShape, [&](std::size_t i) -> std::expected<void, std::string> {
    switch (i) {
      case 0: return read_display(reader, placement.display);
      case 1: return read_point(reader, placement.offset);
      case 2: return read_size(reader, placement.size);
      // Index 3, maximized, is the last entry of kPlacementFields. A field added to the table
      // would land here too unless it gets its own case.
      default: {
        auto maximized = reader.read_bool();
        if (!maximized) return std::unexpected(std::move(maximized.error()));
        placement.maximized = *maximized;
        return {};
      }
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return placement;
}

}  // namespace

// Replaces only the last path component, so the file follows the settings folder wherever that is.
std::filesystem::path window_placement_path() {
  return desktop::desktop_settings_path().replace_filename("desktop-window.json");
}

// An unnamed display at the origin gives {"display":{"name":null,"origin":{"x":0.0,"y":0.0}},
// followed by offset, size and maximized. The key names must match the field tables above, or the
// saved file could not be read back.
std::string placement_to_json(const Placement& placement) {
  std::string out;
  out.reserve(128);
  out += "{\"display\":{\"name\":";
  if (placement.display.name) append_json_string(out, *placement.display.name);
  else out += "null";
  out += ",\"origin\":";
  append_point(out, placement.display.origin);
  out += "},\"offset\":";
  append_point(out, placement.offset);
  out += ",\"size\":{\"width\":";
  append_json_float(out, placement.size.width);
  out += ",\"height\":";
  append_json_float(out, placement.size.height);
  out += "},\"maximized\":";
  out += placement.maximized ? "true" : "false";
  out += '}';
  return out;
}

std::expected<Placement, std::string> parse_window_placement(std::string_view text) {
  return native_receiver::state::read_json_text(text, read_placement);
}

std::expected<void, std::string> write_window_placement(const std::filesystem::path& path,
                                                        const Placement& placement) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, and a folder that
  // already exists is not an error.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("unable to create {}: {}", path.parent_path().string(), ec.message()));
  auto written = native_receiver::state::write_file_atomically(path, placement_to_json(placement));
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

}  // namespace corvanta::window_placement
