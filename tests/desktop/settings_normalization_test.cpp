/*
 * Runs desktop settings and folder paths through the normalization functions and compares whole
 * results with expected values. The fixture holds the clock at one fixed second, so ids and times
 * that normalization makes up can be written out exactly. The main test builds one list of cases,
 * partly as a table and partly from loops and field changes, then compares input and expectation
 * in a single loop. The second test checks the naming and hashing helpers that the generated space
 * records depend on.
 */
#include "desktop/settings_normalization.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/file_hash.h"
#include "platform/env.h"
#include "support/fake_clock.h"

namespace corvanta::desktop {
namespace {

// Must stay the same second as clock_ below, written as decimal text, because filled-in times are
// compared with it.
constexpr std::string_view kNow = "1700000000";

// Recomputes the expected hash from the plain SHA-256 function, keeping 12 of its 64 hex digits,
// so the short hash is not checked against itself.
std::string hash12(std::string_view text) { return native_receiver::state::sha256_hex(text).substr(0, 12); }

// The default times are not blank, so normalization leaves them alone and a case only names times
// when it is about them.
BackupSpace space(std::string id, std::string name, std::string path, std::string created = "1",
                  std::string updated = "2") {
  return BackupSpace{std::move(id), std::move(name), std::move(path), std::nullopt, std::move(created),
                     std::move(updated)};
}

class SettingsNormalizationTest : public ::testing::Test {
 protected:
  // clock_ is declared before scope_ because scope_ is built from it and, as the later member, is
  // destroyed first.
  testing::FakeClockEnv clock_{testing::unix_time(1700000000)};
  platform::ScopedEnv scope_{clock_};
};

TEST_F(SettingsNormalizationTest, Cases) {
  struct Case {
    std::string name;
    DesktopSettings input;
    DesktopSettings expected;  // the fixed values and the archive rule are set below unless a case sets them
  };
  // Fields not passed here keep the defaults of DesktopSettings, on the input side and on the
  // expected side alike.
  auto settings = [](std::string root, bool confirmed, std::vector<BackupSpace> spaces) {
    DesktopSettings s;
    s.backup_root = std::move(root);
    s.backup_root_confirmed = confirmed;
    s.backup_spaces = std::move(spaces);
    return s;
  };
  const platform::VolumeIdentity uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  BackupSpace with_uuid = space("u", "U", "/u");
  with_uuid.volume_uuid = uuid;

  // In the first case two blank paths are dropped, yet the remaining space's id ends in "-3", its
  // place in the input list. Its path is trimmed before hashing, and its blank times are filled
  // from the clock.
  std::vector<Case> cases = {
      {"blank paths are dropped and the position counts them",
       settings("/old", false, {space("", "", ""), space("", "", " \t "), space("", "", " /srv/Photos/ ", "", " ")}),
       settings("/srv/Photos/", true,
                {space("space-" + hash12("/srv/Photos/") + "-3", "Photos", "/srv/Photos/", std::string(kNow),
                       std::string(kNow))})},
      {"ids and names are trimmed, times stay as stored",
       settings("", false, {space(" id-1 ", "\u00a0Family\u3000", "/a", " 17 ", "2024-01-01T00:00:00Z ")}),
       settings("/a", true, {space("id-1", "Family", "/a", " 17 ", "2024-01-01T00:00:00Z ")})},
      {"a blank name becomes the folder's name", settings("", false, {space("x", "   ", "/srv/Family Pics//")}),
       settings("/srv/Family Pics//", true, {space("x", "Family Pics", "/srv/Family Pics//")})},
      {"a confirmed root without spaces becomes the legacy space", settings(" /srv/backup ", true, {}),
       settings("/srv/backup", true,
                {space("legacy-" + hash12("/srv/backup"), "backup", "/srv/backup", std::string(kNow),
                       std::string(kNow))})},
      {"an unconfirmed root stays without spaces", settings(" /srv/backup ", false, {}),
       settings("/srv/backup", false, {})},
      {"a blank confirmed root is unconfirmed", settings("  ", true, {}), settings("", false, {})},
      {"backup_root follows the first space", settings("/elsewhere", false, {space("a", "A", "/first"), with_uuid}),
       settings("/first", true, {space("a", "A", "/first"), with_uuid})},
  };
  {
    Case archive{"archive rules", settings("", false, {}), settings("", false, {})};
    // The rule is matched trimmed and without regard to letter case. Unknown text such as
    // "monthly" and an empty rule both become "yyyy-mm".
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {" FLAT ", "flat"}, {"YYYY-MM", "yyyy-mm"}, {"Yyyy", "yyyy"}, {"monthly", "yyyy-mm"}, {"", "yyyy-mm"}}) {
      archive.name = "archive rule '" + in + "'";
      archive.input.archive_rule = in;
      archive.expected.archive_rule = out;
      cases.push_back(archive);
    }
  }
  {
    Case fixed{"the seven fixed values", settings("", false, {}), settings("", false, {})};
    // The expected side leaves these seven fields alone, so each must come back as its
    // DesktopSettings default whatever was put in.
    fixed.input.keep_receiver_available_from_tray = false;
    fixed.input.show_platform_permission_hints = false;
    fixed.input.transfer_parallelism = 255;
    fixed.input.retry_policy = "aggressive";
    fixed.input.bandwidth_policy = "limited";
    fixed.input.hide_corvanta_metadata = false;
    fixed.input.diagnostics_retention_days = 30;
    // The others are carried as they are.
    fixed.input.launch_at_login = false;
    fixed.input.launch_at_login_configured = true;
    fixed.input.start_receiver_on_open = false;
    fixed.input.warn_before_sleep_interrupts = false;
    fixed.expected.launch_at_login = false;
    fixed.expected.launch_at_login_configured = true;
    fixed.expected.start_receiver_on_open = false;
    fixed.expected.warn_before_sleep_interrupts = false;
    cases.push_back(fixed);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_desktop_settings(c.input), c.expected) << c.name;
  }
}

TEST_F(SettingsNormalizationTest, NamesAndShortHash) {
  // The input is trimmed before hashing, so the spaces and the newline do not change the result.
  EXPECT_EQ(short_sha256_hex("  /srv/backup\n"), hash12("/srv/backup"));
  EXPECT_EQ(short_sha256_hex("/srv/backup").size(), 12u);
  struct Case {
    std::string path;
    std::string name;
  };
  // The name is the last real folder of the trimmed path: a trailing "/" or "/." is passed over.
  // The root, a blank path, a path ending in ".." and bytes that are not UTF-8 all get the fixed
  // name.
  for (const Case& c : std::vector<Case>{{"/", "Corvanta Backup Space"},
                                         {"   ", "Corvanta Backup Space"},
                                         {"/srv/..", "Corvanta Backup Space"},
                                         {"/srv/../", "Corvanta Backup Space"},
                                         {"/media/ann/Disk/", "Disk"},
                                         {" /media/ann/My Disk ", "My Disk"},
                                         {"/srv/photos/.", "photos"},
                                         {"/srv/\xff\xfe", "Corvanta Backup Space"},
                                         {"relative", "relative"}}) {
    EXPECT_EQ(default_backup_space_name(c.path), c.name) << c.path;
  }
  EXPECT_EQ(default_desktop_name(), "Corvanta Desktop");
}

}  // namespace
}  // namespace corvanta::desktop
