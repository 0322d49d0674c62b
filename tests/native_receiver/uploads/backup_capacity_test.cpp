/*
 * Checks when check_backup_capacity lets new bytes in: the free space must cover them, the bytes
 * that known resources still lack, and a fixed reserve. The fixture's env_ supplies the free space
 * or a probe error and records which path was probed. Each kind of refusal has its own status,
 * code and message, compared in full.
 */
#include "native_receiver/uploads/backup_capacity.h"

#include <cerrno>
#include <limits>

#include <gtest/gtest.h>

#include "native_receiver/uploads/upload_constants.h"
#include "receiver_fixture.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::uploads {
namespace {

// 2 GiB, written out here so that the expected sums do not rest on the constant under test.
constexpr std::uint64_t kReserve = 2147483648;

class BackupCapacityTest : public ReceiverFixture {
 protected:
  // Known resources that still expect `missing` bytes.
  void set_outstanding(std::uint64_t missing) {
    // The 500 bytes appear in both totals and cancel out, leaving `missing` as the difference.
    state_.library_index.totals.total_bytes = missing + 500;
    state_.library_index.totals.capped_received_bytes = 500;
  }
};

void expect_error(const std::expected<BackupCapacity, api::ApiError>& result,
                  std::uint16_t status, std::optional<std::string_view> code,
                  std::string_view message) {
  // Stops here if there is a value, as error() may not be called then.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, status);
  EXPECT_EQ(result.error().code, code);
  EXPECT_EQ(result.error().message, message);
}

TEST_F(BackupCapacityTest, ExactlyEnoughPassesAndOneByteLessIsInsufficientStorage) {
  set_outstanding(700);
  // 300 new and 700 outstanding bytes plus the reserve make 2147484648, the figure in the message
  // below.
  env_.available_bytes = 300 + 700 + kReserve;
  auto capacity = check_backup_capacity(state_, 300);
  ASSERT_OK(capacity);
  EXPECT_EQ(capacity->available_bytes, env_.available_bytes);
  EXPECT_EQ(capacity->outstanding_bytes, 700u);
  EXPECT_EQ(capacity->required_bytes, 1000 + kReserve);
  EXPECT_EQ(env_.probed_path, state_.backup_root);

  env_.available_bytes -= 1;
  expect_error(check_backup_capacity(state_, 300), 507, "insufficient_storage",
               "backup space needs 2147484648 bytes available for pending transfers and its "
               "safety reserve, but only 2147484647 bytes are available");
}

TEST_F(BackupCapacityTest, ReceivedBytesBeyondTheTotalCountAsNothingOutstanding) {
  state_.library_index.totals.total_bytes = 10;
  // More received than expected: an unsigned 10 - 20 would wrap to nearly 2^64 and refuse every
  // upload, so the difference has to stop at 0.
  state_.library_index.totals.capped_received_bytes = 20;
  env_.available_bytes = kReserve;
  auto capacity = check_backup_capacity(state_, 0);
  ASSERT_OK(capacity);
  EXPECT_EQ(capacity->outstanding_bytes, 0u);
}

TEST_F(BackupCapacityTest, ByteTotalsThatCannotTakeTheReserveAreTooLarge) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // As much free space as the type can hold, so a refusal here comes from the sums and not from a
  // full disk.
  env_.available_bytes = kMax;
  set_outstanding(10);
  // Adding the 10 outstanding bytes would wrap around to 4, which would look like a tiny request.
  expect_error(check_backup_capacity(state_, kMax - 5), 413, std::nullopt,
               "manifest byte total is too large");
  // This sum does not wrap, but at one byte over the largest reservable count it leaves no room to
  // add the reserve.
  expect_error(check_backup_capacity(state_, kLargestReservableBytes - 9), 413, std::nullopt,
               "manifest byte total is too large");
  auto capacity = check_backup_capacity(state_, kLargestReservableBytes - 10);
  ASSERT_OK(capacity);
  EXPECT_EQ(capacity->required_bytes, kMax);
}

TEST_F(BackupCapacityTest, AMissingBackupFolderIsUnavailableBeforeAnyProbe) {
  state_.backup_root = dir_ / "unplugged";
  expect_error(check_backup_capacity(state_, 1), 503, "backup_storage_unavailable",
               "The backup folder is unavailable. Connect the original drive or choose another "
               "folder.");
  // The probe was never called, so the answer does not depend on what it would report for a
  // missing path.
  EXPECT_EQ(env_.probed_path, std::nullopt);
}

TEST_F(BackupCapacityTest, AFailedProbeIsAStorageError) {
  env_.free_space_error = platform::io_error_from_errno(EIO);
  expect_error(check_backup_capacity(state_, 1), 500, std::nullopt,
               "unable to check backup capacity: " + platform::io_error_from_errno(EIO).message);
  // A permission error gets the status and code of an unavailable folder, unlike the I/O error
  // above, but a message of its own.
  env_.free_space_error = platform::io_error_from_errno(EACCES);
  expect_error(check_backup_capacity(state_, 1), 503, "backup_storage_unavailable",
               "the backup folder is not writable (unable to check backup capacity)");
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
