/*
 * Prepares backup folders in various conditions, runs the receiver's state load on them and checks
 * what it returns, writes back or refuses. Tests seed an SQLite index or an older JSON index from
 * the same stored state, then compare the loaded state with rows queried directly, the receiver
 * log and the files on disk. Reading the rows apart from the load shows whether a repair was also
 * committed and not just made in memory. A fixed fake clock makes expiry times, update stamps and
 * file ages exact.
 */
#include "native_receiver/runtime/receiver_state_load.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/index_fixture.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/receiver_persist.h"
#include "native_receiver/state/state_repair.h"
#include "support/expected_matchers.h"
#include "support/fake_clock.h"

namespace corvanta::native_receiver::runtime {
namespace {

// The load reads and writes the state library's records throughout.
using namespace state;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using corvanta::testing::read_file;
using corvanta::testing::write_file;
using state::testing::query_one;

constexpr std::int64_t kNow = 1'717'243'200;  // 2024-06-01T12:00:00Z
constexpr std::string_view kNowText = "2024-06-01T12:00:00Z";

// The upload id matches the upload made by stored(). The update stamp is a month before the fake
// clock, so a resource that the load has touched shows by its new stamp. The default size of 10
// fits the ten-character contents used in the settle cases.
NativeResource make_resource(std::string id, std::string status, std::uint64_t size = 10) {
  NativeResource resource;
  resource.resource_id = id;
  resource.upload_id = "up-1";
  resource.filename = id + ".jpg";
  resource.media_type = "image/jpeg";
  resource.size = size;
  resource.status = std::move(status);
  resource.updated_at = "2024-05-01T10:00:00Z";
  return resource;
}

class ReceiverStateLoadTest : public ::testing::Test {
 protected:
  // Makes the root and its metadata folder but neither the staging folder nor an index, so tests
  // can tell whether the load creates them.
  ReceiverStateLoadTest() { std::filesystem::create_directories(state::metadata_dir(root())); }

  std::filesystem::path root() const { return dir_.path() / "space"; }
  std::filesystem::path db() const { return state::index_database_path(root()); }
  std::filesystem::path staging() const { return state::staging_dir(root()); }

  // The text arguments are padded, blank or in upper case, so the load's clean-up of them shows:
  // the fresh-folder test expects "Office PC" without spaces, a default space name, no space id
  // and "flat".
  std::expected<state::NativeReceiverState, std::string> load() {
    return load_native_receiver_state("https://192.168.1.5:8765", root(), staging(), "  Office PC ",
                                      "\t", std::optional<std::string_view>("  "), " FLAT ");
  }

  // A stored state with one phone and one upload, plus the given resources.
  NativeReceiverPersist stored(std::vector<NativeResource> resources = {}) {
    NativeReceiverPersist persist;
    persist.receiver_id = "receiver-stored";
    NativeDevice& device = persist.devices["phone-1"];
    device.client_device_id = "phone-1";
    device.client_device_name = "Anna Phone";
    device.paired_at = "2024-01-01T00:00:00Z";
    // Token hashes map to a device id, so this entry ties the phone's token to the device above.
    persist.token_hashes["hash-phone"] = "phone-1";
    NativeUpload& upload = persist.uploads["up-1"];
    upload.upload_id = "up-1";
    upload.device_id = "phone-1";
    upload.device_name = "Anna Phone";
    upload.created_at = "2024-05-01T09:00:00Z";
    for (auto& resource : resources) persist.resources[resource.resource_id] = resource;
    return persist;
  }

  static std::string text_of(const NativeReceiverPersist& persist) {
    auto text = state::native_receiver_persist_to_json(persist);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }

  // Writes through the same JSON text that tests use for an older index file, so both sources hold
  // the same form of the state.
  void store_in_database(const NativeReceiverPersist& persist) {
    ASSERT_OK(state::write_receiver_index(db(), text_of(persist)));
  }

  // A missing log reads as empty text, so a check that some line is absent also works when nothing
  // was logged.
  std::string log_text() const {
    std::error_code ec;
    if (!std::filesystem::exists(state::receiver_log_path(root()), ec)) return "";
    return read_file(state::receiver_log_path(root()));
  }

