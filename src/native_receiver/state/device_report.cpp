#include "native_receiver/state/device_report.h"

#include <array>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/device_info.h"
#include "native_receiver/state/path_text.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::state {
namespace {

using Json = nlohmann::json;

// Members of the index object: a missing member or one of another type is the
// empty text, or 0.
std::string text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::uint64_t count_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

std::optional<Json> device_info_member(const Json& device) {
  if (!device.is_object()) return std::nullopt;
  auto it = device.find("device_info");
  if (it == device.end() || !it->is_object()) return std::nullopt;
  return *it;
}

std::string model_identifier(const std::optional<Json>& device_info) {
  if (!device_info) return {};
  auto it = device_info->find("model_identifier");
  if (it == device_info->end() || !it->is_string()) return {};
  return std::string(platform::trim_unicode(it->get_ref<const std::string&>()));
}

std::string joined_previous_names(const Json& device) {
  std::string joined;
  auto it = device.find("previous_device_names");
  if (it == device.end() || !it->is_array()) return joined;
  for (const Json& name : *it) {
    if (!name.is_string()) continue;
    if (!joined.empty()) joined += ", ";
    joined += name.get_ref<const std::string&>();
  }
  return joined;
}

void append_row(std::string& out, std::string_view label, std::string_view value) {
  out += fmt::format("| {} | {} |\n", escape_markdown_cell(label), escape_markdown_cell(value));
}

std::string_view storage_layout_label(std::string_view rule) {
  if (rule == state::kArchiveRuleYear) return "YYYY under backup space root";
  if (rule == state::kArchiveRuleFlat) return "backup space root (flat)";
  return "YYYY/MM under backup space root";
}

void append_folder_map(std::string& out, const state::NativeReceiverState& state,
                       std::string_view rule) {
  out += "\n## Folder Map\n\n```text\n";
  out += state.backup_space_name + "/\n";
  if (rule == state::kArchiveRuleYear) {
    out += "  YYYY/\n    media files\n";
  } else if (rule == state::kArchiveRuleFlat) {
    out += "  media files\n";
  } else {
    out += "  YYYY/\n    MM/\n      media files\n";
  }
  out +=
      "  .corvanta/\n"
      "    DeviceInfos.md\n"
      "    devices.json\n"
      "    receiver-index.json\n"
      "    logs/\n"
      "      receiver.log\n"
      "    stats/\n"
      "```\n";
}

void append_storage_policy(std::string& out, std::string_view rule) {
  out += "\n## Storage Policy\n\n";
  out += fmt::format(
      "- This backup space stores newly completed media under `{}/` by the photo or video "
      "capture date.\n",
      state::receiver_storage_path_pattern(rule));
  out +=
      "- Changing the archive rule does not move media that has already been finalized.\n"
      "- If capture metadata is missing or invalid, Corvanta falls back to upload time, then "
      "receiver time.\n"
      "- One backup space can bind one iOS device at a time. Disconnect in Corvanta Desktop "
      "before pairing another device.\n"
      "- Device renames do not move media files; identity changes are recorded in metadata "
      "only.\n"
      "\n";
}

void append_summary_row(std::string& out, const state::NativeReceiverState& state,
                        const Json& device) {
  std::optional<Json> device_info = device_info_member(device);
  std::string last_seen = text_member(device, "last_seen_at");
  out += fmt::format(
      "| {} | {} | {} | {} | {} | {} | {} | {} | {} | {} |\n",
      escape_markdown_cell(state.backup_space_name),
      escape_markdown_cell(text_member(device, "current_device_name")),
      escape_markdown_cell(device_model_label(device_info)),
      escape_markdown_cell(device_system_label(device_info).value_or("Unknown")),
      escape_markdown_cell(text_member(device, "real_device_id_type")),
      escape_markdown_cell(text_member(device, "short_device_id")),
      last_seen.empty() ? "Paired" : "Known", count_member(device, "resource_count"),
      escape_markdown_cell(format_size_text(count_member(device, "total_bytes"))),
      escape_markdown_cell(last_seen));
}

void append_device_section(std::string& out, const state::NativeReceiverState& state,
                           std::string_view rule, const Json& device) {
  std::optional<Json> device_info = device_info_member(device);
  out += "## Bound Device: " + text_member(device, "current_device_name") + "\n\n";

  out += "### Identity\n\n| Field | Value |\n| --- | --- |\n";
  append_row(out, "Backup Space Name", state.backup_space_name);
  append_row(out, "Backup Space ID", state.backup_space_id.value_or(""));
  append_row(out, "Storage Root", state::display_path(state.backup_root));
  append_row(out, "Storage Layout", storage_layout_label(rule));
  append_row(out, "Current Device Name", text_member(device, "current_device_name"));
  append_row(out, "Previous Device Names", joined_previous_names(device));
  append_row(out, "Model", device_model_label(device_info));
  append_row(out, "Model Identifier", model_identifier(device_info));
  append_row(out, "System", device_system_label(device_info).value_or("Unknown"));
  append_row(out, "Real Device ID Type", text_member(device, "real_device_id_type"));
  append_row(out, "Short Device ID", text_member(device, "short_device_id"));
  append_row(out, "Full IDFV", text_member(device, "real_device_id"));
  append_row(out, "Corvanta Client Device ID", text_member(device, "client_device_id"));
  append_row(out, "Paired At", text_member(device, "paired_at"));
  append_row(out, "Last Seen At", text_member(device, "last_seen_at"));

  out += "\n### Backup Statistics\n\n| Metric | Value |\n| --- | ---: |\n";
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kCounts = {{
      {"Total Files", "resource_count"},
      {"Photos", "photo_count"},
      {"Videos", "video_count"},
      {"Verified Files", "verified_resource_count"},
      {"Pending Files", "pending_resource_count"},
      {"Uploading Files", "uploading_resource_count"},
      {"Failed Files", "failed_resource_count"},
  }};
  for (const auto& [label, key] : kCounts) {
    append_row(out, label, fmt::format("{}", count_member(device, key)));
  }
  append_row(out, "Total Size", format_size_text(count_member(device, "total_bytes")));
  append_row(out, "Verified Size", format_size_text(count_member(device, "verified_bytes")));
  append_row(out, "Latest Backup", text_member(device, "latest_backup_at"));

  out +=
      "\n### Notes\n\n"
      "- The backup space name is user controlled and should describe the archive.\n"
      "- The short ID is metadata only; it is not used as a media folder name.\n"
      "- If `.corvanta/devices.json` or this report is deleted, Corvanta rebuilds them from the "
      "receiver index.\n"
      "\n";
}

}  // namespace

