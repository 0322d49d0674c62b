/*
 * Runs the media discovery loop on a real thread and checks how its scans answer cancels, stops,
 * repeated refreshes and an unreadable folder. A hook that runs after a file read lets a test act
 * at an exact point inside a scan, on the worker's own thread. The test thread then polls the
 * receiver log until the expected number of outcome lines is there, and compares them with the
 * progress record. State, log and progress are shared with the worker, so the helpers go through
 * the state lock. The first scan comes without a refresh, which is why tests count it as outcome
 * one.
 */
#include "native_receiver/runtime/media_discovery_worker.h"

#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/library/media_discovery_fixture.h"
#include "native_receiver/library/media_discovery_requests.h"
#include "platform/env.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The worker waits up to 300 s per wait; a stop that slipped between its check and
// its wait would hold this test for that long, so each stop is raced many times.
TEST(MediaDiscoveryWorker, TakesTheStartRequestAndEndsOnStop) {
  for (int round = 0; round < 200; ++round) {
    auto state = std::make_shared<state::ReceiverStateCell>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto control = std::make_shared<state::MediaDiscoveryControl>();
    std::thread worker(run_media_discovery_loop, state, stop, control);
    // Round 0 holds the stop back until the worker has taken the start request. The guard lives
    // for one pass only, so the mutex is free between passes for the worker to clear the request.
    // Later rounds stop at once, at whatever point the new thread has reached.
    if (round == 0) {
      for (;;) {
        std::lock_guard lock(control->mutex);
        if (!control->pending_request) break;
      }
    }
    request_media_discovery_stop(*stop, *control);
    worker.join();
    EXPECT_TRUE(stop->load());
  }
}

// A worker on the fixture's state, with hooks in its scans' hashing loop.
class MediaDiscoveryWorkerTest : public library::MediaDiscoveryFixture {
 protected:
  // A std::thread destroyed while still joinable terminates the process, so the join has to happen
  // here, also when a failed ASSERT has left the test early.
  ~MediaDiscoveryWorkerTest() override { stop_worker(); }

  void start_worker(library::MediaDiscoveryScanHooks hooks = {}) {
    // The worker must wait on the same control that the state holds, because refresh() and
    // cancel() reach it through the state.
    control_ = locked_state()->media_discovery_control;
    worker_ = std::thread(run_media_discovery_loop_with_hooks, shared_, stop_flag_, control_, std::move(hooks));
  }

  void stop_worker() {
    // False when no worker was started or a test has already joined it, so a test may join by
    // itself and the destructor can still call this.
    if (!worker_.joinable()) return;
    request_media_discovery_stop(*stop_flag_, *control_);
    worker_.join();
  }

  state::ReceiverStateCell::Guard locked_state() { return *shared_->lock(); }

  // The guard is a temporary that lives until the end of the full expression, so the lock covers
  // the whole handler call. From a read hook this takes the state lock on the worker's thread, in
  // the middle of a scan.
  nlohmann::json refresh() { return library::handle_media_discovery_refresh(*locked_state()); }
  nlohmann::json cancel() { return library::handle_media_discovery_cancel(*locked_state()); }

  // Returns a copy, so a test's checks all see one moment even if the worker moves on.
  state::MediaDiscoveryProgress locked_progress() { return locked_state()->media_discovery; }

