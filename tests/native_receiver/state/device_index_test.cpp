/*
 * Checks the JSON device index and the Markdown report rendered from it, both written to the
 * metadata folder below the backup root. The fixture fills a NativeReceiverState in a temporary
 * folder under a fixed clock, and the varying root path is replaced before the comparison, so the
 * output can be matched with golden files. Smaller states cover sorting, archive rules, failures
 * and the removal of an older report from the backup root. The last tests check the text helpers
 * for table cells and sizes on their own.
 */
#include "native_receiver/state/device_index.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/device_report.h"
#include "support/expected_matchers.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

constexpr std::string_view kRootPlaceholder = "@BACKUP_ROOT@";

// Builds a resource that reaches its device only through upload_id: the upload of that id holds
// the device id.
state::NativeResource resource(std::string id, std::string upload_id, std::string media_type,
                               std::string status, std::uint64_t size, std::string updated_at) {
  state::NativeResource r;
  r.resource_id = std::move(id);
  r.upload_id = std::move(upload_id);
  r.media_type = std::move(media_type);
  r.status = std::move(status);
  r.size = size;
  r.updated_at = std::move(updated_at);
  return r;
}

// The pairing time is fixed so that the golden output does not vary.
state::NativeDevice device(std::string id, std::string name) {
  state::NativeDevice d;
  d.client_device_id = std::move(id);
  d.client_device_name = std::move(name);
  d.paired_at = "2024-03-01T08:00:00Z";
  return d;
}

state::NativeUpload upload(std::string id, std::string device_id) {
  state::NativeUpload u;
  u.upload_id = std::move(id);
  u.device_id = std::move(device_id);
  return u;
}

class DeviceIndexTest : public ::testing::Test {
 protected:
  // The members declared below are constructed before this body runs, so the folder exists and the
  // clock is installed. The blank in the folder name carries through to the paths in the output.
  DeviceIndexTest() {
    state.backup_root = root.path() / "Family Archive";
    std::filesystem::create_directories(state.backup_root);
    state.backup_space_name = "Family Archive";
    state.backup_space_id = "space-1";
    state.archive_rule = "yyyy-mm";
  }

