/*
 * Rates a network record in place and renders it as JSON or as a log line. Classification reads
 * the connection type, band, link rate and signal quality, so those must be filled in first; it
 * then sets throughput, tier, severity and advice texts. Rendering does not classify, so a record
 * that was never rated prints with the values it holds. Absent values become null in the JSON and
 * "unknown" in the log line.
 */
#include "network/network_performance.h"

#include <fmt/format.h>

#include "native_receiver/state/json_write.h"

namespace corvanta::network {
namespace {

namespace state = native_receiver::state;

constexpr const char* kWiredMultiplier =
    "Wired Ethernet for the computer plus 5 GHz Wi-Fi for iPhone is usually the most stable path.";

// Writes the three rating fields together, so none of them is left over from an earlier rating.
void set_rating(NetworkPerformanceDiagnostics& record, std::optional<std::uint32_t> expected, const char* tier,
                const char* severity) {
  record.expected_throughput_mbps = expected;
  record.performance_tier = tier;
  record.bottleneck_severity = severity;
}

void classify_wifi(NetworkPerformanceDiagnostics& record) {
  // An absent signal does not count as weak. By the 2 x (dBm + 100) formula, -73 dBm gives 54 and
  // is weak, while -72 dBm gives 56 and is not.
  const bool weak = record.signal_quality_percent && *record.signal_quality_percent < 55;
  // A missing band takes the same final branch as one that was read but not recognised.
  const std::string band = record.wifi_band.value_or("unknown");
  const std::uint32_t rate = record.link_rate_mbps.value_or(0);
  // The link rate plays no part on this band: the tier is "slow" even with a strong signal, which
  // only raises the estimate from 20 to 40.
  if (band == "2.4GHz") {
    set_rating(record, weak ? 20 : 40, "slow", "high");
    record.bottleneck = "Computer is on 2.4 GHz Wi-Fi; this is the most likely speed bottleneck.";
    record.recommendation =
        "Move both iPhone and computer to 5 GHz Wi-Fi, or use Ethernet for the computer. Keep them near the "
        "router during large video backups.";
    record.estimated_multiplier =
        "For large local backups, clean 5 GHz is commonly 3-8x faster than crowded 2.4 GHz; 6 GHz can be faster "
        "when supported and nearby.";
  } else if (band == "5GHz") {
    // The range starts at 1 because 0 stands for a missing rate, which must not be reported as a
    // low one. So 299 is low, while 300 or no rate at all is accepted.
    const bool low_rate = rate >= 1 && rate <= 299;
    const bool good = !weak && !low_rate;
    // With a good signal, a rate of 866 is estimated at 350 and a rate of 433 at 220. A weak
    // signal or a low rate gives 80 whatever the other value is.
    if (good) set_rating(record, rate >= 800 ? 350 : 220, "fast", "low");
    else set_rating(record, 80, "limited", "medium");
    // When the signal is weak and the rate is low, the text names the signal.
    record.bottleneck = weak ? "Computer is on 5 GHz Wi-Fi but signal is weak."
                        : low_rate ? "Computer is on 5 GHz Wi-Fi, but the link rate is low."
                                   : "Computer Wi-Fi link looks suitable for fast local backup.";
    record.recommendation =
        good ? "Use this 5 GHz link for large backups. Ethernet on the computer can still improve stability for "
               "long video transfers."
             : "Move closer to the router, avoid mesh/extender hops, or connect the computer by Ethernet. Keep "
               "iPhone on the same 5 GHz SSID.";
    record.estimated_multiplier =
        "Compared with 2.4 GHz, a clean 5 GHz link is usually several times faster and less congested for "
        "Corvanta transfers.";
  } else if (band == "6GHz") {
    // Only the signal decides here; the link rate is not consulted.
    if (weak) set_rating(record, 120, "limited", "medium");
    else set_rating(record, 450, "excellent", "low");
    record.bottleneck = weak ? "Computer is on 6 GHz Wi-Fi, but signal quality may limit speed."
                             : "Computer is on a high-capacity 6 GHz Wi-Fi link.";
    record.recommendation =
        "Use 6 GHz only when both devices support it and are close to the router; otherwise 5 GHz may be more "
        "stable through walls.";
    record.estimated_multiplier =
        "6 GHz can outperform 5 GHz at close range, but range is shorter; real Corvanta speed still depends on "
        "iPhone, router, and disk speed.";
  } else {
    // Clears the estimate as well, so the JSON shows null and not a number without a basis.
    set_rating(record, std::nullopt, "unknown", "unknown");
    record.bottleneck = "Wi-Fi band could not be identified.";
    record.recommendation =
        "If transfer speed stays low, verify both devices are on 5 GHz or use Ethernet for the computer.";
    record.estimated_multiplier =
        "5 GHz is typically several times faster than 2.4 GHz for local photo and video backups.";
  }
}

// Each append helper ends with a comma, which the serializer relies on when it closes the object.
// The key is written without escaping, so it must be plain text; the value goes through the JSON
// string writer.
void append_text(std::string& out, std::string_view key, const std::string& value) {
  out += '"';
  out += key;
  out += "\":";
  state::append_json_string(out, value);
  out += ',';
}

// Dereferencing gives a std::string, which selects the overload above, so this does not call
// itself.
void append_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) return append_text(out, key, *value);
  out += fmt::format("\"{}\":null,", key);
}

