/*
 * Parses, prints and orders semantic versions. The parser cuts the text from the right, first
 * build metadata, then pre-release, so that the remainder must be three plain numbers. Comparison
 * relies on what the parser has enforced, above all that numeric identifiers have no leading
 * zeros. Two versions that differ only in build metadata compare as equal although their texts
 * differ.
 */
#include "app_updates/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace corvanta::app_updates {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" passes and "01" does not. A number above the 64-bit range is refused by from_chars instead
// of wrapping around.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept: "1..2" gives three parts and an empty text gives one empty part. The
// callers' checks can then refuse doubled, leading or trailing dots, and also a bare "+" or "-"
// with nothing behind it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build goes first because it may itself contain hyphens. "1.2.3-rc-1.4+b-7" leaves
  // "1.2.3-rc-1.4", and the first hyphen then splits off the identifiers "rc-1" and "4". Searching
  // for the hyphen first would misread "1.2.3+b-7" as having a pre-release.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (std::string_view part : split_dots(build)) {
      if (!is_identifier_text(part)) return std::nullopt;
    }
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split_dots(text.substr(dash + 1))) {
      // Leading zeros are refused only in all-digit identifiers: "01" fails while "0a" passes.
      // Build parts have no such rule, so "+001" is accepted.
      if (!is_identifier_text(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) {
        return std::nullopt;
      }
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]);
  auto minor = parse_number(core[1]);
  auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Writes the parts in the order the parser expects, so a parsed version gives back its original
// text.
std::string format_semantic_version(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  for (std::size_t i = 0; i < version.pre_release.size(); ++i) {
    text += (i == 0 ? "-" : ".") + version.pre_release[i];
  }
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of it.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Compares two booleans, with true above false: 1.0.0 against 1.0.0-rc gives true against
    // false, hence greater. Two releases compare as equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    if (x_numeric && y_numeric) {
      // Without leading zeros the longer number is the larger, and equal lengths compare correctly
      // as text: "9" is below "10". This also orders identifiers too large for 64 bits, which the
      // parser allows here.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (x_numeric != y_numeric) {
      // A numeric identifier ranks below one with letters or hyphens, so 1.0.0-1 is below
      // 1.0.0-alpha.
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace corvanta::app_updates
