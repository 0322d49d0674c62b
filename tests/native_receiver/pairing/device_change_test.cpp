/*
 * Tests the undo step for a change to the paired devices that could not be stored. A test captures
 * the disk side with capture_device_metadata_backup and the memory side with copy_receiver_state,
 * damages both, and then has rollback_device_change put them back. Both captures must come before
 * the change, since they are the sole source for the restore. The cases differ in what was on disk
 * beforehand: nothing, a complete set, or something that blocks the restore or the capture.
 */
#include "native_receiver/pairing/device_change.h"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_store.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"
#include "test_records.h"

namespace corvanta::native_receiver::pairing {
namespace {

namespace fs = std::filesystem;
using ::corvanta::testing::read_file;
using ::corvanta::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Doubled braces are how fmt writes a literal brace; the one real placeholder is the receiver id.
// That id is what tells a "before" index from a "changed" one.
std::string index_text(std::string_view receiver_id) {
  return fmt::format(R"({{"receiver_id":"{}","devices":{{}},"token_hashes":{{}},"uploads":{{}},)"
                     R"("resources":{{}},"cleanup_events":[]}})",
                     receiver_id);
}

class DeviceChangeTest : public ::testing::Test {
 protected:
  DeviceChangeTest() {
    receiver.backup_root = dir.path();
    receiver.database_path = state::index_database_path(dir.path());
    fs::create_directories(state::metadata_dir(dir.path()));
  }

  fs::path devices_json() const { return state::metadata_dir(dir.path()) / "devices.json"; }
  fs::path device_infos_md() const { return state::metadata_dir(dir.path()) / "DeviceInfos.md"; }

  // What a persist that failed after writing part of its output leaves on disk.
  void write_changed_disk_state() {
    ASSERT_OK(state::write_receiver_index(receiver.database_path, index_text("changed")));
    write_file(devices_json(), "changed devices");
    write_file(device_infos_md(), "changed report");
  }

  // Gives each of these fields a value other than the one it had, so a field the rollback forgets
  // will show up. The last one works the other way round: it must still be 42 after the rollback.
  void change_memory() {
    receiver.pairing_code = "999999";
    receiver.pairing_locked = true;
    receiver.pairing_failures_by_source["10.0.0.9"] = 3;
    receiver.devices["phone"] = device_record("phone");
    receiver.token_hashes["hash"] = "phone";
    receiver.library_index.removed_count = 7;
    receiver.pairing_invitation_expires_at = 42;  // not part of the copy
  }

  corvanta::testing::TempDir dir;
  state::NativeReceiverState receiver;
};

TEST_F(DeviceChangeTest, FirstChangeRollsBackToNoDatabaseAndNoFiles) {
  receiver.pairing_code = "123456";
  auto backup = capture_device_metadata_backup(receiver);
  ASSERT_OK(backup);
  // Empty optionals record that nothing existed, which the rollback has to treat as "remove it
  // again", not as "leave it alone".
  EXPECT_FALSE(backup->index_snapshot);
  EXPECT_FALSE(backup->devices_json);
  EXPECT_FALSE(backup->device_infos_md);
  ReceiverStateCopy copy = copy_receiver_state(receiver);

  change_memory();
  write_changed_disk_state();
  // When the restore succeeds, the caller gets its own error text back with nothing added.
  EXPECT_EQ(rollback_device_change(receiver, std::move(copy), *backup, "persist failed"),
            "persist failed");

  EXPECT_EQ(receiver.pairing_code, "123456");
  EXPECT_FALSE(receiver.pairing_locked);
  EXPECT_TRUE(receiver.pairing_failures_by_source.empty());
  EXPECT_TRUE(receiver.devices.empty());
  EXPECT_TRUE(receiver.token_hashes.empty());
  EXPECT_EQ(receiver.library_index, state::ReceiverLibraryIndex{});
  EXPECT_EQ(receiver.pairing_invitation_expires_at, 42u);
  // Besides the database and the two reports, the list names SQLite's side files and the temporary
  // files: a leftover -wal file could otherwise be picked up by a database created later under the
  // same name.
  for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm",
                           "devices.json", "DeviceInfos.md", "devices.tmp", "DeviceInfos.tmp"}) {
    EXPECT_FALSE(fs::exists(state::metadata_dir(dir.path()) / name)) << name;
  }
}

TEST_F(DeviceChangeTest, LaterChangeRestoresCommittedIndexAndBothFiles) {
  ASSERT_OK(state::write_receiver_index(receiver.database_path, index_text("before")));
  write_file(devices_json(), "devices before");
  write_file(device_infos_md(), "report before");
  // The expected index is read back from the database, so the later comparisons are between two
  // loaded snapshots and do not depend on the stored text matching index_text byte for byte.
  auto stored_before = state::load_receiver_index_snapshot(receiver.database_path);
  ASSERT_OK(stored_before);

  auto backup = capture_device_metadata_backup(receiver);
  ASSERT_OK(backup);
  EXPECT_EQ(backup->index_snapshot, *stored_before);
  EXPECT_EQ(backup->devices_json, "devices before");
  EXPECT_EQ(backup->device_infos_md, "report before");
  ReceiverStateCopy copy = copy_receiver_state(receiver);

  change_memory();
  write_changed_disk_state();
  EXPECT_EQ(rollback_device_change(receiver, std::move(copy), *backup, "persist failed"),
            "persist failed");

  // Loading through the normal read path shows that the restored database can be opened, not just
  // that a file is there.
  EXPECT_THAT(state::load_receiver_index_snapshot(receiver.database_path),
              IsOkAndHolds(*stored_before));
  EXPECT_EQ(read_file(devices_json()), "devices before");
  EXPECT_EQ(read_file(device_infos_md()), "report before");
  EXPECT_TRUE(receiver.devices.empty());
}

TEST_F(DeviceChangeTest, FailedRestoreStepsAreReportedAfterThePersistFailure) {
  auto backup = capture_device_metadata_backup(receiver);
  ASSERT_OK(backup);
  ReceiverStateCopy copy = copy_receiver_state(receiver);
  change_memory();
  // The capture found no devices.json. Setting contents by hand makes the rollback write the file
  // instead of removing it, which is the step meant to fail.
  backup->devices_json = "devices before";
  // A folder where the file must go cannot be replaced by a rename, even as root.
  fs::create_directories(devices_json() / "blocker");

  const std::string text =
      rollback_device_change(receiver, std::move(copy), *backup, "unable to store index: full");
  EXPECT_THAT(text, StartsWith("unable to store index: full; receiver persistence rollback also "
                               "failed: devices.json restore failed: "));
  // DeviceInfos.md did not exist before or after, so its step succeeds and must not appear in the
  // list of failures.
  EXPECT_THAT(text, Not(HasSubstr("DeviceInfos.md")));
  EXPECT_TRUE(receiver.devices.empty());  // memory is restored all the same
}

// A missing file is a normal state and gives an empty optional; one that exists but cannot be read
// has to stop the capture, or a rollback would later delete it as if it had never been there.
TEST_F(DeviceChangeTest, UnreadableDeviceFileFailsTheCapture) {
  fs::create_directories(device_infos_md());  // a folder cannot be read as a file
  auto backup = capture_device_metadata_backup(receiver);
  EXPECT_THAT(backup, IsErrorWith(HasSubstr("unable to read")));
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
