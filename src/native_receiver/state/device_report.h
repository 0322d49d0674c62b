// DeviceInfos.md: the Markdown twin of devices.json, rendered from the same
// index object so that both files of one rewrite agree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::state {

// The first line of every report this program writes.
inline constexpr std::string_view kDeviceReportHeading = "# Corvanta Device Infos";

// True when `path` is a regular file (a link does not count) that opens with
// this program's heading line: only such a DeviceInfos.md is this program's; the
// backup root is the owner's folder, so any other file of that name is theirs.
bool is_own_device_report(const std::filesystem::path& path);

// A table cell: backslashes doubled, "|" escaped, line feeds as blanks; "-"
// when nothing but white space is left.
std::string escape_markdown_cell(std::string_view text);

// "1023 B", "1.5 KB", ... "2048.0 TB": one decimal, ties to even, TB at most.
std::string format_size_text(std::uint64_t bytes);

// The report for `index` (the object of build_device_index) and the state's
// backup space name, id, root and archive rule. Lines end in "\n"; the text
// ends with an empty line.
std::string render_device_infos_markdown(const state::NativeReceiverState& state,
                                         const nlohmann::json& index);

}  // namespace corvanta::native_receiver::state
