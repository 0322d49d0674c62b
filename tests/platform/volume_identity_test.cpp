/*
 * Checks how a folder's volume gets a 16-byte identity: find its mount in mountinfo text, look for
 * a UUID of the mount's source device, and otherwise fall back to a digest of mount facts. The
 * table test chains the separate steps through decide on made-up data, with expected digests
 * computed here by OpenSSL. The live tests ask the real system through posix_env, the last one
 * with temporary mounts in a private namespace, and skip where the machine does not allow that.
 */
#include "platform/volume_identity.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/sha.h>

#include "platform/env.h"
#include "platform/volume_identity_labels.h"
#include "support/expected_matchers.h"
#include "support/mount_namespace.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::platform {
namespace {

VolumeIdentity first16_of_sha256(const std::string& input) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // The length is passed explicitly because the inputs contain NUL bytes.
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  VolumeIdentity identity{};
  std::copy_n(digest.begin(), 16, identity.begin());
  return identity;
}

VolumeIdentity uuid_bytes(std::string_view text) {
  auto bytes = parse_uuid_text(text);
  // The ASSERT macros return without a value and cannot be used in this function, so a bad text is
  // reported and all zeros are returned.
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(VolumeIdentity{});
}

VolumeIdentity text_digest(std::string_view upper_text) {
  // Passing the NUL as an argument writes a real byte, which separates the label from the text.
  // The text must already be in upper case, as nothing here converts it.
  return first16_of_sha256(fmt::format("{}{}{}", kVolumeUuidTextLabel, '\0', upper_text));
}

VolumeIdentity facts_digest(std::string_view type, std::string_view source, FileSystemId fsid) {
  // The NUL bytes keep neighbouring fields apart, so moving a letter from the type to the source
  // changes the digest. The two id numbers have a fixed width and need no separator: {9, 10}
  // becomes 000000090000000a.
  return first16_of_sha256(fmt::format("{}{}{}{}{}{}{:08x}{:08x}", kVolumeMountFactsLabel, '\0', type, '\0',
                                       source, '\0', fsid[0], fsid[1]));
}

std::string hex(const VolumeIdentity& identity) {
  std::string out;
  // Two digits per byte keep leading zeros, so 0x0f does not shrink to "f".
  for (std::uint8_t b : identity) out += fmt::format("{:02x}", b);
  return out;
}

// Table rows append their own mount to these lines. The root mount contains every absolute path,
// so a row passes only if the closer mount wins over it.
constexpr std::string_view kSystemMounts =
    "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
    "28 32 0:9 / /dev rw,relatime - devtmpfs devtmpfs rw,size=1k\n"
    "32 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n";

struct IdentityCase {
  std::string name;
  std::string mountinfo;
  // This can be a number that no mountinfo line has, as in the nested btrfs row with 0:58.
  DeviceNumber folder_device;
  std::string canonical_path;
  std::optional<DeviceNumber> source_device;  // st_rdev of the chosen mount's source
  std::vector<UuidLink> links;
  // Used only if no link names the source device.
  std::optional<std::string> probed_uuid;
  FileSystemId fsid;
  std::string expected_mount_point;
  VolumeIdentity expected;
};

// The posix probe's steps, on facts given by the row.
VolumeIdentity decide(const IdentityCase& row, std::string* mount_point) {
  std::vector<MountEntry> entries = parse_mountinfo(row.mountinfo);
  // Both the device number and the path go in, since neither settles each row alone: two btrfs
  // mounts share 0:31, and 0:58 matches no line.
  std::optional<MountEntry> mount = choose_mount(entries, row.folder_device, row.canonical_path);
  if (!mount) {
    *mount_point = "(none)";
    return {};
  }
  *mount_point = mount->mount_point;
  std::optional<std::string> uuid;
  // tmpfs and NFS rows have no source device, so no UUID is looked for and their identity comes
  // from the mount facts.
  if (row.source_device) {
    uuid = uuid_for_device(row.links, *row.source_device);
    if (!uuid) uuid = row.probed_uuid;
  }
  // A text in UUID form gives its own 16 bytes, another text such as a FAT serial gives a digest
  // of its upper-case form, and no text gives the digest of type, source and file system id.
  return choose_volume_identity(*mount, uuid, row.fsid);
}

