// What `iw dev IF link` and `iw dev IF info` print about a Wi-Fi connection, read
// into facts. Only the lines named here are read; anything else is ignored, and a
// field whose line is missing or does not parse stays empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::network {

struct WifiLinkFacts {
  bool connected = false;                         // the link output starts "Connected to "
  std::optional<std::string> channel;             // "channel N" of the info output
  std::optional<std::uint32_t> frequency_mhz;     // of the channel line, else "freq:" of the link
  std::optional<std::uint32_t> channel_width_mhz; // "width: W MHz"
  std::optional<std::uint32_t> link_rate_mbps;    // "rx bitrate", else "tx bitrate", whole Mbit/s
  std::optional<std::string> phy_mode;            // 802.11be/ax/ac/n from the bitrate's MCS kind
  std::optional<std::int32_t> signal_dbm;         // "signal: -52 dBm"
};

WifiLinkFacts parse_iw_output(std::string_view link_output, std::string_view info_output);

// The whole Mbit/s of the link output's "tx bitrate" line, or nothing.
std::optional<std::uint32_t> find_transmit_rate(std::string_view link_output);

// "2.4GHz", "5GHz", "6GHz" or "unknown" by the frequency; without one, by the
// channel number (nothing when the channel does not parse).
std::optional<std::string> wifi_band(std::optional<std::uint32_t> frequency_mhz,
                                     const std::optional<std::string>& channel);

// 2 x (dBm + 100) within 0 to 100: 0 at -100 dBm, 100 at -50 dBm.
std::uint32_t signal_quality_percent(std::int32_t signal_dbm);

// An unsigned 32-bit decimal: an optional "+", then digits only, without overflow.
std::optional<std::uint32_t> parse_unsigned_decimal(std::string_view text);

}  // namespace corvanta::network
