/*
 * Reads the text printed by iw into optional facts, and maps frequency, channel and signal to a
 * band and a percentage. The link output decides first whether there is a connection; then the
 * info output's channel line is read, and the link output supplies the frequency if still missing,
 * the rate and the signal. Lines are views into the caller's text, found by prefix or key. Numbers
 * pass through one strict decimal parser, so malformed text leaves a field empty.
 */
#include "network/wifi_link_facts.h"

#include <algorithm>
#include <charconv>
#include <vector>


namespace corvanta::network {
namespace {

// Removes carriage returns too, so lines ending in CR LF compare equal to plain ones. The result
// points into the caller's text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The views are valid only while the text lives. Empty text gives no lines, a final line feed adds
// no extra one, and blank lines in between are kept as empty views.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(trim(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The value of the first "key: value" line with a non-empty value.
std::optional<std::string_view> value_of(std::string_view output, std::string_view key) {
  for (std::string_view line : lines_of(output)) {
    const std::size_t colon = line.find(':');
    // The whole text before the first colon must equal the key, so a value may contain colons
    // itself.
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) continue;
    const std::string_view value = trim(line.substr(colon + 1));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

// "866.7 MBit/s ..." or "5180.0" gives the whole number before the fraction.
std::optional<std::uint32_t> whole_number(std::string_view text) {
  // The fraction is cut off, not rounded: 866.7 gives 866. Text that starts with a space would
  // give nothing, so callers pass it trimmed.
  const std::size_t end = text.find_first_of(". ");
  return parse_unsigned_decimal(trim(text.substr(0, end)));
}

// Whole tokens are compared, so "VHT-MCS" is not taken for "MCS". A plain "MCS" is only
// remembered, which lets a more specific token later in the line win. For "866.7 MBit/s VHT-MCS 9"
// the result is "802.11ac".
std::optional<std::string> mcs_kind(std::string_view bitrate) {
  std::optional<std::string> mode;
  std::size_t pos = 0;
  while (pos < bitrate.size()) {
    const std::size_t end = std::min(bitrate.find(' ', pos), bitrate.size());
    const std::string_view token = bitrate.substr(pos, end - pos);
    if (token == "EHT-MCS") return "802.11be";
    if (token == "HE-MCS") return "802.11ax";
    if (token == "VHT-MCS") return "802.11ac";
    if (token == "MCS") mode = "802.11n";
    pos = end + 1;
  }
  return mode;
}

// "channel 36 (5180 MHz), width: 80 MHz, center1: 5210 MHz"
void read_channel_line(std::string_view info_output, WifiLinkFacts& facts) {
  for (std::string_view line : lines_of(info_output)) {
    if (!line.starts_with("channel ")) continue;
    // Skips the 8 characters of "channel ". The sample line above then yields channel "36",
    // frequency 5180 and width 80.
    std::string_view rest = line.substr(8);
    const std::size_t space = rest.find_first_of(" ,");
    const std::string_view number = rest.substr(0, space);
    if (number.empty()) continue;
    facts.channel = std::string(number);
    if (const std::size_t open = rest.find('('); open != std::string_view::npos) {
      facts.frequency_mhz = whole_number(rest.substr(open + 1));
    }
    if (const std::size_t width = rest.find("width:"); width != std::string_view::npos) {
      facts.channel_width_mhz = whole_number(trim(rest.substr(width + 6)));
    }
    // Only the first channel line that has a number is used.
    return;
  }
}

}  // namespace

std::optional<std::uint32_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Checking for digits first rejects a second sign, spaces and units. The leading plus had to go
  // because from_chars does not accept one.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow ends here: 4294967295 is accepted, 4294967296 gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> find_transmit_rate(std::string_view link_output) {
  const auto value = value_of(link_output, "tx bitrate");
  return value ? whole_number(*value) : std::nullopt;
}

WifiLinkFacts parse_iw_output(std::string_view link_output, std::string_view info_output) {
  WifiLinkFacts facts;
  const std::vector<std::string_view> lines = lines_of(link_output);
  // Compared as the whole state: "Not connected." is no connection.
  facts.connected = !lines.empty() && lines.front().starts_with("Connected to ");
  // Without a connection every other fact stays empty, even if the info output names a channel.
  if (!facts.connected) return facts;

  read_channel_line(info_output, facts);
  if (!facts.frequency_mhz) {
    if (const auto freq = value_of(link_output, "freq")) facts.frequency_mhz = whole_number(*freq);
  }
  const auto rx = value_of(link_output, "rx bitrate");
  // The receive line wins as soon as it has a value, even one that does not parse. Rate and mode
  // therefore come from the same line.
  const auto bitrate = rx ? rx : value_of(link_output, "tx bitrate");
  if (bitrate) {
    facts.link_rate_mbps = whole_number(*bitrate);
    facts.phy_mode = mcs_kind(*bitrate);
  }
  if (const auto signal = value_of(link_output, "signal")) {
    // "-52 dBm" (some drivers add per-chain values in brackets after it)
    std::string_view number = signal->substr(0, signal->find(' '));
    const bool negative = number.starts_with('-');
    if (negative) number.remove_prefix(1);
    // The sign was split off because the parser takes only unsigned numbers. The limit also keeps
    // the cast to a signed value in range.
    if (const auto magnitude = parse_unsigned_decimal(number); magnitude && *magnitude <= 1000) {
      facts.signal_dbm = negative ? -static_cast<std::int32_t>(*magnitude) : static_cast<std::int32_t>(*magnitude);
    }
  }
  return facts;
}

std::optional<std::string> wifi_band(std::optional<std::uint32_t> frequency_mhz,
                                     const std::optional<std::string>& channel) {
  // A known frequency decides alone: outside the three ranges the answer is "unknown", and the
  // channel is not tried.
  if (frequency_mhz) {
    const std::uint32_t f = *frequency_mhz;
    if (f >= 2400 && f <= 2500) return "2.4GHz";
    if (f >= 5150 && f <= 5895) return "5GHz";
    if (f >= 5925 && f <= 7125) return "6GHz";
    return "unknown";
  }
  if (!channel) return std::nullopt;
  const auto number = parse_unsigned_decimal(trim(*channel));
  if (!number) return std::nullopt;
  if (*number >= 1 && *number <= 14) return "2.4GHz";
  if (*number >= 32 && *number <= 177) return "5GHz";
  if (*number >= 1000 && *number <= 2333) return "6GHz";
  return "unknown";
}

std::uint32_t signal_quality_percent(std::int32_t signal_dbm) {
  // The 64-bit sum cannot overflow for any 32-bit input. -30 dBm gives 140 and is clamped to 100;
  // -120 dBm gives -40 and becomes 0, before the unsigned cast could wrap it.
  const std::int64_t quality = 2 * (static_cast<std::int64_t>(signal_dbm) + 100);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(quality, 0, 100));
}

}  // namespace corvanta::network
