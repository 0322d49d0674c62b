// Which file system holds a folder, and the 16 bytes that name it, decided from
// facts alone: the text of /proc/self/mountinfo, the folder's device number and
// canonical path, the /dev/disk/by-uuid links, a probed UUID and statfs's f_fsid.
// volume_probe.cpp gathers those facts; nothing here makes a system call.
//
// The identity is the file system's UUID where it has one (8-4-4-4-12 text gives
// its bytes, any other UUID text a digest of it), else a digest of its type, mount
// source and fsid. The device number alone never names a volume: the same drive in
// another port gets another one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace corvanta::platform {

struct DeviceNumber {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool operator==(const DeviceNumber&) const = default;
};

// One line of /proc/self/mountinfo; texts unescaped ("\040" is a blank).
struct MountEntry {
  DeviceNumber device;
  std::string root;         // the folder of the file system mounted here
  std::string mount_point;  // absolute
  std::string fs_type;
  std::string source;
  bool operator==(const MountEntry&) const = default;
};

// A /dev/disk/by-uuid entry: its name and the st_rdev of the device it leads to.
struct UuidLink {
  std::string uuid;
  DeviceNumber target;
};

// statfs(2)'s f_fsid.
using FileSystemId = std::array<std::uint32_t, 2>;

// Undoes the octal escapes of mountinfo fields ("\040", "\011", "\012", "\134").
std::string unescape_mountinfo_field(std::string_view field);

// Every well-formed line; malformed ones are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mount of a folder: among the entries with the folder's device, the one whose
// mount point is the longest component prefix of its canonical path (bind mounts
// and btrfs subvolumes list one file system several times); when no entry has that
// device (a nested btrfs subvolume never mounted by itself), the longest component
// prefix among all entries.
std::optional<MountEntry> choose_mount(std::span<const MountEntry> entries, DeviceNumber folder_device,
                                       std::string_view canonical_path);

// The UUID of the link whose target is `device`.
std::optional<std::string> uuid_for_device(std::span<const UuidLink> links, DeviceNumber device);

// The identity of a mount given the UUID read for its block device (nothing when
// it has none or it could not be read) and its fsid.
VolumeIdentity choose_volume_identity(const MountEntry& mount, const std::optional<std::string>& uuid,
                                      FileSystemId fsid);

// The 16 bytes of 8-4-4-4-12 UUID text, in text order; nothing for another form.
std::optional<VolumeIdentity> parse_uuid_text(std::string_view text);

}  // namespace corvanta::platform
