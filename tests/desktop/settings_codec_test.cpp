#include "desktop/desktop_settings.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/settings_file.h"
#include "desktop_fixture.h"
#include "support/expected_matchers.h"

namespace corvanta::desktop {
namespace {

using ::testing::HasSubstr;

std::filesystem::path golden(std::string_view name) {
  return std::filesystem::path(CORVANTA_DESKTOP_GOLDEN_DIR) / name;
}

DesktopSettings two_spaces() {
  DesktopSettings settings;
  settings.backup_root = "/media/ann/My Disk/Corvanta";
  settings.backup_root_confirmed = true;
  settings.warn_before_sleep_interrupts = false;
  settings.archive_rule = "yyyy";
  settings.backup_spaces = {
      BackupSpace{"space-a", "Photos \"2024\"", "/media/ann/My Disk/Corvanta",
                  platform::VolumeIdentity{15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 165, 180, 195, 210, 225, 240},
                  "1700000000", "1700000000"},
      BackupSpace{"space-b", "Archive", "/srv/archive", std::nullopt, "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
  };
  return settings;
}

// JSON text without the whitespace outside strings.
std::string without_layout(std::string_view text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string && c == '\\') {
      out += c;
      out += text[++i];
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (!in_string && (c == ' ' || c == '\n')) continue;
    out += c;
  }
  return out;
}

using SettingsCodecTest = DesktopFixture;

TEST_F(SettingsCodecTest, WrittenFileEqualsTheGoldenBytesAndReadsBackToThem) {
  const std::string expected = testing::read_file(golden("desktop-settings-two-spaces.json"));
  ASSERT_OK(write_desktop_settings(two_spaces()));
  EXPECT_EQ(testing::read_file(settings_file()), expected);

  auto compact = desktop_settings_to_json(two_spaces());
  ASSERT_OK(compact);
  EXPECT_EQ(*compact, without_layout(expected));
  EXPECT_THAT(*compact, ::testing::StartsWith("{\"backup_root\":\"/media/ann/My Disk/Corvanta\",\"backup_root_confirmed\""));

  auto parsed = parse_desktop_settings(expected);
  ASSERT_THAT(parsed, IsOkAndHolds(two_spaces()));
  ASSERT_OK(write_desktop_settings(*parsed));
  EXPECT_EQ(testing::read_file(settings_file()), expected);
}

TEST_F(SettingsCodecTest, EmptyListIsWrittenAsBrackets) {
  DesktopSettings settings;
  settings.backup_root = "/x";
  auto pretty = desktop_settings_to_pretty_json(settings);
  ASSERT_OK(pretty);
  EXPECT_THAT(*pretty, HasSubstr("\n  \"backup_spaces\": [],\n"));
}

TEST(SettingsReaderTest, RefusedDocuments) {
  struct Case {
    std::string document;
    std::string error;  // the part of the description that matters
  };
  const std::string uuid15 = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]";
  const std::vector<Case> cases = {
      {R"({"launch_at_login":true,"launch_at_login":false})", "duplicate field `launch_at_login`"},
      {R"({"backup_spaces":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {R"({"backup_root":null})", "invalid type: null"},
      {R"({"backup_spaces":null})", "invalid type: null"},
      {R"({"archive_rule":null})", "invalid type: null"},
      {R"({"transfer_parallelism":256})", "expected u8"},
      {R"({"transfer_parallelism":-1})", "expected u8"},
      {R"({"transfer_parallelism":2.5})", "expected u8"},
      {R"({"diagnostics_retention_days":4294967296})", "expected u32"},
      {R"({"launch_at_login":"yes"})", "expected a boolean"},
      {R"("settings")", "struct DesktopSettings"},
      {"[\"/r\",false,[],true,false,true,true,true,true,6,\"balanced\",\"auto\",\"yyyy-mm\",true,1,true]",
       "trailing characters"},
      {R"({"backup_spaces":[7]})", "struct BackupSpace"},
      {R"({"backup_spaces":[["a","b","/p",null,"1","2","extra"]]})", "trailing characters"},
      {R"({"backup_spaces":[{"path":"/p","volume_uuid":)" + uuid15 + "}]}", "an array of length 16"},
      {R"({"backup_spaces":[{"path":"/p","volume_uuid":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,256]}]})",
       "expected u8"},
      {R"({"backup_spaces":[{"path":"/p","volume_uuid":"0f1e2d3c"}]})", "an array of length 16"},
      {R"({"backup_root":"/r"} x)", "trailing characters"},
      {R"({"backup_root":"/r"})" "\n{}", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(parse_desktop_settings(c.document), IsErrorWith(HasSubstr(c.error))) << c.document;
  }
}

TEST(SettingsReaderTest, AcceptedDocuments) {
  auto shorter = parse_desktop_settings(R"(["/r", true, [["id", "n", "/p"]], false])");
  ASSERT_OK(shorter);
  EXPECT_EQ(shorter->backup_root, "/r");
  EXPECT_TRUE(shorter->backup_root_confirmed);
  EXPECT_EQ(shorter->backup_spaces, (std::vector<BackupSpace>{{"id", "n", "/p", std::nullopt, "", ""}}));
  EXPECT_FALSE(shorter->launch_at_login);
  EXPECT_TRUE(shorter->start_receiver_on_open);  // missing-key value

  auto unknown = parse_desktop_settings(
      R"({"Backup_Root":1,"theme":{"a":[null]},"backup_spaces":[{"path":"/p","volume_uuid":null,"extra":null}]})");
  ASSERT_OK(unknown);
  EXPECT_EQ(unknown->backup_root, "");
  ASSERT_EQ(unknown->backup_spaces.size(), 1u);
  EXPECT_EQ(unknown->backup_spaces[0].volume_uuid, std::nullopt);
  auto rewritten = desktop_settings_to_json(*unknown);
  ASSERT_OK(rewritten);
  EXPECT_THAT(*rewritten, HasSubstr(R"({"id":"","name":"","path":"/p","created_at":"","updated_at":""})"));

  auto empty = parse_desktop_settings(" {} ");
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, DesktopSettings{});
  EXPECT_EQ(empty->backup_root, "");
}

}  // namespace
}  // namespace corvanta::desktop
