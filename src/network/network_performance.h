// The Wi-Fi and Ethernet performance panel's record: how the computer is connected,
// what the link allows, and advice on what would make local backups faster.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/network_interfaces.h"

namespace corvanta::network {

struct NetworkPerformanceDiagnostics {
  std::string platform;
  std::string connection_type;  // "ethernet", "wifi", "not-wifi" or "unknown"
  std::optional<std::string> active_interface;
  std::optional<std::string> wifi_band;
  std::optional<std::string> channel;
  std::optional<std::uint32_t> channel_width_mhz;
  std::optional<std::string> phy_mode;
  std::optional<std::uint32_t> link_rate_mbps;
  std::optional<std::int32_t> signal_dbm;
  std::optional<std::int32_t> noise_dbm;
  std::optional<std::uint32_t> signal_quality_percent;
  std::optional<std::uint32_t> expected_throughput_mbps;
  std::string performance_tier;     // "excellent", "fast", "limited", "slow" or "unknown"
  std::string bottleneck_severity;  // "none", "low", "medium", "high" or "unknown"
  std::string bottleneck;
  std::string recommendation;
  std::string estimated_multiplier;
  std::string checked_at;
};

inline constexpr std::chrono::seconds kWifiQueryTimeLimit{5};

// What the diagnosis asks the system; tests replace each part.
struct NetworkProbes {
  std::function<std::optional<platform::LanInterface>()> find_interface;
  // The first interface (by name) that is a Wi-Fi device, for when no Wi-Fi LAN
  // interface was found.
  std::function<std::optional<std::string>()> find_wireless_interface;
  std::filesystem::path iw_program;  // empty when iw is not installed
  std::chrono::milliseconds time_limit = kWifiQueryTimeLimit;
};

// The system's: find_active_lan_interface, /sys/class/net, /usr/sbin/iw else /sbin/iw.
NetworkProbes system_network_probes();

// The first name in `sys_class_net` (sorted) with a "wireless" folder.
std::optional<std::string> first_wireless_interface(const std::filesystem::path& sys_class_net);

// Never fails: every failure becomes the record's texts.
NetworkPerformanceDiagnostics diagnose_network_performance(const NetworkProbes& probes);
NetworkPerformanceDiagnostics diagnose_network_performance();

// Step 4 over the facts already in the record: throughput, tier, severity and texts.
void classify_network_performance(NetworkPerformanceDiagnostics& record);

// Compact JSON with the 18 keys in declaration order; absent values are null.
std::string serialize_network_performance_diagnostics(const NetworkPerformanceDiagnostics& record);

// The line appended to "network-performance.log" for the record (with its line feed).
std::string network_performance_log_line(const NetworkPerformanceDiagnostics& record);

// Appends the line to the desktop logs folder's "network-performance.log" when the
// settings read and the primary backup folder is available; never reports anything.
void append_network_performance_log(const NetworkPerformanceDiagnostics& record);

}  // namespace corvanta::network