  // Reads the base row straight from the database, so it shows what was committed whatever the
  // loaded state says.
  std::string stored_base() const {
    return state::testing::query_one(db(), "SELECT payload FROM receiver_state WHERE id = 1");
  }

  // Must come before scoped_, which refers to it: members are built in order and destroyed in
  // reverse, so the clock outlives its installation.
  corvanta::testing::FakeClockEnv clock_{corvanta::testing::unix_time(kNow)};
  platform::ScopedEnv scoped_{clock_};
  corvanta::testing::TempDir dir_;
};

TEST_F(ReceiverStateLoadTest, FreshFolderLoadsWithoutCreatingAnIndex) {
  auto state = load();
  ASSERT_OK(state);
  // Loading alone leaves no database behind for a fresh folder, even though it has made up a
  // receiver id.
  EXPECT_FALSE(std::filesystem::exists(db()));
  EXPECT_THAT(state->receiver_id, MatchesRegex("receiver-[0-9a-f]{32}"));
  EXPECT_THAT(state->pairing_code, MatchesRegex("[0-9]{6}"));
  // The pairing code lasts 600 seconds, so here it expires at 1717243200 + 600 = 1717243800.
  EXPECT_EQ(state->pairing_code_expires_at, static_cast<std::uint64_t>(kNow + 600));
  EXPECT_THAT(state->pairing_digest_key, StartsWith("cvt_"));
  EXPECT_EQ(state->receiver_name, "Office PC");
  EXPECT_EQ(state->desktop_name, "Office PC");
  EXPECT_EQ(state->backup_space_name, "Corvanta Backup Space");
  EXPECT_EQ(state->backup_space_id, std::nullopt);
  EXPECT_EQ(state->archive_rule, "flat");
  EXPECT_EQ(state->base_url, "https://192.168.1.5:8765");
  EXPECT_EQ(state->database_path, db());
  EXPECT_TRUE(std::filesystem::is_directory(staging()));
  // A loaded state starts with a scan already requested, so a discovery worker started on it has
  // work without a refresh.
  EXPECT_TRUE(state->media_discovery_control->pending_request);
  EXPECT_FALSE(state->media_discovery.running);
  EXPECT_TRUE(state->devices.empty());
  EXPECT_TRUE(state->resources.empty());
}

TEST_F(ReceiverStateLoadTest, DatabaseWinsOverALeftoverJsonIndexWhichIsRemoved) {
  store_in_database(stored({make_resource("res-a", "verified")}));
  state::NativeReceiverPersist other;
  // The differing ids tell which of the two sources the load used.
  other.receiver_id = "receiver-from-json";
  std::filesystem::path leftover = state::metadata_dir(root()) / "receiver-index.json";
  write_file(leftover, text_of(other));

  auto state = load();
  ASSERT_OK(state);
  EXPECT_EQ(state->receiver_id, "receiver-stored");
  EXPECT_EQ(state->devices.at("phone-1").client_device_name, "Anna Phone");
  EXPECT_EQ(state->token_hashes.at("hash-phone"), "phone-1");
  EXPECT_EQ(state->resources.at("res-a").status, "verified");
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

class OlderJsonIndexImportTest : public ReceiverStateLoadTest,
                                 public ::testing::WithParamInterface<const char*> {
 protected:
  // An older index may lie in the root or in the metadata folder, under different names; a
  // parameter other than "root" picks the metadata folder.
  std::filesystem::path legacy() const {
    return std::string_view(GetParam()) == "root" ? root() / "corvanta_native_index.json"
                                                  : state::metadata_dir(root()) / "receiver-index.json";
  }
};

TEST_P(OlderJsonIndexImportTest, ImportsInOneCommitThenRemovesTheFile) {
  write_file(legacy(), text_of(stored({make_resource("res-a", "pending")})));
  auto state = load();
  ASSERT_OK(state);
  EXPECT_EQ(state->receiver_id, "receiver-stored");
  EXPECT_EQ(state->resources.at("res-a").status, "pending");
  EXPECT_FALSE(std::filesystem::exists(legacy()));
  EXPECT_THAT(stored_base(), HasSubstr("\"receiver-stored\""));
  // The query helper joins columns with a bar. The resource was made without a device name, so the
  // one in its row was filled in during the import.
  EXPECT_EQ(state::testing::query_one(db(), "SELECT resource_id, status, device_name FROM resource_state"),
            "res-a|pending|Anna Phone");

  // Drops the first state before loading again. The JSON file is gone by now, so the second load
  // can only get its data from the database.
  state = state::NativeReceiverState{};
  auto again = load();
  ASSERT_OK(again);
  EXPECT_EQ(again->receiver_id, "receiver-stored");
  EXPECT_EQ(again->resources.at("res-a").status, "pending");
}

TEST_P(OlderJsonIndexImportTest, FailedImportKeepsTheFileAndCommitsNothing) {
  // A row that cannot be written fails the import inside its transaction.
  std::string text = text_of(stored({make_resource("res-a", "pending")}));
  // This is 2^64 - 1, which fits the unsigned size field but lies above 9223372036854775807, the
  // largest integer SQLite can store.
  std::string huge = "\"size\":18446744073709551615";
  // Nine is the length of the text being replaced, quotes and colon included; the search relies on
  // JSON written without spaces.
  text.replace(text.find("\"size\":10"), 9, huge);
  write_file(legacy(), text);
  auto state = load();
  EXPECT_THAT(state, IsErrorWith("receiver resource size exceeds SQLite INTEGER range"));
  EXPECT_EQ(read_file(legacy()), text);
  // The table exists, so the query runs, but the rolled-back import has left no row in it.
  EXPECT_EQ(state::testing::query_one(db(), "SELECT COUNT(*) FROM receiver_state"), "0");

  // JSON cut off in the middle fails at parsing, before any import, and the file must again stay
  // where it is.
  write_file(legacy(), "{\"receiver_id\":");
  EXPECT_THAT(load(), IsErrorWith(StartsWith("receiver index at " + legacy().string() +
                                             " is damaged and was not replaced: ")));
  EXPECT_TRUE(std::filesystem::exists(legacy()));
}

INSTANTIATE_TEST_SUITE_P(BothPlaces, OlderJsonIndexImportTest,
                         ::testing::Values("root", "metadata"));

TEST_F(ReceiverStateLoadTest, EmptyDatabaseWithoutOlderIndexIsRefusedAndLeftAsItWas) {
  { ASSERT_OK(state::open_receiver_index(db())); }
  // The block above has closed the index again, so the file holds tables without rows and is not
  // changing while its bytes are read for comparison.
  std::string before = read_file(db());
  EXPECT_THAT(load(), IsErrorWith(std::string(kEmptyIndexRefusal)));
  EXPECT_EQ(read_file(db()), before);
  EXPECT_EQ(state::testing::query_one(db(), "SELECT COUNT(*) FROM receiver_state"), "0");
  // The refusal comes before the load has made the staging folder, so a refused folder gains
  // nothing new.
  EXPECT_FALSE(std::filesystem::exists(staging()));
}

TEST_F(ReceiverStateLoadTest, RowsWithoutBaseStateAreRefused) {
  store_in_database(stored({make_resource("res-a", "verified")}));
  // The resource row stays while the base row goes. That differs from an empty database and gets
  // its own message.
  state::testing::exec_sql(db(), "DELETE FROM receiver_state");
  EXPECT_THAT(load(), IsErrorWith("receiver index database has resources without a committed "
                                  "receiver state"));
}

TEST_F(ReceiverStateLoadTest, DamagedResourceRowRefusesTheLoadNamingIt) {
  store_in_database(stored({make_resource("res-a", "verified")}));
  // Three kinds of damage follow: valid JSON with a field of the wrong type, text that is not
  // JSON, and bytes that are not UTF-8.
  state::testing::exec_sql(db(), "UPDATE resource_state SET payload = '{\"size\": \"ten\"}'");
  EXPECT_THAT(load(), IsErrorWith(StartsWith("receiver resource res-a is damaged: ")));
  state::testing::exec_sql(db(), "UPDATE resource_state SET payload = 'not json'");
  EXPECT_THAT(load(), IsErrorWith(StartsWith("receiver resource res-a is damaged: ")));
  // The byte FF never occurs in UTF-8, and the cast stores the bytes as text unchecked. The row
  // therefore fails while it is being read, with a message other than the one for damaged JSON.
  state::testing::exec_sql(db(), "UPDATE resource_state SET payload = CAST(x'7BFF7D' AS TEXT)");
  EXPECT_THAT(load(), IsErrorWith("unable to read receiver resource res-a: stream did not contain "
                                  "valid UTF-8"));
}

TEST_F(ReceiverStateLoadTest, DesktopSessionTokenHashesNeverSurviveALoad) {
  state::NativeReceiverPersist persist = stored();
  // The two spellings show that the desktop's device id is matched without regard to case.
  persist.token_hashes["hash-desktop"] = "Desktop-UI";
  persist.token_hashes["hash-desktop-2"] = "desktop-ui";
  store_in_database(persist);
  auto state = load();
  ASSERT_OK(state);
  EXPECT_EQ(state->token_hashes, (std::map<std::string, std::string>{{"hash-phone", "phone-1"}}));
  // The removal is written back to the database. This substring also covers the second hash, whose
  // name begins the same way.
  EXPECT_THAT(stored_base(), Not(HasSubstr("hash-desktop")));
  EXPECT_THAT(stored_base(), HasSubstr("hash-phone"));

  // The projection leaves them out as well, whatever the state holds.
  state->token_hashes["hash-new"] = "DESKTOP-ui";
  // The state now holds two hashes, the phone's and the new desktop one; only the phone's comes
  // through.
  EXPECT_EQ(state::project_receiver_persist(*state, {}).token_hashes.size(), 1u);
}

TEST_F(ReceiverStateLoadTest, LegacyDeviceFieldsAreRepairedLoggedAndStored) {
  state::NativeReceiverPersist persist = stored();
  // This folder name merely repeats the device's name, and the load is expected to clear it.
  persist.devices["phone-1"].device_folder_name = "Anna Phone";
  // The repair trims the model text and drops the junk entry, leaving one key.
  persist.uploads["up-1"].device_info = nlohmann::json{{"model", "  iPhone  "}, {"junk", 1}};
  store_in_database(persist);
  auto state = load();
  ASSERT_OK(state);
  EXPECT_EQ(state->devices.at("phone-1").device_folder_name, std::nullopt);
  EXPECT_EQ(state->uploads.at("up-1").device_info, (nlohmann::json{{"model", "iPhone"}}));
  EXPECT_THAT(log_text(), HasSubstr(std::string(kRepairedMetadataLogLine)));
  EXPECT_THAT(stored_base(), Not(HasSubstr("\"Anna Phone\",\"device_info\":null,\"device_folder_name\":\"")));
  EXPECT_THAT(stored_base(), HasSubstr("\"device_info\":{\"model\":\"iPhone\"}"));
}

TEST_F(ReceiverStateLoadTest, TempFilesInTheOlderStagingFolderMoveWithTheirPaths) {
  std::filesystem::path old_file = root() / ".corvanta_tmp" / "up-1" / "res-a.part";
  std::filesystem::create_directories(old_file.parent_path());
  write_file(old_file, "12345");
  state::NativeResource resource = make_resource("res-a", "pending");
  // The row stores an absolute path, so moving the file without rewriting the row would leave the
  // resource pointing at nothing.
  resource.temp_path = old_file.string();
  store_in_database(stored({resource}));

  auto state = load();
  ASSERT_OK(state);
  // The part below the staging folder, up-1/res-a.part, stays the same; only the folder above it
  // changes.
  std::filesystem::path moved = staging() / "up-1" / "res-a.part";
  EXPECT_EQ(state->resources.at("res-a").temp_path, moved.string());
  EXPECT_EQ(read_file(moved), "12345");
  EXPECT_FALSE(std::filesystem::exists(root() / ".corvanta_tmp"));
  // The new path must be in the row too, not only in the loaded state, or the next load would look
  // in the removed folder.
  EXPECT_THAT(state::testing::query_one(db(), "SELECT payload FROM resource_state"), HasSubstr(moved.string()));
}

TEST_F(ReceiverStateLoadTest, VisibleDeviceReportMovesIntoTheMetadataFolder) {
  write_file(root() / "DeviceInfos.md", "old report");
  ASSERT_OK(load());
  EXPECT_FALSE(std::filesystem::exists(root() / "DeviceInfos.md"));
  EXPECT_TRUE(std::filesystem::exists(state::metadata_dir(root()) / "DeviceInfos.md"));
}

// One interrupted resource and what the load makes of it.
struct SettleCase {
  std::string name;
  std::string status;
  std::optional<std::string> temp_contents;   // a temporary file of this content
  std::optional<std::string> final_contents;  // a final file of this content
  std::string expected_status;
  // Where a file on disk can be measured, this follows from its length; where nothing is left, it
  // stays at the 7 bytes stored before the load.
  std::uint64_t expected_received;
  std::optional<std::string_view> expected_error;
  // Also covers the relative storage path, which is kept or cleared together with the final path.
  bool keeps_final_path;
};

class SettleInterruptedTest : public ReceiverStateLoadTest,
                              public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SettleInterruptedTest, SettlesAsTheStateOnDiskShows) {
  const SettleCase& c = GetParam();
  state::NativeResource resource = make_resource("res-a", c.status, 10);
  // Neither 7 nor the error text below fits a file in the cases, so a value left over from before
  // the load stands out.
  resource.received_bytes = 7;
  resource.error = "stale";
  // The hash of the ten characters that count as the right content. The wrong final file in the
  // cases is also ten bytes long, so length alone cannot tell them apart.
  resource.sha256 = state::sha256_hex("0123456789");
  std::filesystem::create_directories(staging());
  resource.temp_path = (staging() / "res-a.part").string();
  if (c.temp_contents) write_file(resource.temp_path, *c.temp_contents);
  std::filesystem::path final_file = root() / "2024" / "05" / "res-a.jpg";
  resource.final_path = final_file.string();
  resource.storage_relative_path = "2024/05/res-a.jpg";
  resource.storage_date_source = "captured_at";
  if (c.final_contents) {
    std::filesystem::create_directories(final_file.parent_path());
    write_file(final_file, *c.final_contents);
  }
  // The second resource is uploading, which is no interrupted status; its old stamp further down
  // shows that the load updates only what it settles.
  store_in_database(stored({resource, make_resource("res-b", "uploading")}));

  auto state = load();
  ASSERT_OK(state);
  const NativeResource& settled = state->resources.at("res-a");
  EXPECT_EQ(settled.status, c.expected_status);
  EXPECT_EQ(settled.received_bytes, c.expected_received);
  EXPECT_EQ(settled.error, c.expected_error ? std::optional<std::string>(*c.expected_error)
                                            : std::nullopt);
  EXPECT_EQ(settled.final_path.has_value(), c.keeps_final_path);
  EXPECT_EQ(settled.storage_relative_path.has_value(), c.keeps_final_path);
  EXPECT_EQ(settled.updated_at, kNowText);
  if (c.expected_status == "verified") {
    EXPECT_EQ(settled.last_saved_received_bytes, 10u);
  }
  EXPECT_EQ(state->resources.at("res-b").updated_at, "2024-05-01T10:00:00Z");
  EXPECT_THAT(log_text(), HasSubstr(std::string(kRecoveredResourcesLogLine)));
  // The settled values must be committed as well, stamp included, so a second load would start
  // from them.
  EXPECT_EQ(state::testing::query_one(db(), "SELECT status, received_bytes, updated_at FROM resource_state "
                            "WHERE resource_id = 'res-a'"),
            fmt::format("{}|{}|{}", c.expected_status, c.expected_received, kNowText));
}

// While verifying, the temporary file decides: 10 of 10 bytes goes back to uploading, 12 bytes
// count as 10, 5 bytes give pending with 5, and no file gives failed. While committing, a final
// file with the right hash gives verified with 10 bytes. A final file with the wrong hash loses
// its path, and the 5-byte temporary file then gives pending. With neither file the result is
// failed, and the path is kept.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, SettleInterruptedTest,
    ::testing::Values(
        SettleCase{"VerifyingWithCompleteTemp", "verifying", "0123456789", {}, "uploading", 10,
                   {}, true},
        SettleCase{"VerifyingWithLongerTemp", "verifying", "0123456789ab", {}, "uploading", 10,
                   {}, true},
        SettleCase{"VerifyingWithHalfTemp", "verifying", "01234", {}, "pending", 5, {}, true},
        SettleCase{"VerifyingWithoutTemp", "verifying", {}, {}, "failed", 7,
                   state::kVerificationInterrupted, true},
        SettleCase{"CommittingWithVerifiedFinal", "committing", {}, "0123456789", "verified", 10,
                   {}, true},
        SettleCase{"CommittingWithWrongFinalAndTemp", "committing", "01234", "9876543210",
                   "pending", 5, {}, false},
        SettleCase{"CommittingWithNeither", "committing", {}, {}, "failed", 7,
                   state::kCommitInterrupted, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReceiverStateLoadTest, NothingToSettleLogsNothingAndWritesNothing) {
  store_in_database(stored({make_resource("res-a", "uploading")}));
  std::string before = state::testing::query_one(db(), "SELECT updated_at FROM receiver_state");
  // Moves the clock on so that a rewrite would leave a different stamp; with the time unchanged it
  // could go unnoticed.
  clock_.advance(std::chrono::hours(1));
  auto state = load();
  ASSERT_OK(state);
  EXPECT_THAT(log_text(), Not(HasSubstr(std::string(kRecoveredResourcesLogLine))));
  EXPECT_EQ(state::testing::query_one(db(), "SELECT updated_at FROM receiver_state"), before);
}

TEST_F(ReceiverStateLoadTest, StagingCleanupKeepsReferencedAndYoungFiles) {
  // New files get the system's real time, not the fake clock's, so their ages have to be set
  // explicitly against kNow.
  auto set_age = [&](const std::filesystem::path& path, std::int64_t seconds) {
    struct timespec times[2] = {{kNow - seconds, 0}, {kNow - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  std::filesystem::create_directories(staging() / "up-1");
  std::filesystem::create_directories(staging() / "empty");
  state::NativeResource resource = make_resource("res-a", "pending");
  resource.temp_path = (staging() / "up-1" / "res-a.part").string();
  for (const char* name : {"up-1/res-a.part", "up-1/old.part", "young.part"}) {
    write_file(staging() / name, "x");
  }
  // Ninety days old but named by a pending resource, so age alone must not remove it.
  set_age(staging() / "up-1" / "res-a.part", 90 * 86'400);
  // Unreferenced files of 25 hours and 1 hour lie on either side of the age limit: the first is
  // deleted and the second kept.
  set_age(staging() / "up-1" / "old.part", 25 * 3600);
  set_age(staging() / "young.part", 3600);
  store_in_database(stored({resource}));

  ASSERT_OK(load());
  EXPECT_TRUE(std::filesystem::exists(staging() / "up-1" / "res-a.part"));
  EXPECT_FALSE(std::filesystem::exists(staging() / "up-1" / "old.part"));
  EXPECT_TRUE(std::filesystem::exists(staging() / "young.part"));
  // Subfolders without files go too, while the staging folder itself has to remain for new
  // uploads.
  EXPECT_FALSE(std::filesystem::exists(staging() / "empty"));
  EXPECT_TRUE(std::filesystem::is_directory(staging()));
}

TEST_F(ReceiverStateLoadTest, PersistNeedsTheBackupFolder) {
  auto state = load();
  ASSERT_OK(state);
  // With the root gone, persisting must report an error; the loaded state alone is not enough to
  // write an index.
  std::filesystem::remove_all(root());
  EXPECT_THAT(state::persist_receiver_index(*state), IsErrorWith(std::string(state::kBackupFolderUnavailable)));
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
