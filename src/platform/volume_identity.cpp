/*
 * Turns mount-table text, a device number, a path and an optional UUID into the 16 bytes that name
 * a volume, and keeps no state between calls. Data runs from parse_mountinfo through choose_mount
 * to choose_volume_identity, and uuid_for_device can supply the UUID in between. Malformed text
 * yields nothing or a skipped line, not an error. The bytes fed to the digests are a format in
 * themselves: another order, separator, letter case or hex width would give the same volume a
 * different name.
 */
#include "platform/volume_identity.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "platform/volume_identity_labels.h"

namespace corvanta::platform {
namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The whole text must be one decimal number: "8x", "-1", an empty text and "4294967296", which
// overflows 32 bits, all give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "8:1" gives {8, 1}. "8:1:2" gives nothing, because the part after the first colon, "1:2", is not
// a number.
std::optional<DeviceNumber> parse_device(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto major = parse_u32(text.substr(0, colon));
  auto minor = parse_u32(text.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  return DeviceNumber{*major, *minor};
}

// Runs of blanks count as one separator, so no field is empty. The fields are views into `line`
// and last only as long as its text.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// "/" prefixes everything; "/mnt/a" prefixes "/mnt/a" and "/mnt/a/b", not "/mnt/ab".
bool is_component_prefix(std::string_view prefix, std::string_view path) {
  // The root needs its own case: under the rule below, "/mnt" would need a second slash right
  // after the first.
  if (prefix == "/") return !path.empty() && path.front() == '/';
  if (!path.starts_with(prefix)) return false;
  // When the sizes differ the path is the longer one, so the index stays inside it.
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// Keeps the first 16 of SHA-256's 32 bytes.
VolumeIdentity digest16(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  VolumeIdentity identity{};
  std::copy_n(digest.begin(), identity.size(), identity.begin());
  return identity;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Changes ASCII letters alone, so the result, and the digest made from it, does not depend on the
// locale.
std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

std::string unescape_mountinfo_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits
    // after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline must empty the text here: npos + 1 wraps to 0, and the loop
    // would read that line for ever.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::vector<std::string_view> fields = split_blanks(line);
    // The number of optional fields varies, so the "-" is searched for. Six fields must come
    // before it, and a type and a source after it. Fields are unescaped after the split, so that a
    // blank inside a name does not cut it in two.
    auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || separator - fields.begin() < 6 || fields.end() - separator < 3) continue;
    auto device = parse_device(fields[2]);
    if (!device) continue;
    entries.push_back(MountEntry{*device, unescape_mountinfo_field(fields[3]), unescape_mountinfo_field(fields[4]),
                                 unescape_mountinfo_field(separator[1]), unescape_mountinfo_field(separator[2])});
  }
  return entries;
}

std::optional<MountEntry> choose_mount(std::span<const MountEntry> entries, DeviceNumber folder_device,
                                       std::string_view canonical_path) {
  // Three candidates from one pass, in falling order of preference. For /home/u with "/" on 8:1
  // and "/home" on 8:2, folder device 8:2 picks "/home".
  const MountEntry* best_on_device = nullptr;
  const MountEntry* any_on_device = nullptr;
  const MountEntry* best_prefix = nullptr;
  for (const MountEntry& entry : entries) {
    bool prefix = is_component_prefix(entry.mount_point, canonical_path);
    // Later lines are mounted over earlier ones, so a tie goes to the later line.
    auto longer = [&](const MountEntry* best) {
      return best == nullptr || entry.mount_point.size() >= best->mount_point.size();
    };
    if (entry.device == folder_device) {
      if (any_on_device == nullptr) any_on_device = &entry;
      if (prefix && longer(best_on_device)) best_on_device = &entry;
    }
    if (prefix && longer(best_prefix)) best_prefix = &entry;
  }
  // Every entry of one device describes one file system, whichever is taken.
  if (best_on_device != nullptr) return *best_on_device;
  // Reached when the device is listed but none of its mount points leads to the path.
  if (any_on_device != nullptr) return *any_on_device;
  if (best_prefix != nullptr) return *best_prefix;
  return std::nullopt;
}

std::optional<std::string> uuid_for_device(std::span<const UuidLink> links, DeviceNumber device) {
  for (const UuidLink& link : links) {
    if (link.target == device) return link.uuid;
  }
  return std::nullopt;
}

std::optional<VolumeIdentity> parse_uuid_text(std::string_view text) {
  // 36 characters less four hyphens leave 32 hex digits, exactly 16 bytes. Each group has an even
  // length, so a pair never straddles a hyphen and text[i + 1] stays in range.
  if (text.size() != 36) return std::nullopt;
  VolumeIdentity bytes{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[out++] = static_cast<std::uint8_t>((high << 4) | low);
    i += 2;
  }
  return bytes;
}

VolumeIdentity choose_volume_identity(const MountEntry& mount, const std::optional<std::string>& uuid,
                                      FileSystemId fsid) {
  // An empty UUID counts as none and falls through to the mount facts.
  if (uuid && !uuid->empty()) {
    if (auto bytes = parse_uuid_text(*uuid)) return *bytes;
    std::string input(kVolumeUuidTextLabel);
    // Appended as a character, since the literal "\0" would append nothing. The NUL keeps label
    // and text apart.
    input += '\0';
    input += ascii_upper(*uuid);
    return digest16(input);
  }
  std::string input(kVolumeMountFactsLabel);
  input += '\0';
  input += mount.fs_type;
  input += '\0';
  input += mount.source;
  input += '\0';
  // Fixed width keeps the two halves distinct: {1, 0xab} gives "00000001000000ab".
  input += fmt::format("{:08x}{:08x}", fsid[0], fsid[1]);
  return digest16(input);
}

}  // namespace corvanta::platform
