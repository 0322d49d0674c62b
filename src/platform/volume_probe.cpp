/*
 * Gathers the facts about one folder from the kernel and libblkid and passes them to the code that
 * decides the volume's identity. The folder's device number and canonical path pick its mount from
 * the mount table, and the mount's source then leads to a UUID, first through the by-uuid links
 * and then through the superblock. Failing to read the folder, the mount table or the fsid ends
 * the probe with an error. A UUID that cannot be found does not: the identity then comes from the
 * mount's facts.
 */
#include "platform/volume_probe.h"

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/volume_identity.h"

namespace corvanta::platform {
namespace {

constexpr const char* kMountInfoPath = "/proc/self/mountinfo";
constexpr const char* kUuidLinkFolder = "/dev/disk/by-uuid";

// Splits the packed number into the pair that mountinfo prints, so that the two can be compared.
DeviceNumber device_number(dev_t dev) { return DeviceNumber{::major(dev), ::minor(dev)}; }

std::expected<std::string, IoError> read_text_file(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(io_error_from_errno(errno));
  std::string text;
  std::array<char, 16 * 1024> buffer;
  // Files under /proc report no useful size, so the text is read until read() returns 0. An
  // interrupted read is tried again.
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (n == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// The by-uuid links that lead to block devices; an absent folder lists none.
std::vector<UuidLink> list_uuid_links() {
  std::vector<UuidLink> links;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(kUuidLinkFolder), &::closedir);
  if (!dir) return links;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    std::string link = std::string(kUuidLinkFolder) + "/" + name;
    // stat follows the link to the device node itself; dangling links fail here and are passed
    // over.
    if (::stat(link.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) continue;
    // st_rdev is the device the node stands for, while st_dev would be the file system that holds
    // the node.
    links.push_back(UuidLink{std::move(name), device_number(info.st_rdev)});
  }
  return links;
}

// The superblock's UUID; needs read access to the device, so mostly root's.
std::optional<std::string> probe_uuid(const std::string& device) {
  std::unique_ptr<std::remove_pointer_t<blkid_probe>, void (*)(blkid_probe)> probe(
      ::blkid_new_probe_from_filename(device.c_str()), &::blkid_free_probe);
  if (!probe) return std::nullopt;
  ::blkid_probe_enable_superblocks(probe.get(), 1);
  ::blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  // Anything but 0 means that no single clear result was found, or that the probe failed.
  if (::blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
  const char* value = nullptr;
  std::size_t length = 0;
  // `value` points into memory of the probe, so the text is copied before the probe is freed on
  // return.
  if (::blkid_probe_lookup_value(probe.get(), "UUID", &value, &length) != 0 || value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);  // NUL-terminated; length counts the NUL
}

// The UUID of a mount whose source is a block device.
std::optional<std::string> block_device_uuid(const std::string& source) {
  // Sources such as "tmpfs" or "host:/share" are not paths and have no block device to ask.
  if (source.empty() || source.front() != '/') return std::nullopt;
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return std::nullopt;
  std::vector<UuidLink> links = list_uuid_links();
  // The links come first because they need no read access to the device.
  if (auto uuid = uuid_for_device(links, device_number(info.st_rdev))) return uuid;
  return probe_uuid(source);
}

}  // namespace

std::expected<VolumeIdentity, IoError> probe_volume_identity(const std::filesystem::path& path) {
  struct stat folder {};
  // stat follows symbolic links, so st_dev belongs to the same folder that the canonical path
  // names.
  if (::stat(path.c_str(), &folder) != 0) return std::unexpected(io_error_from_errno(errno));
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(io_error_from_errno(ec.value()));
  auto mountinfo = read_text_file(kMountInfoPath);
  if (!mountinfo) return std::unexpected(mountinfo.error());
  std::vector<MountEntry> entries = parse_mountinfo(*mountinfo);
  std::optional<MountEntry> mount = choose_mount(entries, device_number(folder.st_dev), canonical.native());
  if (!mount) {
    return std::unexpected(io_error_custom(IoErrorKind::NotFound, "no mount holds the folder"));
  }
  struct statfs fs {};
  if (::statfs(canonical.c_str(), &fs) != 0) return std::unexpected(io_error_from_errno(errno));
  // The casts keep the bits of the signed halves, so a negative one still prints as eight hex
  // digits.
  FileSystemId fsid{static_cast<std::uint32_t>(fs.f_fsid.__val[0]), static_cast<std::uint32_t>(fs.f_fsid.__val[1])};
  return choose_volume_identity(*mount, block_device_uuid(mount->source), fsid);
}

}  // namespace corvanta::platform
