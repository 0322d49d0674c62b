/*
 * Checks the two text helpers that turn manifest input into a storable file name and a canonical
 * SHA-256 string. A table of input and expected name pairs runs through one parameterized test,
 * while names near the length bound are built in a separate test because they depend on
 * kMaxResourceFileNameBytes. Rejected names come back as a usable default, whereas a rejected hash
 * comes back as nullopt.
 */
#include "native_receiver/uploads/manifest_names.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::native_receiver::uploads {
namespace {

using ::testing::Optional;

struct NameCase {
  // Held as std::string rather than a C string so that a case can carry an embedded NUL.
  std::string input;
  std::string name;
};

class SanitizeFilenameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeFilenameTest, Name) {
  EXPECT_EQ(sanitize_resource_filename(GetParam().input), GetParam().name) << GetParam().input;
}

// Both slash styles separate components on every platform, and a UNC server and share count as
// root, so "//server/share" has no file name left. Trailing separators and "." steps are skipped,
// but a final ".." gives the default instead of the parent's name. Replacement is per character:
// the four-byte emoji becomes a single "_".
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeFilenameTest,
    ::testing::Values(
        NameCase{"IMG_0001.HEIC", "IMG_0001.HEIC"}, NameCase{"../../etc/passwd", "passwd"},
        NameCase{"..\\..\\Windows\\win.ini", "win.ini"},
        NameCase{"dir/sub\\mixed.jpg", "mixed.jpg"},
        NameCase{"C:\\Users\\me\\photo.png", "photo.png"}, NameCase{"C:photo.png", "photo.png"},
        NameCase{"\\\\server\\share\\clip.mov", "clip.mov"},
        NameCase{"//server/share", "resource.bin"}, NameCase{"\\\\?\\C:\\dir\\x.jpg", "x.jpg"},
        NameCase{"\\\\?\\UNC\\server\\share\\y.jpg", "y.jpg"},
        NameCase{"\\\\.\\COM1", "resource.bin"}, NameCase{"photo.jpg/", "photo.jpg"},
        NameCase{"photo.jpg/./", "photo.jpg"}, NameCase{"what?.jpg", "what_.jpg"},
        NameCase{" my photo - copy_1.jpg ", "my photo - copy_1.jpg"},
        NameCase{"caf\xC3\xA9 \xF0\x9F\x98\x80.jpg", "caf_ _.jpg"},
        NameCase{"tab\there\x01:*<>|\".jpg", "tab_here_______.jpg"},
        NameCase{std::string("nul\0byte.jpg", 12), "nul_byte.jpg"}, NameCase{"..", "resource.bin"},
        NameCase{"a/..", "resource.bin"}, NameCase{".", "resource.bin"},
        NameCase{"", "resource.bin"}, NameCase{"///", "resource.bin"},
        NameCase{"   ", "resource.bin"}, NameCase{"...", "..."}, NameCase{".hidden", ".hidden"},
        // A component that only trims to a parent or current step is not one.
        NameCase{" .. ", "resource.bin"}, NameCase{"dir/ . ", "resource.bin"}));

TEST(SanitizeFilenameTest, LongNamesFitOneComponentAndKeepTheirExtension) {
  std::string long_stem(400, 'a');
  std::string cut = sanitize_resource_filename(long_stem + ".HEIC");
  EXPECT_EQ(cut.size(), kMaxResourceFileNameBytes);
  // The stem gives way, not the extension: ".HEIC" takes 5 bytes of the bound.
  EXPECT_EQ(cut, std::string(kMaxResourceFileNameBytes - 5, 'a') + ".HEIC");

  std::string no_extension = sanitize_resource_filename(std::string(300, 'b'));
  EXPECT_EQ(no_extension, std::string(kMaxResourceFileNameBytes, 'b'));

  // Non-ASCII characters become one "_" each, so the bound holds in bytes.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xE2\x82\xAC";
  EXPECT_EQ(sanitize_resource_filename(wide), std::string(kMaxResourceFileNameBytes, '_'));

  // A cut that leaves only "." and blanks falls back to the default.
  EXPECT_EQ(sanitize_resource_filename("." + std::string(250, ' ') + "x"), "resource.bin");
  // Room stays for the longest suffix that filing may add ("-file-" + 32 hex digits).
  EXPECT_LE(kMaxResourceFileNameBytes + 38, 255u);
}

TEST(NormalizeSha256TextTest, TrimsLowersAndChecksDigits) {
  std::string upper(64, 'A');
  EXPECT_THAT(normalize_sha256_text(" \t" + upper + "\n"), Optional(std::string(64, 'a')));
  EXPECT_THAT(normalize_sha256_text(std::string(32, '0') + std::string(32, 'f')),
              Optional(std::string(32, '0') + std::string(32, 'f')));
  EXPECT_EQ(normalize_sha256_text(std::string(63, 'a')), std::nullopt);
  EXPECT_EQ(normalize_sha256_text(std::string(65, 'a')), std::nullopt);
  EXPECT_EQ(normalize_sha256_text(std::string(63, 'a') + "g"), std::nullopt);
  // This has the right length, 31 + 1 + 32 = 64, so only the inner blank can reject it: trimming
  // stops at the ends.
  EXPECT_EQ(normalize_sha256_text(std::string(31, 'a') + " " + std::string(32, 'a')), std::nullopt);
  EXPECT_EQ(normalize_sha256_text(""), std::nullopt);
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