  // Two phones and the Desktop session; one phone with resources in every state.
  void add_fixture_devices() {
    state::NativeDevice ipad = device("phone-ipad", "Kitchen iPad");
    // The blanks around the identifier and the unknown member "serial" give the normalisation
    // something to trim and to drop.
    ipad.device_info = Json{{"model_identifier", " iPad11,1 "},
                            {"model", "iPad"},
                            {"system_name", "iPadOS"},
                            {"system_version", "17.4"},
                            {"vendor_identifier", "1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809"},
                            {"serial", "dropped"}};
    // One earlier name contains a pipe, which would split a Markdown table cell if it were not
    // escaped.
    ipad.previous_device_names = {"Old iPad", "Spare | Tablet", "Den"};
    ipad.last_seen_at = "2024-03-02T09:30:00Z";
    state.devices[ipad.client_device_id] = ipad;

    // Holds a backslash, a pipe and a newline, the three characters that escape_markdown_cell
    // changes.
    state::NativeDevice attic = device("phone-attic", "attic \\ phone|2\nnew");
    // A blank vendor identifier has no digits for a short id, and a version without a system name
    // gives no system label.
    attic.device_info = Json{{"vendor_identifier", "   "}, {"system_version", "17.0"}};
    state.devices[attic.client_device_id] = attic;

    state::NativeDevice desktop = device("desktop-ui", "Corvanta Desktop UI");
    desktop.last_seen_at = "2024-03-02T10:00:00Z";
    state.devices[desktop.client_device_id] = desktop;

    state.uploads["up-1"] = upload("up-1", "phone-ipad");
    state.uploads["up-2"] = upload("up-2", "phone-ipad");
    // Belongs to a device that is not in state.devices.
    state.uploads["up-3"] = upload("up-3", "phone-elsewhere");
    state.resources["r1"] = resource("r1", "up-1", "image/heic", "verified", 1536, "2024-03-02T09:00:00Z");
    // Exactly 5 GiB, which does not fit in 32 bits.
    state.resources["r2"] = resource("r2", "up-1", "video/quicktime", "verified", 5'368'709'120, "2024-03-02T09:01:00Z");
    // From here to r7 each resource has a different status other than "verified". r4 also has its
    // media type in upper case, and r7, the failed one, has the latest time of the iPad's
    // resources.
    state.resources["r3"] = resource("r3", "up-2", "image/jpeg", "pending", 10, "2024-03-02T09:02:00Z");
    state.resources["r4"] = resource("r4", "up-2", "IMAGE/JPEG", "uploading", 20, "2024-03-02T09:03:00Z");
    state.resources["r5"] = resource("r5", "up-2", "image/png", "committing", 30, "2024-03-02T09:04:00Z");
    state.resources["r6"] = resource("r6", "up-2", "video/mp4", "verifying", 40, "2024-03-02T09:05:00Z");
    state.resources["r7"] = resource("r7", "up-2", "image/png", "failed", 50, "2024-03-02T09:59:00Z");
    // Hangs on the upload of the unknown device. Its size and its later date would show up in the
    // golden files if it were counted for a listed device.
    state.resources["r8"] = resource("r8", "up-3", "image/png", "verified", 999, "2024-03-03T00:00:00Z");
  }

  std::filesystem::path metadata() const { return state::metadata_dir(state.backup_root); }

  // The file with the varying backup root replaced by a placeholder.
  std::string read_with_placeholder(const std::filesystem::path& path) const {
    std::string text = testing::read_file(path);
    std::string root_text = state.backup_root.string();
    // Each round searches again from the start. The loop ends because the placeholder does not
    // itself contain the root path.
    for (std::size_t at; (at = text.find(root_text)) != std::string::npos;) {
      text.replace(at, root_text.size(), kRootPlaceholder);
    }
    return text;
  }

  void expect_golden(const std::filesystem::path& written, std::string_view golden_name) const {
    std::filesystem::path golden = std::filesystem::path(CORVANTA_DEVICE_GOLDEN_DIR) / golden_name;
    std::string actual = read_with_placeholder(written);
    // Setting the variable to any value, even an empty one, rewrites the golden file first. The
    // comparison below then holds for that run, so a changed golden file has to be checked by
    // reading its difference.
    if (std::getenv("CORVANTA_UPDATE_GOLDEN") != nullptr) testing::write_file(golden, actual);
    EXPECT_EQ(actual, testing::read_file(golden)) << "golden " << golden_name;
  }

  // Corresponds to 2024-03-09T16:00:00Z. The clock is declared before the scope that refers to it,
  // so the scope is destroyed first.
  testing::FakeClockEnv clock{testing::unix_time(1'710'000'000)};
  platform::ScopedEnv scope{clock};
  testing::TempDir root;
  state::NativeReceiverState state;
};

TEST_F(DeviceIndexTest, FixtureMatchesGoldenFiles) {
  add_fixture_devices();
  ASSERT_OK(state::write_device_index(state));
  expect_golden(metadata() / "devices.json", "devices.json");
  expect_golden(metadata() / "DeviceInfos.md", "DeviceInfos.md");
  // Both outputs go through a temporary path, and a successful write must leave neither behind.
  EXPECT_FALSE(std::filesystem::exists(metadata() / "devices.tmp"));
  EXPECT_FALSE(std::filesystem::exists(metadata() / "DeviceInfos.tmp"));
}

TEST_F(DeviceIndexTest, DesktopSessionOnlyFlatWithoutSpaceIdMatchesGoldenFiles) {
  state.devices["desktop-ui"] = device("desktop-ui", "Corvanta Desktop UI");
  // Covers the absent space id together with the "flat" rule, in a state whose only device is the
  // desktop session.
  state.backup_space_id.reset();
  state.archive_rule = "flat";
  ASSERT_OK(state::write_device_index(state));
  expect_golden(metadata() / "devices.json", "devices-empty-flat.json");
  expect_golden(metadata() / "DeviceInfos.md", "DeviceInfos-empty-flat.md");
}

TEST_F(DeviceIndexTest, PhonesSortByNameInByteOrder) {
  // The ids in order would give Kitchen, attic, Basement, so the expected order can come only from
  // the names. Byte order puts capitals first: B is 0x42, K is 0x4B and a is 0x61.
  state.devices["b"] = device("b", "attic");
  state.devices["a"] = device("a", "Kitchen");
  state.devices["c"] = device("c", "Basement");
  Json index = state::build_device_index(state);
  ASSERT_EQ(index["devices"].size(), 3u);
  EXPECT_EQ(index["devices"][0]["current_device_name"], "Basement");
  EXPECT_EQ(index["devices"][1]["current_device_name"], "Kitchen");
  EXPECT_EQ(index["devices"][2]["current_device_name"], "attic");
}

TEST_F(DeviceIndexTest, YearRuleShowsItsLayout) {
  // The surrounding blanks are ignored, and the rule still selects the layout by year.
  state.archive_rule = " YYYY ";
  state.devices["a"] = device("a", "Tablet");
  Json index = state::build_device_index(state);
  EXPECT_EQ(index["storage_path_pattern"], "YYYY");
  std::string report = state::render_device_infos_markdown(state, index);
  EXPECT_THAT(report, HasSubstr("Family Archive/\n  YYYY/\n    media files\n  .corvanta/\n"));
  EXPECT_THAT(report, HasSubstr("under `YYYY/` by"));
  EXPECT_THAT(report, HasSubstr("| Storage Layout | YYYY under backup space root |\n"));
  // There is no device information, and the name mentions neither iPhone nor iPad, so the general
  // slug remains.
  EXPECT_EQ(index["devices"][0]["model_slug"], "iOSDevice");
}

TEST_F(DeviceIndexTest, MissingMetadataFolderThatCannotBeMadeWritesNothing) {
  // A plain file in the middle of the path keeps the folders below it from being created.
  testing::write_file(root / "file", "x");
  state.backup_root = root / "file" / "space";
  EXPECT_THAT(state::write_device_index(state),
              IsErrorWith(StartsWith("unable to create Corvanta metadata folder: Not a directory (os error 20)")));
}

TEST_F(DeviceIndexTest, NameThatIsNotUtf8FailsToSerialize) {
  // By default nlohmann's dump refuses strings that are not UTF-8. The error comes before
  // devices.json is written, so no partial index appears.
  state.devices["a"] = device("a", "bad \xFF name");
  EXPECT_THAT(state::write_device_index(state),
              IsErrorWith(StartsWith("unable to serialize device index: ")));
  EXPECT_FALSE(std::filesystem::exists(metadata() / "devices.json"));
}

TEST_F(DeviceIndexTest, OlderOwnReportInRootIsRemovedAOwnersFileAndFolderStay) {
  std::filesystem::create_directories(state.backup_root);
  testing::write_file(state.backup_root / "DeviceInfos.md",
                      "# Corvanta Device Infos\n\nGenerated At: 2023-01-01T00:00:00Z\n");
  ASSERT_OK(state::write_device_index(state));
  EXPECT_FALSE(std::filesystem::exists(state.backup_root / "DeviceInfos.md"));

  // Starts with the same heading as a generated report, but the first line goes on. Matching only
  // the beginning of the text would delete the owner's notes.
  const std::string owners = "# Corvanta Device Infos, my notes\nwhich phone is which\n";
  for (const std::string& content : {owners, std::string("my own list\n"), std::string()}) {
    testing::write_file(state.backup_root / "DeviceInfos.md", content);
    ASSERT_OK(state::write_device_index(state));
    EXPECT_EQ(testing::read_file(state.backup_root / "DeviceInfos.md"), content);
  }

  std::filesystem::remove(state.backup_root / "DeviceInfos.md");
  // A folder of that name must neither be removed nor make the write fail.
  std::filesystem::create_directory(state.backup_root / "DeviceInfos.md");
  ASSERT_OK(state::write_device_index(state));
  EXPECT_TRUE(std::filesystem::is_directory(state.backup_root / "DeviceInfos.md"));
}

TEST_F(DeviceIndexTest, LinkToAnOwnReportInRootIsNotFollowed) {
  std::filesystem::create_directories(state.backup_root);
  std::filesystem::path elsewhere = root / "elsewhere.md";
  // The text would qualify as a generated report, so only the check for a link keeps it from being
  // removed.
  testing::write_file(elsewhere, "# Corvanta Device Infos\n");
  std::filesystem::create_symlink(elsewhere, state.backup_root / "DeviceInfos.md");
  ASSERT_OK(state::write_device_index(state));
  EXPECT_TRUE(std::filesystem::is_symlink(state.backup_root / "DeviceInfos.md"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

TEST(DeviceReportTextTest, MarkdownCells) {
  // Backslash and pipe each gain a backslash and the newline becomes a blank, while the carriage
  // return stays as it is.
  EXPECT_EQ(state::escape_markdown_cell("a|b\\c\nd\re"), "a\\|b\\\\c d\re");
  EXPECT_EQ(state::escape_markdown_cell(""), "-");
  // The no-break space (C2 A0) counts as blank too. A cell with nothing but blanks becomes "-",
  // yet blanks around other text are kept, as the next line shows.
  EXPECT_EQ(state::escape_markdown_cell(" \n\xC2\xA0"), "-");
  EXPECT_EQ(state::escape_markdown_cell(" x "), " x ");
}

TEST(DeviceReportTextTest, SizeTexts) {
  // The unit is chosen before rounding: 1'048'575 bytes are still below 1 MB, so 1023.999 KB is
  // shown as "1024.0 KB". For the tie, 1280 / 1024 is 1.25, which becomes 1.2. TB is the largest
  // unit, so greater sizes just get a larger number.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // exact tie goes to the even digit
      {1536, "1.5 KB"},
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {5ULL << 40, "5.0 TB"},
      {2048ULL << 40, "2048.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(state::format_size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace corvanta::native_receiver::state
