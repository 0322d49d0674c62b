// Polls of an index that did not change reuse the last figures without opening
// it; a change shows at the next poll.
#include <sys/inotify.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_fixture.h"
#include "native_receiver/state/index_store.h"
#include "platform/env.h"
#include "space_status/backup_space_local_status.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::space_status {
namespace {

namespace fs = std::filesystem;
namespace state = native_receiver::state;
using nlohmann::json;

// Watches the index's folder with inotify, so a test can tell whether a poll really opened the
// database or answered from earlier figures. A test stores an index, polls it, empties the event
// queue with index_opened(), polls again and then asks index_opened() about that last poll alone.
class StatusPollTest : public ::testing::Test {
 protected:
  StatusPollTest() {
    // inotify_add_watch() needs an existing path, so the folder is made first.
    fs::create_directories(state::metadata_dir(root()));
    // Non-blocking, so that index_opened() returns when the queue is empty instead of waiting for
    // an event.
    watch_ = platform::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ::inotify_add_watch(watch_.get(), state::metadata_dir(root()).c_str(), IN_OPEN);
  }

  fs::path root() const { return dir_.path() / "space"; }
  desktop::BackupSpace space() const { return {"space-1", "Photos", root().string(), std::nullopt, "1", "1"}; }

  // Writes an index with entries r-0 up to r-(resources - 1), so store(3) should be counted as 3
  // by poll().
  void store(int resources) {
    json index = {{"receiver_id", "r"}, {"devices", json::object()}, {"uploads", json::object()},
                  {"resources", json::object()}};
    for (int i = 0; i < resources; ++i) {
      const std::string id = fmt::format("r-{}", i);
      index["resources"][id] = {{"resource_id", id}, {"status", "verified"}, {"size", 10}, {"received_bytes", 10},
                                {"updated_at", "2024-06-01T10:00:00Z"}};
    }
    ASSERT_OK(state::write_receiver_index_value(state::index_database_path(root()), std::move(index)));
  }

  // A failed computation is recorded as a test failure and gives 0.
  std::uint64_t poll() {
    auto status = compute_backup_space_local_status(space(), nullptr);
    EXPECT_TRUE(status.has_value()) << status.error();
    return status ? status->resource_count : 0;
  }

  // Whether the index database was opened since the last call.
  bool index_opened() {
    // Reading takes the events off the queue, so a call also resets the question for the next one.
    bool opened = false;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch_.get(), buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Events about the folder itself carry no name. The exact comparison leaves out other
        // files in the folder, such as a write-ahead log.
        if (event->len > 0 && std::string(event->name) == state::kIndexFileName) opened = true;
        // Records vary in length: the name field of `len` bytes follows the fixed header.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opened;
  }

  corvanta::testing::TempDir dir_;
  state::testing::FixedClockEnv clock_;
  // Declared after clock_, so the clock is built first and destroyed last.
  platform::ScopedEnv scoped_{clock_};
  platform::UniqueFd watch_;
};

TEST_F(StatusPollTest, AnUnchangedIndexIsNotOpenedAndAChangeShowsAtTheNextPoll) {
  clock_.set_unix_seconds(std::time(nullptr) + 3600);  // every file long settled
  store(3);
  EXPECT_EQ(poll(), 3u);
  EXPECT_EQ(poll(), 3u);
  (void)index_opened();
  EXPECT_EQ(poll(), 3u);
  EXPECT_FALSE(index_opened());

  // Another reader comes and goes, removing the empty write-ahead log.
  state::testing::exec_sql(state::index_database_path(root()), "SELECT count(*) FROM resource_state");
  (void)index_opened();
  EXPECT_EQ(poll(), 3u);
  EXPECT_FALSE(index_opened());

  store(4);
  EXPECT_EQ(poll(), 4u);
  EXPECT_TRUE(index_opened());
}

TEST_F(StatusPollTest, AnIndexWrittenJustNowIsReadAgain) {
  // The clock stands at the moment of the write here, not an hour past it, so the second poll
  // opens the index although nothing changed.
  clock_.set_unix_seconds(std::time(nullptr));
  store(3);
  EXPECT_EQ(poll(), 3u);
  (void)index_opened();
  EXPECT_EQ(poll(), 3u);
  EXPECT_TRUE(index_opened());
}

}  // namespace
}  // namespace corvanta::space_status