TEST(VolumeIdentityTest, FixtureTable) {
  const std::string base(kSystemMounts);
  const std::string btrfs =
      "30 1 0:31 /@ / rw,relatime shared:1 - btrfs /dev/nvme0n1p2 rw,subvol=/@\n"
      "31 30 0:31 /@home /home rw,relatime shared:2 - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n";
  // The link carries the partition's number 259:2, not the 0:31 that mountinfo shows for btrfs, so
  // the lookup has to go by the source device.
  const std::vector<UuidLink> btrfs_links = {{"6b9e2c1a-77d0-4a3e-9c61-0f2d5e8a4b13", {259, 2}}};
  // In the first row the link for 8:2 comes first and must be passed over for the one with 8:17.
  // In the last row no line has 0:99, so the path decides: "/media/ann/My" begins the same text as
  // "/media/ann/My Disk/Backups" but is not a parent folder of it. The right mount matches only
  // after \040 has been turned into a blank.
  const std::vector<IdentityCase> cases = {
      {"ext4 on a partition",
       base + "45 32 8:17 / /mnt/data rw,relatime shared:9 - ext4 /dev/sdb1 rw\n",
       {8, 17}, "/mnt/data/photos", DeviceNumber{8, 17},
       {{"1b4e28ba-2fa1-11d2-883f-0016d3cca427", {8, 2}}, {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", {8, 17}}},
       std::nullopt, {1, 2}, "/mnt/data", uuid_bytes("3f2504e0-4f89-11d3-9a0c-0305e82c3301")},
      {"btrfs subvolume mounted by itself", btrfs, {0, 31}, "/home/ann/Pictures", DeviceNumber{259, 2},
       btrfs_links, std::nullopt, {3, 4}, "/home", uuid_bytes("6b9e2c1a-77d0-4a3e-9c61-0f2d5e8a4b13")},
      {"nested btrfs subvolume that mountinfo does not list", btrfs, {0, 58}, "/home/ann/snapshots/a",
       DeviceNumber{259, 2}, btrfs_links, std::nullopt, {3, 4}, "/home",
       uuid_bytes("6b9e2c1a-77d0-4a3e-9c61-0f2d5e8a4b13")},
      {"file system under /dev/mapper", "32 1 254:0 / / rw,relatime - ext4 /dev/mapper/vg-root rw\n",
       {254, 0}, "/srv/backup", DeviceNumber{254, 0}, {{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", {254, 0}}},
       std::nullopt, {5, 6}, "/", uuid_bytes("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")},
      {"FAT serial from its link", base + "50 32 8:33 / /media/ann/CAMERA rw,nosuid - vfat /dev/sdc1 rw\n",
       {8, 33}, "/media/ann/CAMERA/DCIM", DeviceNumber{8, 33}, {{"ABCD-1234", {8, 33}}}, std::nullopt, {7, 8},
       "/media/ann/CAMERA", text_digest("ABCD-1234")},
      {"FAT serial probed in lower case reads as the same volume",
       base + "50 32 8:33 / /media/ann/CAMERA rw,nosuid - vfat /dev/sdc1 rw\n", {8, 33}, "/media/ann/CAMERA",
       DeviceNumber{8, 33}, {}, "abcd-1234", {7, 8}, "/media/ann/CAMERA", text_digest("ABCD-1234")},
      {"tmpfs", base + "60 32 0:45 / /run/user/1000 rw,nosuid - tmpfs tmpfs rw,size=100k\n", {0, 45},
       "/run/user/1000/space", std::nullopt, {}, std::nullopt, {0x23d0f5f0, 0x5923a31f}, "/run/user/1000",
       facts_digest("tmpfs", "tmpfs", {0x23d0f5f0, 0x5923a31f})},
      {"NFS", base + "70 32 0:50 / /mnt/nas rw,relatime - nfs4 nas.local:/export/photos rw,vers=4.2\n",
       {0, 50}, "/mnt/nas/ann", std::nullopt, {}, std::nullopt, {9, 10}, "/mnt/nas",
       facts_digest("nfs4", "nas.local:/export/photos", {9, 10})},
      {"block device whose UUID cannot be read",
       base + "45 32 8:17 / /mnt/data rw,relatime - ext4 /dev/sdb1 rw\n", {8, 17}, "/mnt/data",
       DeviceNumber{8, 17}, {}, std::nullopt, {11, 12}, "/mnt/data", facts_digest("ext4", "/dev/sdb1", {11, 12})},
      {"mount point with a blank, beside one that is only a name prefix",
       base + "80 32 8:49 / /media/ann/My\\040Disk rw - ext4 /dev/sdd1 rw\n"
              "81 32 8:65 / /media/ann/My rw - ext4 /dev/sde1 rw\n",
       {0, 99}, "/media/ann/My Disk/Backups", DeviceNumber{8, 49},
       {{"a1b2c3d4-0000-4000-8000-00000000e5e5", {8, 49}}, {"ffffffff-0000-4000-8000-000000000000", {8, 65}}},
       std::nullopt, {13, 14}, "/media/ann/My Disk", uuid_bytes("a1b2c3d4-0000-4000-8000-00000000e5e5")},
  };
  for (const IdentityCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::string mount_point;
    VolumeIdentity identity = decide(row, &mount_point);
    EXPECT_EQ(mount_point, row.expected_mount_point);
    // Comparing as hex makes a failure show readable digits instead of raw bytes.
    EXPECT_EQ(hex(identity), hex(row.expected));
  }
}

TEST(VolumeIdentityTest, UuidTextAndMountinfoFields) {
  EXPECT_EQ(hex(uuid_bytes("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  // The rejected texts are a short serial, a UUID without hyphens, one ending in the non-hex digit
  // "g", one with its last hyphen a place too late, and 16 bare digits.
  for (std::string_view text : {"ABCD-1234", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg",
                                "0f1e2d3c-4b5a-6978-8796a-5b4c3d2e1f0", "66E2AC1FE2ABEF3D"}) {
    EXPECT_FALSE(parse_uuid_text(text).has_value()) << text;
  }
  // Escapes are a backslash and three octal digits: 040 is 32, a blank, and 134 is 92, the
  // backslash itself. The final \04 has only two digits and is kept as written.
  EXPECT_EQ(unescape_mountinfo_field("/a\\040b\\011c\\012d\\134e\\04"), "/a b\tc\nd\\e\\04");
  // Optional fields of any number before the separator; a short line is skipped.
  auto entries = parse_mountinfo("1 2 3:4 / /x rw shared:1 master:2 - ext4 /dev/x rw\n5 6 7:8 / /y\n");
  // A wrong count must end the test here, because the next check reads the first entry.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (MountEntry{{3, 4}, "/", "/x", "ext4", "/dev/x"}));
}

TEST(VolumeIdentityLiveTest, FoldersOnOneFileSystemShareAnIdentity) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "a" / "deep");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_directory_symlink(dir / "b", dir / "link");
  auto a = posix_env().volume_identity(dir / "a" / "deep");
  // The checks below dereference this result, so the test cannot go on without it.
  ASSERT_OK(a);
  EXPECT_THAT(posix_env().volume_identity(dir / "b"), IsOkAndHolds(*a));
  // The link lives in the same temporary directory as its target, so both must report one file
  // system.
  EXPECT_THAT(posix_env().volume_identity(dir / "link"), IsOkAndHolds(*a));
  EXPECT_THAT(posix_env().volume_identity(dir / "a" / "deep"), IsOkAndHolds(*a));
  // Error 2 is ENOENT: a missing folder gives an error, not the identity of its parent.
  EXPECT_THAT(posix_env().volume_identity(dir / "missing"), IsErrorWith(::testing::HasSubstr("os error 2")));
}

TEST(VolumeIdentityLiveTest, LoopMountedExt4GivesItsUuidAndTmpfsAnotherIdentity) {
  // The UUID is handed to mkfs.ext4, so the identity read back at the end is known in advance.
  constexpr std::string_view kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  testing::TempDir dir;
  const std::filesystem::path image = dir / "ext4.img";
  std::filesystem::create_directories(dir / "ext4");
  std::filesystem::create_directories(dir / "tmpfs");
  // truncate makes a sparse 8 MiB file, and -F lets mkfs.ext4 work on it though it is not a block
  // device.
  if (!testing::run_ok(fmt::format("truncate -s 8M '{}' && mkfs.ext4 -q -F -U {} '{}' >/dev/null 2>&1",
                                   image.native(), kUuid, image.native()))) {
    GTEST_SKIP() << "mkfs.ext4 is not available";
  }
  // The lambda returns a string, so it cannot use GTEST_SKIP or ASSERT. It reports its findings as
  // text, and the checks after it turn that into a skip, a failure or a pass.
  auto report = testing::run_in_private_mount_namespace([&]() -> std::string {
    // Read before anything is mounted, as the value that the tmpfs identity must differ from.
    auto parent = posix_env().volume_identity(dir.path());
    if (!parent) return "error: parent " + parent.error().message;
    if (!testing::run_ok(fmt::format("mount -t tmpfs -o size=1m corvanta-test '{}'", (dir / "tmpfs").native()))) {
      return "skip: tmpfs cannot be mounted";
    }
    auto tmpfs = posix_env().volume_identity(dir / "tmpfs");
    std::string tmpfs_text = !tmpfs ? "error " + tmpfs.error().message : (*tmpfs == *parent ? "same" : "other");
    (void)testing::run_ok(fmt::format("umount '{}'", (dir / "tmpfs").native()));
    // Without loop devices the tmpfs finding is still returned, so that half of the test is not
    // lost.
    if (!testing::run_ok(fmt::format("mount -o loop '{}' '{}' 2>/dev/null", image.native(), (dir / "ext4").native()))) {
      return "tmpfs=" + tmpfs_text + " ext4=skip";
    }
    // Created after the mount, this folder lies inside the ext4 image, and the identity is asked
    // for below the mount point.
    std::filesystem::create_directories(dir / "ext4" / "space");
    auto ext4 = posix_env().volume_identity(dir / "ext4" / "space");
    (void)testing::run_ok(fmt::format("umount '{}'", (dir / "ext4").native()));
    return "tmpfs=" + tmpfs_text + " ext4=" + (ext4 ? hex(*ext4) : "error " + ext4.error().message);
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  // Only a "skip:" report ends the test quietly; an "error:" report goes on and fails the prefix
  // check below.
  if (report->starts_with("skip:")) GTEST_SKIP() << *report;
  EXPECT_THAT(*report, ::testing::StartsWith("tmpfs=other "));
  // This skip comes after the tmpfs check, so a machine without loop devices can still fail on
  // tmpfs.
  if (report->ends_with("ext4=skip")) GTEST_SKIP() << "no loop devices here";
  EXPECT_THAT(*report, ::testing::EndsWith("ext4=0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
}

}  // namespace
}  // namespace corvanta::platform