// Numbers are written without quotes: a signal of -52 becomes "signal_dbm":-52 and a comma.
template <typename T>
void append_number(std::string& out, std::string_view key, const std::optional<T>& value) {
  if (value) out += fmt::format("\"{}\":{},", key, *value);
  else out += fmt::format("\"{}\":null,", key);
}

template <typename T>
std::string or_unknown(const std::optional<T>& value) {
  if (!value) return "unknown";
  if constexpr (std::is_same_v<T, std::string>) return *value;
  else return fmt::format("{}", *value);
}

}  // namespace

// Wi-Fi returns early because its branches set their own multiplier text. Ethernet gets a fixed
// rating; other types keep the rating they arrived with and receive only the wired multiplier
// text.
void classify_network_performance(NetworkPerformanceDiagnostics& record) {
  if (record.connection_type == "wifi") return classify_wifi(record);
  if (record.connection_type == "ethernet") set_rating(record, 300, "excellent", "none");
  record.estimated_multiplier = kWiredMultiplier;
}

std::string serialize_network_performance_diagnostics(const NetworkPerformanceDiagnostics& r) {
  // The order of these calls is the order of the keys in the output.
  std::string out = "{";
  append_text(out, "platform", r.platform);
  append_text(out, "connection_type", r.connection_type);
  append_text(out, "active_interface", r.active_interface);
  append_text(out, "wifi_band", r.wifi_band);
  append_text(out, "channel", r.channel);
  append_number(out, "channel_width_mhz", r.channel_width_mhz);
  append_text(out, "phy_mode", r.phy_mode);
  append_number(out, "link_rate_mbps", r.link_rate_mbps);
  append_number(out, "signal_dbm", r.signal_dbm);
  append_number(out, "noise_dbm", r.noise_dbm);
  append_number(out, "signal_quality_percent", r.signal_quality_percent);
  append_number(out, "expected_throughput_mbps", r.expected_throughput_mbps);
  append_text(out, "performance_tier", r.performance_tier);
  append_text(out, "bottleneck_severity", r.bottleneck_severity);
  append_text(out, "bottleneck", r.bottleneck);
  append_text(out, "recommendation", r.recommendation);
  append_text(out, "estimated_multiplier", r.estimated_multiplier);
  append_text(out, "checked_at", r.checked_at);
  // Overwrites the comma left by the last append. This needs at least one appended key, or it
  // would replace the opening brace.
  out.back() = '}';
  return out;
}

std::string network_performance_log_line(const NetworkPerformanceDiagnostics& r) {
  // Works on a copy, so the record keeps its own text. Line feeds become spaces to keep the
  // bottleneck text on one log line.
  std::string bottleneck = r.bottleneck;
  for (char& c : bottleneck) {
    if (c == '\n') c = ' ';
  }
  return fmt::format(
      "[{}] connection_type={} interface={} band={} link_rate_mbps={} signal_dbm={} signal_quality_percent={} "
      "expected_mbps={} tier={} severity={} bottleneck={}\n",
      r.checked_at, r.connection_type, or_unknown(r.active_interface), or_unknown(r.wifi_band),
      or_unknown(r.link_rate_mbps), or_unknown(r.signal_dbm), or_unknown(r.signal_quality_percent),
      or_unknown(r.expected_throughput_mbps), r.performance_tier, r.bottleneck_severity, bottleneck);
}

}  // namespace corvanta::network
