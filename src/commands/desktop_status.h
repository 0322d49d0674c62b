// desktop_status: the desktop's state in one call that never fails (backup
// folder chosen, paired, receiver up, library figures), and the status cache
// that keeps the last live figures beside the settings file for the time the
// desktop holds no token.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/receiver_session.h"

namespace corvanta::commands {

struct DesktopStatus {
  std::string desktop_name;
  std::string backup_root;
  std::string receiver_state;
  std::string receiver_url;
  std::string pairing_code;
  std::uint32_t verified_resources = 0;
  std::uint64_t verified_bytes = 0;
  std::uint32_t paired_devices = 0;
  std::optional<std::string> last_upload_at;
  std::string cache_state;
  std::optional<std::string> cached_at;

  bool operator==(const DesktopStatus&) const = default;
};

struct DesktopStatusCache {
  std::string desktop_name;
  std::string backup_root;
  std::string receiver_state;
  std::string receiver_url;
  std::uint32_t verified_resources = 0;
  std::uint64_t verified_bytes = 0;
  std::uint32_t paired_devices = 0;
  std::optional<std::string> last_upload_at;
  std::string cached_at;  // Unix seconds in decimal

  bool operator==(const DesktopStatusCache&) const = default;
};

// desktop-status-cache.json beside the desktop settings file.
[[nodiscard]] std::filesystem::path desktop_status_cache_path();
// The cache, or nothing for a missing, unreadable or damaged file (a repeated
// key, a missing required key, a wrong type or an out-of-range number).
[[nodiscard]] std::optional<DesktopStatusCache> read_desktop_status_cache();
// Writes the status's figures in place, stamped with the current Unix seconds:
// "unable to create status cache folder: {}", "unable to serialize desktop status
// cache: {}", "unable to write desktop status cache: {}".
[[nodiscard]] std::expected<void, std::string> write_desktop_status_cache(const DesktopStatus& status);

// The figures of a library summary over `status` (started from the default
// record): whole numbers within their range only, trimmed texts, fallbacks.
void apply_library_summary(DesktopStatus& status, const nlohmann::json& summary);

// The record that a library summary command caches: the cached desktop name when
// it is not blank, "Pair in Settings", the validated URL and the summary's figures
// over the effective backup root.
[[nodiscard]] DesktopStatus library_summary_status(const nlohmann::json& summary, std::string receiver_url);

// The command: health, then the library summary, with the session's token; the
// cache when there is no token. Never fails.
[[nodiscard]] DesktopStatus desktop_status(desktop::ReceiverSession& session);

// Compact JSON in field order.
[[nodiscard]] std::string serialize_desktop_status(const DesktopStatus& status);

}  // namespace corvanta::commands