  // The receiver log's discovery outcome lines, in order.
  std::vector<std::string> outcome_lines() {
    auto guard = locked_state();  // lines are appended under the lock
    std::vector<std::string> lines;
    std::istringstream log(receiver_log());
    for (std::string line; std::getline(log, line);) {
      // The bracket closes the timestamp, so this matches only where the event name comes right
      // after it.
      if (line.find("] media_discovery_") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  void wait_for_outcomes(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each poll takes and drops the state lock; the sleep runs without it, so the worker can
    // append its line.
    while (outcome_lines().size() < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "scans: " << outcome_lines().size();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void put_photos(int count) {
    // The number is part of the content as well as the name, so no photo is a duplicate of
    // another.
    for (int i = 0; i < count; ++i) put("photos/" + std::to_string(i) + ".jpg", "photo " + std::to_string(i));
  }

  std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<state::MediaDiscoveryControl> control_;
  std::thread worker_;
};

// The n-th read of the scans (from 1) runs `action`.
library::MediaDiscoveryScanHooks on_read(int n, std::function<void()> action) {
  // The count is shared between copies of the hook and runs on across scans, so the action fires
  // once, when the count equals n.
  auto reads = std::make_shared<int>(0);
  library::MediaDiscoveryScanHooks hooks;
  hooks.after_read = [reads, n, action = std::move(action)](const std::filesystem::path&) {
    if (++*reads == n) action();
  };
  return hooks;
}

TEST_F(MediaDiscoveryWorkerTest, ACancelDuringAScanMergesTheBatchInHandAndIsRecorded) {
  put_photos(5);
  nlohmann::json reply;
  // The hook writes reply on the worker's thread. Reading it below is ordered by the state lock,
  // under which the outcome line was appended later and then seen by the wait.
  start_worker(on_read(2, [&] { reply = cancel(); }));
  wait_for_outcomes(1);

  EXPECT_EQ(reply["cancel_requested"], true);
  EXPECT_EQ(reply["media_discovery"]["cancellation_requested"], true);
  const state::MediaDiscoveryProgress p = locked_progress();
  EXPECT_TRUE(p.cancelled);
  EXPECT_FALSE(p.running);
  // The reply showed this flag set; the end of the scan clears it and leaves cancelled as the
  // lasting record.
  EXPECT_FALSE(p.cancellation_requested);
  // The second file was abandoned mid-read; the first is merged.
  EXPECT_EQ(p.hashed_files, 1u);
  EXPECT_EQ(p.imported_files, 1u);
  EXPECT_THAT(outcome_lines().at(0),
              HasSubstr("media_discovery_cancelled scanned_files=2 hashed_files=1 imported_files=1"));
}

TEST_F(MediaDiscoveryWorkerTest, AStopDropsTheBatchInHandRecordsACancelAndEndsTheThread) {
  put_photos(5);
  start_worker(on_read(2, [&] { request_media_discovery_stop(*stop_flag_, *control_); }));
  // Joined without a further request, so the test gets past here only if the stop sent from inside
  // the scan ends the loop.
  worker_.join();

  const state::MediaDiscoveryProgress p = locked_progress();
  EXPECT_TRUE(p.cancelled);
  // One file was hashed but none imported: unlike a cancel, a stop does not merge what was already
  // hashed.
  EXPECT_EQ(p.imported_files, 0u);
  EXPECT_TRUE(locked_state()->resources.empty());
  EXPECT_THAT(outcome_lines(), ::testing::ElementsAre(HasSubstr(
                                   "media_discovery_cancelled scanned_files=2 hashed_files=1 imported_files=0")));
}

TEST_F(MediaDiscoveryWorkerTest, ThreeRefreshesDuringOneScanCauseOneMoreScan) {
  put_photos(1);
  start_worker(on_read(1, [&] {
    // The three requests fold into one pending flag, so the total is 1 + 1 scans and not 1 + 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(refresh()["requested"], true);
  }));
  wait_for_outcomes(2);
  // A third scan would start at once; give it the chance to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_EQ(outcome_lines().size(), 2u);
  // The second scan still sees the photo, but the first has imported it, so nothing is hashed
  // again.
  EXPECT_THAT(outcome_lines().at(1), HasSubstr("media_discovery_complete scanned_files=1 hashed_files=0 "
                                               "imported_files=0 imported_bytes=0"));
}

TEST_F(MediaDiscoveryWorkerTest, ACancelWhileIdleAnswersFalseAndLeavesTheNextScanAlone) {
  start_worker();
  wait_for_outcomes(1);
  EXPECT_THAT(outcome_lines().at(0), HasSubstr("media_discovery_complete scanned_files=0 hashed_files=0 "
                                               "imported_files=0 imported_bytes=0"));

  // A cancel with no scan running must leave no flag behind, or the scan after the refresh would
  // end as cancelled.
  EXPECT_EQ(cancel()["cancel_requested"], false);
  put("new.jpg", "new photo");
  refresh();
  wait_for_outcomes(2);

  const state::MediaDiscoveryProgress p = locked_progress();
  EXPECT_FALSE(p.cancelled);
  EXPECT_EQ(p.imported_files, 1u);
  // "new photo" is 9 bytes long.
  EXPECT_EQ(p.imported_bytes, 9u);
  EXPECT_TRUE(p.started_at && p.completed_at);
}

// A folder name may hold a line feed; the failure's log line must stay one line.
class FailingFolderEnv : public platform::EnvWrapper {
 public:
  FailingFolderEnv(platform::Env& target, std::filesystem::path folder)
      : EnvWrapper(target), folder_(std::move(folder)) {}
  std::expected<platform::UniqueFd, platform::IoError> open_directory(
      int dir_fd, const std::filesystem::path& name) override {
    // The comparison is with the whole path, as the scan passes it; other folders go through to
    // the wrapped environment.
    if (name == folder_) return std::unexpected(platform::io_error_from_errno(EACCES));
    return EnvWrapper::open_directory(dir_fd, name);
  }

 private:
  std::filesystem::path folder_;
};

TEST_F(MediaDiscoveryWorkerTest, AFailedScanLogsItsErrorEscapedAndKeepsItPlainInTheProgress) {
  put("evil\n[2024-01-01T00:00:00Z] forged/x.jpg", "x");
  FailingFolderEnv failing(env_, dir_ / "evil\n[2024-01-01T00:00:00Z] forged");
  // Declared after failing, so the previous environment is back in place before failing is
  // destroyed.
  platform::ScopedEnv scope(failing);
  start_worker();
  wait_for_outcomes(1);

  const std::string error = "unable to read backup folder " +
                            (dir_ / "evil\n[2024-01-01T00:00:00Z] forged").string() +
                            ": Permission denied (os error 13)";
  EXPECT_EQ(locked_progress().error, error);
  EXPECT_FALSE(locked_progress().running);
  EXPECT_THAT(outcome_lines().at(0), HasSubstr("media_discovery_failed error=unable to read backup folder"));
  EXPECT_THAT(outcome_lines().at(0), HasSubstr("evil\\n[2024-01-01T00:00:00Z] forged"));
  EXPECT_THAT(receiver_log(), Not(HasSubstr("\n[2024-01-01T00:00:00Z] forged")));
  // The worker must be joined while failing and scope still exist; the fixture's destructor would
  // do it only after both are gone.
  stop_worker();
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