std::string escape_markdown_cell(std::string_view text) {
  std::string cell;
  cell.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      cell += "\\\\";
    } else if (c == '|') {
      cell += "\\|";
    } else if (c == '\n') {
      cell += ' ';
    } else {
      cell += c;
    }
  }
  if (platform::trim_unicode(cell).empty()) return "-";
  return cell;
}

std::string format_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string render_device_infos_markdown(const state::NativeReceiverState& state,
                                         const Json& index) {
  std::string_view rule = state::normalize_archive_rule(state.archive_rule);
  const Json empty_devices = Json::array();
  const Json* devices = &empty_devices;
  if (index.is_object()) {
    if (auto it = index.find("devices"); it != index.end() && it->is_array()) devices = &*it;
  }

  std::string out = std::string(kDeviceReportHeading) + "\n\n";
  out += "Generated At: " + text_member(index, "generated_at") + "\n";
  out += "Backup Space: " + state.backup_space_name + "\n";
  out += "Format Version: 1\n\n";
  out += "> This file is generated by Corvanta Desktop. Do not edit manually.\n\n";
  out += "## Summary\n\n";
  out +=
      "| Backup Space | Current Device Name | Model | System | Real ID Type | Short ID | Status | "
      "Files | Size | Last Seen |\n"
      "| --- | --- | --- | --- | --- | --- | --- | ---: | ---: | --- |\n";
  for (const Json& device : *devices) append_summary_row(out, state, device);
  append_folder_map(out, state, rule);
  append_storage_policy(out, rule);
  for (const Json& device : *devices) append_device_section(out, state, rule, device);
  return out;
}

bool is_own_device_report(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
  std::ifstream file(path, std::ios::binary);
  std::string heading(kDeviceReportHeading.size() + 1, '\0');
  if (!file.read(heading.data(), static_cast<std::streamsize>(heading.size()))) return false;
  return heading == std::string(kDeviceReportHeading) + "\n";
}

}  // namespace corvanta::native_receiver::state
