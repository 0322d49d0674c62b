// The phones taken out of a stopped space's stored index: only phone entries go,
// every other member and row stays, nothing is written without a change, and the
// edit refuses a folder that a receiver holds.
#include "native_receiver/runtime/space_index_unpair.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/receiver_lock_file.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_fixture.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_store.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;

// root() only computes a path. The space folder does not exist until store() or a test creates it,
// which lets one test begin with a folder that has no index at all.
class SpaceIndexUnpairTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "space"; }
  fs::path database() const { return state::index_database_path(root()); }

  // Goes through the real index store, so the tests read a true database and its resource rows. A
  // second call replaces the stored index, and the lock test relies on that.
  void store(const json& index) {
    fs::create_directories(state::metadata_dir(root()));
    ASSERT_OK(state::write_receiver_index(database(), index.dump()));
  }

  // The read has two layers: it can fail, or succeed and find no index. Both record a test failure
  // and give a null value, so the test goes on without dereferencing an empty result.
  json stored() {
    auto text = state::read_backup_space_receiver_index(root());
    EXPECT_TRUE(text && *text);
    return text && *text ? json::parse(**text) : json();
  }

  // The stored bytes of the database and its log.
  std::string stored_bytes() {
    // With a write-ahead log, a commit can sit in the -wal file while the main file keeps its old
    // bytes. Comparing the main file alone could miss a write.
    std::string bytes = corvanta::testing::read_file(database());
    if (fs::exists(database().string() + "-wal")) bytes += corvanta::testing::read_file(database().string() + "-wal");
    return bytes;
  }

  std::vector<std::string> resource_rows() {
    return state::testing::query_rows(database(), "SELECT * FROM resource_state ORDER BY resource_id");
  }

  // The JSON object iterates in sorted key order, so expected lists must be sorted too:
  // "desk-alias" comes before "desktop-ui" because '-' sorts below 't'.
  static json keys_of(const json& object) {
    json keys = json::array();
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  }

  corvanta::testing::TempDir dir_;
};

TEST_F(SpaceIndexUnpairTest, TakesOnlyThePhonesAndStoresTheRestAsItWas) {
  json index = state::testing::sample_state();
  index["devices"] = {
      {"desktop-ui", json::object()},                              // no field: by its key
      {"desk-alias", {{"client_device_id", "desktop-ui"}}},        // the field decides
      {"phone-1", {{"client_device_id", "phone-1"}}},
      {"phone-old", {{"client_device_id", "   "}, {"name", "x"}}},  // blank field: by its key
  };
  // Each value names the device that owns the token. The padded " desktop-ui " still counts as the
  // desktop, and the number 42 names no device, so both rows stay. The last two rows go with their
  // phones.
  index["token_hashes"] = {{"h-desk", "desktop-ui"},
                           {"h-padded", " desktop-ui "},
                           {"h-number", 42},
                           {"h-phone", "phone-1"},
                           {"h-old", "phone-old"}};
  index["pairing_code"] = "123456";
  store(index);
  const std::vector<std::string> rows_before = resource_rows();
  // Read back from the store, so that the members are later compared between two reads and not
  // between the input and a read.
  json before = stored();

  // The path carries leading blanks and a trailing newline, which the call must trim to find the
  // space.
  EXPECT_THAT(unpair_phones_in_space_index("  " + root().string() + "\n"), IsOkAndHolds(true));

  json after = stored();
  EXPECT_EQ(keys_of(after["devices"]), json({"desk-alias", "desktop-ui"}));
  EXPECT_EQ(keys_of(after["token_hashes"]), json({"h-desk", "h-number", "h-padded"}));
  for (const char* member : {"uploads", "resources", "cleanup_events", "pairing_code", "receiver_id"}) {
    EXPECT_EQ(after[member], before[member]) << member;
  }
  EXPECT_EQ(resource_rows(), rows_before);

  // A second run finds no phone and writes nothing.
  const std::string bytes = stored_bytes();
  EXPECT_THAT(unpair_phones_in_space_index(root().string()), IsOkAndHolds(false));
  EXPECT_EQ(stored_bytes(), bytes);
}

// The missing metadata folder must stay missing: looking for phones may not create an empty
// database as a side effect.
TEST_F(SpaceIndexUnpairTest, AFolderWithoutAnIndexIsLeftAlone) {
  fs::create_directories(root());
  EXPECT_THAT(unpair_phones_in_space_index(root().string()), IsOkAndHolds(false));
  EXPECT_FALSE(fs::exists(state::metadata_dir(root())));
}

TEST_F(SpaceIndexUnpairTest, AFolderAReceiverHoldsIsRefusedUnchangedUnlessThereIsNothingToDo) {
  json index = state::testing::sample_state();
  index["devices"] = {{"phone-1", {{"client_device_id", "phone-1"}}}};
  store(index);
  // This object lives to the end of the test, so the last call below also meets a locked folder.
  auto held = lock_backup_folder(root());
  ASSERT_OK(held);
  // Taken after locking, so that only the refused edit lies between the two byte reads.
  const std::string bytes = stored_bytes();

  EXPECT_THAT(unpair_phones_in_space_index(root().string()),
              IsErrorWith(std::string("another receiver is already using this backup folder")));
  EXPECT_EQ(stored_bytes(), bytes);

  // What a running receiver leaves after it dropped its phones: no change, no lock needed.
  index["devices"] = json::object();
  store(index);
  EXPECT_THAT(unpair_phones_in_space_index(root().string()), IsOkAndHolds(false));
}

// Tables of the wrong JSON type, such as a string for "devices", count as holding no phone. The
// result is false, with no exception from treating them as objects.
TEST_F(SpaceIndexUnpairTest, AnIndexThatIsNotAnObjectIsNoPhoneHolder) {
  json value = json::array({1, 2});
  EXPECT_FALSE(remove_phones_from_index_value(value));
  json no_tables = {{"devices", "none"}, {"token_hashes", json::array()}};
  EXPECT_FALSE(remove_phones_from_index_value(no_tables));
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
