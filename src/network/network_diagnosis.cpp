/*
 * Finds out how the computer is connected and builds a performance record, turning probe failures
 * into texts in the record instead of errors. A wired LAN interface settles the matter at once;
 * otherwise an interface name goes to iw, whose output is parsed into Wi-Fi facts. Classification
 * runs last, because it rates what the earlier steps stored. The probes arrive as a struct, so the
 * same path runs with the system's or with substitutes. A finished record can also be appended to
 * a log in the desktop logs folder.
 */
#include <algorithm>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "desktop/backup_folder_checks.h"
#include "desktop/desktop_settings.h"
#include "desktop/settings_file.h"
#include "diagnostics/log_storage.h"
#include "network/network_advice.h"
#include "network/network_performance.h"
#include "network/wifi_link_facts.h"
#include "logs/log_append.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/program_run.h"
#include "platform/utc_time.h"

namespace corvanta::network {
namespace {

namespace fs = std::filesystem;

// The starting state is already presentable, so a probe that stops early can simply return. This
// recommendation survives only for "not-wifi" and "unknown" connections; the Ethernet and Wi-Fi
// paths replace it.
NetworkPerformanceDiagnostics default_network_performance() {
  NetworkPerformanceDiagnostics record;
  record.platform = std::string(kDesktopPlatform);
  record.connection_type = "unknown";
  record.performance_tier = "unknown";
  record.bottleneck_severity = "unknown";
  record.recommendation =
      "Use the transfer M/s display to judge the path; use 5 GHz Wi-Fi, 6 GHz where supported, or Ethernet for "
      "the computer.";
  record.checked_at = platform::format_utc_now();
  return record;
}

constexpr const char* kWifiUnreadable = "Wi-Fi diagnostics could not be read.";

// Steps 2 and 3 with iw: the connection state and its facts.
void query_wifi(const NetworkProbes& probes, const std::string& interface, NetworkPerformanceDiagnostics& record) {
  // The connection type stays "unknown" here, since nothing has been learned about the interface.
  if (probes.iw_program.empty()) {
    record.bottleneck = kWifiUnreadable;
    return;
  }
  auto link = platform::run_program(probes.iw_program, {"dev", interface, "link"}, probes.time_limit);
  if (!link) {
    record.bottleneck = kWifiUnreadable;
    return;
  }
  // A nonzero exit counts as an answer about the interface, unlike a run that gave no result, so
  // the type changes to "not-wifi".
  if (link->exit_code != 0) {
    record.connection_type = "not-wifi";
    record.bottleneck = "Wi-Fi diagnostics are unavailable.";
    return;
  }
  const std::string link_text = native_receiver::state::lossy_utf8(link->output);
  // An empty info text is enough for this test, because the connected flag depends on the link
  // output alone. The second iw run happens only once a connection is certain.
  if (!parse_iw_output(link_text, "").connected) {
    record.connection_type = "not-wifi";
    record.bottleneck = "Wi-Fi is not connected on this computer.";
    return;
  }
  record.connection_type = "wifi";
  // The channel line only; without it the band comes from the link's frequency.
  auto info = platform::run_program(probes.iw_program, {"dev", interface, "info"}, probes.time_limit);
  // A failed info query is tolerated: the empty text leaves channel and width unset, while rate
  // and signal still come from the link output.
  const std::string info_text =
      info && info->exit_code == 0 ? native_receiver::state::lossy_utf8(info->output) : std::string();
  const WifiLinkFacts facts = parse_iw_output(link_text, info_text);
  record.channel = facts.channel;
  record.wifi_band = wifi_band(facts.frequency_mhz, facts.channel);
  record.channel_width_mhz = facts.channel_width_mhz;
  record.phy_mode = facts.phy_mode;
  record.link_rate_mbps = facts.link_rate_mbps;
  record.signal_dbm = facts.signal_dbm;
  // A signal of -52 dBm is stored as 96 percent; without a signal the percentage stays empty.
  if (facts.signal_dbm) record.signal_quality_percent = signal_quality_percent(*facts.signal_dbm);
}

}  // namespace

std::optional<std::string> first_wireless_interface(const fs::path& sys_class_net) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(sys_class_net, ec), end; !ec && it != end; it.increment(ec)) {
    // A missing "wireless" folder can leave an error in ec, but the increment overwrites it before
    // the loop condition looks, so the scan goes on to the next interface.
    if (fs::is_directory(it->path() / "wireless", ec)) names.push_back(it->path().filename());
  }
  if (names.empty()) return std::nullopt;
  // Directory order is unspecified, so the smallest name makes the choice repeatable. Names
  // compare as text: "wlan10" comes before "wlan2".
  return *std::ranges::min_element(names);
}

NetworkProbes system_network_probes() {
  NetworkProbes probes;
  probes.find_interface = [] { return platform::find_active_lan_interface(std::nullopt); };
  probes.find_wireless_interface = [] { return first_wireless_interface("/sys/class/net"); };
  // Started by absolute path: a user's PATH need not hold the sbin folders.
  for (const char* candidate : {"/usr/sbin/iw", "/sbin/iw"}) {
    if (::access(candidate, X_OK) == 0) {
      probes.iw_program = candidate;
      break;
    }
  }
  return probes;
}

NetworkPerformanceDiagnostics diagnose_network_performance(const NetworkProbes& probes) {
  NetworkPerformanceDiagnostics record = default_network_performance();
  // An unset probe counts as "nothing found", because calling an empty std::function would throw.
  const std::optional<platform::LanInterface> lan = probes.find_interface ? probes.find_interface() : std::nullopt;
  if (lan && !lan->row.alias.empty()) record.active_interface = native_receiver::state::lossy_utf8(lan->row.alias);
  if (lan && lan->row.kind == platform::LanInterfaceKind::Ethernet) {
    record.connection_type = "ethernet";
    record.bottleneck = "This computer appears to be using a wired Ethernet path.";
    record.recommendation =
        "Keep the computer on Ethernet and put iPhone/iPad on the router's 5 GHz Wi-Fi. This is usually the most "
        "stable Corvanta path.";
  } else {
    // The alias of a LAN interface that is not Ethernet is tried as a Wi-Fi name; the wireless
    // search runs only when there is no such alias.
    std::optional<std::string> wifi = lan ? std::optional<std::string>(lan->row.alias) : std::nullopt;
    if (!wifi || wifi->empty()) wifi = probes.find_wireless_interface ? probes.find_wireless_interface() : std::nullopt;
    if (!wifi) {
      record.connection_type = "not-wifi";
      record.bottleneck = "Wi-Fi is not connected on this computer.";
    } else {
      query_wifi(probes, *wifi, record);
    }
  }
  classify_network_performance(record);
  return record;
}

NetworkPerformanceDiagnostics diagnose_network_performance() {
  return diagnose_network_performance(system_network_probes());
}

void append_network_performance_log(const NetworkPerformanceDiagnostics& record) {
  auto settings = desktop::read_desktop_settings(desktop::desktop_settings_path());
  if (!settings) return;
  // Checked before create_directories, so no folder is created while the primary backup folder is
  // unavailable.
  if (!desktop::check_primary_backup_folder_available(*settings)) return;
  const fs::path folder = diagnostics::desktop_logs_dir(*settings);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  logs::append_to_log(folder / "network-performance.log", network_performance_log_line(record));
}

}  // namespace corvanta::network
