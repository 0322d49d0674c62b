/*
 * Uploads resources in chunks through write_chunk, finishes them with finish_resource and checks
 * where the file lands, what the reply says and what the index row holds. A finish verifies size
 * and hash of the staged file, looks for an identical filed copy, then moves the file to a free
 * name and commits the row. The lower-level steps, such as the duplicate probe and the choice of a
 * free name, are also called directly to reach states that a plain finish passes through too
 * quickly. Order matters throughout: folders are synced before rows rely on them, and slow hashing
 * stays outside the receiver lock.
 */
#include "native_receiver/uploads/finish_resource.h"

#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/uploads/chunk_write.h"
#include "upload_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

using ::testing::HasSubstr;
using testing::bytes_of;
using testing::kPhoneToken;
using testing::kUploadId;

// 32 bytes long, so upload() sends it as two chunks of 16. The lengths in the log and in the
// recorded steps follow from this.
constexpr std::string_view kPhoto = "photo bytes of the first picture";

// "<status> <received_bytes>" of a resource's committed row, read through a
// connection of its own; "none" when there is no such row.
std::string index_row(const std::filesystem::path& database, const std::string& id) {
  sqlite3* db = nullptr;
  std::string row = "none";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT status, received_bytes FROM resource_state WHERE resource_id = ?",
                           -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        row = fmt::format("{} {}", reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                          sqlite3_column_int64(statement, 1));
      }
    }
    // The statement is finalized before the connection closes, since sqlite3_close refuses while a
    // statement is open. Both calls accept null, so the failed paths can share this cleanup.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return row;
}

// Records the staging and filing steps that reach the disk, each with the
// resource's committed row at that moment, so that the order of file work and
// index commits can be checked.
class DurabilityOrderEnv : public platform::EnvWrapper {
 public:
  // The wrapped env is taken at construction, before the recorder is installed. Taken later, the
  // recorder would be its own target and would call itself without end.
  DurabilityOrderEnv(std::filesystem::path root, std::filesystem::path database, std::string id)
      : EnvWrapper(platform::env()), root_(std::move(root)), database_(std::move(database)), id_(std::move(id)) {}

  std::expected<std::size_t, platform::IoError> pwrite(int fd, std::span<const std::byte> data,
                                                       std::uint64_t offset) override {
    // The note is made before the call is passed on, so the recorded row shows what had been
    // committed when the step began, not what followed from it.
    note("write", path_of(fd));
    return target().pwrite(fd, data, offset);
  }
  std::expected<void, platform::IoError> sync(int fd) override {
    note("fsync", path_of(fd));
    return target().sync(fd);
  }
  std::expected<void, platform::IoError> sync_directory(const std::filesystem::path& dir) override {
    note("fsync folder", dir);
    return target().sync_directory(dir);
  }
  std::expected<void, platform::IoError> rename_noreplace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) override {
    note("rename to", to);
    return target().rename_noreplace(from, to);
  }
  std::expected<void, platform::IoError> make_directory(int dir_fd, const std::filesystem::path& name,
                                                        mode_t mode) override {
    note("make folder", path_of(dir_fd) / name);
    return target().make_directory(dir_fd, name, mode);
  }

  std::vector<std::string> steps;

 private:
  // The env gets bare descriptors, so the path is looked up through Linux's /proc. If that fails
  // the path is empty, matches none of the filters in note() and is not recorded.
  static std::filesystem::path path_of(int fd) {
    std::error_code unread;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), unread);
  }
  // Only the resource's own files and folders and the root that holds its year:
  // the index and the log have theirs.
  void note(std::string_view what, const std::filesystem::path& path) {
    // The paths are compared as text, without touching the disk, so a file that does not exist yet
    // can be recorded too. The root itself comes out as a single dot.
    const std::string relative = path.lexically_relative(root_).generic_string();
    const std::string staging = state::staging_dir(root_).lexically_relative(root_).generic_string();
    // 2024 is the capture year that upload() sets. A test with another year would need this filter
    // changed, or its filing steps would be dropped silently.
    if (relative.starts_with(staging) || relative.starts_with("2024") || relative == ".") {
      steps.push_back(fmt::format("{} {} | row {}", what, relative, index_row(database_, id_)));
    }
  }

  std::filesystem::path root_;
  std::filesystem::path database_;
  std::string id_;
};

class FinishResourceTest : public testing::UploadFixture {
 protected:
  // A resource whose bytes all arrived, in two chunks.
  void upload(const std::string& id, std::string_view content, std::string filename = "IMG_0001.HEIC",
              bool with_capture_month = true) {
    add_resource(id, content, std::move(filename));
    // The capture month is put into the state directly, before the chunks are sent. Without it,
    // filing falls back to another date.
    if (with_capture_month) {
      with_state([&](state::NativeReceiverState& state) {
        state.resources[id].captured_year = "2024";
        state.resources[id].captured_month = "03";
      });
    }
    // The second chunk starts where the first one ended. With an odd length it is the longer one
    // by a byte, so nothing is lost.
    const std::size_t half = content.size() / 2;
    ASSERT_EQ(write_chunk(shared_, kPhoneToken, kUploadId, id, 0, bytes_of(content.substr(0, half))).status, 200);
    ASSERT_EQ(write_chunk(shared_, kPhoneToken, kUploadId, id, half, bytes_of(content.substr(half))).status, 200);
  }

  api::ReceiverResponse finish(const std::string& id) {
    return finish_resource(shared_, kPhoneToken, kUploadId, id);
  }

  // "<status> <received_bytes>" of the resource's row in the index database.
  std::string stored_row(const std::string& id) { return index_row(state::index_database_path(root()), id); }

  // The rule is read when a resource is finished, so a change here affects later finishes and
  // leaves filed files where they are.
  void set_archive_rule(std::string rule) {
    with_state([&](state::NativeReceiverState& state) { state.archive_rule = std::move(rule); });
  }
};

// The three rules share one file name but lead to different folders, so none of the files needs a
// number. The loop uses one receiver, which makes it matter that ids and contents differ from case
// to case.
TEST_F(FinishResourceTest, VerifiedFileLandsInTheFolderItsCaptureDateChoosesForEachRule) {
  const struct {
    std::string rule;
    std::string relative;
  } cases[] = {{"yyyy-mm", "2024/03/IMG_0001.HEIC"}, {"yyyy", "2024/IMG_0001.HEIC"}, {"flat", "IMG_0001.HEIC"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "res-" + std::to_string(++n);
    // With equal content the second and third finish would point at the first copy, and no file
    // would appear in the folder under test.
    const std::string content = std::string(kPhoto) + c.rule;  // different content per case
    set_archive_rule(c.rule);
    upload(id, content);
    const api::ReceiverResponse response = finish(id);
    ASSERT_EQ(response.status, 200) << testing::body_json(response).dump();
    const std::filesystem::path final_path = root() / c.relative;
    EXPECT_EQ(testing::body_json(response),
              (nlohmann::json{{"cleanup_safe", true}, {"final_path", final_path.string()},
                              {"resource_id", id}, {"sha256", state::sha256_hex(content)},
                              {"size", content.size()}, {"status", "verified"},
                              {"storage_date_source", "captured_year_month"},
                              {"storage_relative_path", c.relative}, {"upload_id", kUploadId}}))
        << c.rule;
    EXPECT_EQ(corvanta::testing::read_file(final_path), content) << c.rule;
    // The file was moved, not copied, so nothing is left in staging.
    EXPECT_FALSE(std::filesystem::exists(staging_path(kUploadId, id))) << c.rule;
    EXPECT_EQ(resource(id).status, "verified");
    // Finishing again answers the same and changes nothing.
    EXPECT_EQ(testing::body_json(finish(id)), testing::body_json(response)) << c.rule;
  }
  // The 39 bytes are the 32 of the photo text plus the 7 of the rule name yyyy-mm.
  EXPECT_THAT(receiver_log(), HasSubstr("finish_resource upload_id=upload-1 resource_id=res-1 "
                                        "received_bytes=39 size=39 storage_date_source=captured_year_month"));
}

// Same name but different content: both files have to be kept. The number goes before the
// extension, so the second one is still recognised by its type.
TEST_F(FinishResourceTest, SecondFileOfTheSameNameGetsTheNextFreeName) {
  upload("res-1", kPhoto);
  upload("res-2", "another picture, same file name");
  ASSERT_EQ(finish("res-1").status, 200);
  const api::ReceiverResponse second = finish("res-2");
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(testing::body_json(second)["storage_relative_path"], "2024/03/IMG_0001-1.HEIC");
  EXPECT_EQ(corvanta::testing::read_file(root() / "2024/03/IMG_0001.HEIC"), kPhoto);
  EXPECT_EQ(corvanta::testing::read_file(root() / "2024/03/IMG_0001-1.HEIC"), "another picture, same file name");
}

TEST_F(FinishResourceTest, TargetThatAppearsBeforeTheMoveIsNeverOverwritten) {
  upload("res-1", kPhoto);
  // The hook runs after a free name was chosen and right before the rename, which is the gap a
  // mere check for existence cannot close. The move has to fail on the taken name and go on to the
  // next one.
  env_.before_rename = [](const std::filesystem::path& to) { corvanta::testing::write_file(to, "intruder"); };
  const api::ReceiverResponse response = finish("res-1");
  ASSERT_EQ(response.status, 200) << testing::body_json(response).dump();
  EXPECT_EQ(corvanta::testing::read_file(root() / "2024/03/IMG_0001.HEIC"), "intruder");
  EXPECT_EQ(corvanta::testing::read_file(root() / "2024/03/IMG_0001-1.HEIC"), kPhoto);
  // The record must hold the name that was really used, not the one first chosen.
  EXPECT_EQ(resource("res-1").final_path, (root() / "2024/03/IMG_0001-1.HEIC").string());
}

// Without an extension the number is simply appended. Names are tried in order: README is a file,
// README-1 a link, so README-2 is the first free one, and the number returned matches the suffix.
TEST_F(FinishResourceTest, NamesWithoutExtensionAndTakenNamesCountOn) {
  const std::filesystem::path folder = dir_.path() / "names";
  std::filesystem::create_directories(folder);
  auto free = unique_final_path(folder / "README");
  ASSERT_OK(free);
  EXPECT_EQ(free->path, folder / "README");
  corvanta::testing::write_file(folder / "README", "x");
  // A dangling link takes its name although nothing is behind it.
  std::filesystem::create_symlink(folder / "nowhere", folder / "README-1");
  free = unique_final_path(folder / "README");
  ASSERT_OK(free);
  EXPECT_EQ(free->path, folder / "README-2");
  EXPECT_EQ(free->number, 2u);
}

// Bytes that all arrived but are wrong can only be mended by sending them again:
// the resource starts over from 0, in memory and in its row, with an empty file.
TEST_F(FinishResourceTest, WrongBytesFailTheResourceAndAFullResendFilesIt) {
  upload("res-1", kPhoto);
  // Changes one letter and keeps the 32 bytes, so the size check passes and the hash alone can
  // catch it.
  corvanta::testing::write_file(staging_path(kUploadId, "res-1"),
                                std::string(kPhoto).replace(3, 1, "X"));
  const api::ReceiverResponse response = finish("res-1");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(testing::body_json(response), (nlohmann::json{{"error", "sha256 mismatch"}}));
  EXPECT_EQ(resource("res-1").status, "failed");
  EXPECT_EQ(resource("res-1").error, "sha256 mismatch");
  // Set back to 0 because nobody can tell which bytes are wrong. If the count stayed at 32, the
  // resource would look complete and the client would have nothing left to send.
  EXPECT_EQ(resource("res-1").received_bytes, 0u);
  EXPECT_EQ(stored_row("res-1"), "failed 0");
  EXPECT_EQ(std::filesystem::file_size(staging_path(kUploadId, "res-1")), 0u);
  EXPECT_THAT(receiver_log(),
              HasSubstr("finish_resource_failed upload_id=upload-1 resource_id=res-1 error=sha256 mismatch"));

  // The resend starts at offset 0, as the reset count demands, and the failed status does not stop
  // chunks from being accepted.
  const std::size_t half = kPhoto.size() / 2;
  ASSERT_EQ(write_chunk(shared_, kPhoneToken, kUploadId, "res-1", 0, bytes_of(kPhoto.substr(0, half))).status, 200);
  ASSERT_EQ(write_chunk(shared_, kPhoneToken, kUploadId, "res-1", half, bytes_of(kPhoto.substr(half))).status, 200);
  ASSERT_EQ(finish("res-1").status, 200);
  EXPECT_EQ(corvanta::testing::read_file(root() / "2024" / "03" / "IMG_0001.HEIC"), kPhoto);
}

// A power cut must not lose a file whose bytes a checkpoint counts or that the
// index calls verified: each folder holding a new name is synced before the row
// that relies on the name is committed.
TEST_F(FinishResourceTest, FolderSyncsComeBeforeTheRowsThatNameTheFiles) {
  // The recorder notes the row as it is before each step, and the exact list below fixes both
  // order and number of steps, so an extra or missing sync fails as well.
  DurabilityOrderEnv recorder(root(), state::index_database_path(root()), "res-1");
  {
    platform::ScopedEnv scoped(recorder);
    upload("res-1", kPhoto);
    ASSERT_EQ(finish("res-1").status, 200);
  }
  const std::string staging = staging_path(kUploadId, "res-1").lexically_relative(root()).generic_string();
  const std::string staging_folder = staging.substr(0, staging.rfind('/'));
  // For the 32-byte photo the first chunk ends at 16. The second write therefore still sees a
  // count of 16, and the filing steps see 32.
  const std::string half = std::to_string(kPhoto.size() / 2);
  const std::string size = std::to_string(kPhoto.size());
  // A new folder's name lives in its parent, so it is the parent that has to be synced. The
  // staging file's own folder is synced once, after the first chunk; the second chunk adds no new
  // name.
  const std::string staging_parent = staging_folder.substr(0, staging_folder.rfind('/'));
  // Each new folder (the upload's staging folder, the year, the month) is synced
  // into its parent once, before any row names a file in it.
  EXPECT_THAT(recorder.steps, ::testing::ElementsAre(
      "make folder " + staging_folder + " | row pending 0",
      "fsync " + staging_parent + " | row pending 0",
      "write " + staging + " | row pending 0",
      "fsync " + staging + " | row pending 0",
      "fsync folder " + staging_folder + " | row pending 0",
      "write " + staging + " | row uploading " + half,
      "fsync " + staging + " | row uploading " + half,
      "make folder 2024 | row uploading " + size,
      "fsync . | row uploading " + size,
      "make folder 2024/03 | row uploading " + size,
      "fsync 2024 | row uploading " + size,
      "rename to 2024/03/IMG_0001.HEIC | row committing " + size,
      "fsync folder 2024/03 | row committing " + size));
  // The last recorded step still saw the row as committing, so verified was written after the sync
  // of the month folder. In the other order, a power cut could leave a verified row without its
  // file.
  EXPECT_EQ(stored_row("res-1"), "verified " + size);
}

TEST_F(FinishResourceTest, ShortOrMissingStagingFileFails) {
  add_resource("res-1", kPhoto);
  // No chunk was sent, so there is no staging file. The failure is not final: the next line sends
  // a chunk to the same resource, and it is accepted.
  EXPECT_EQ(testing::body_json(finish("res-1"))["error"], "temp file is missing");
  // Sends 31 of the 32 bytes from offset 0. The size is checked before the hash, so the error
  // names the size although the content is wrong too.
  ASSERT_EQ(write_chunk(shared_, kPhoneToken, kUploadId, "res-1", 0, bytes_of(kPhoto.substr(1))).status, 200);
  EXPECT_EQ(testing::body_json(finish("res-1"))["error"], "size mismatch");
  EXPECT_EQ(resource("res-1").error, "size mismatch");
  // What did arrive stays counted; a later finish looks at the file anew.
  EXPECT_EQ(resource("res-1").received_bytes, kPhoto.size() - 1);
}

// The month of the upload record stands in for the missing capture month, and storage_date_source
// tells the client which of the two was used.
TEST_F(FinishResourceTest, WithoutCaptureDataTheUploadsCreationMonthIsUsed) {
  upload("res-1", kPhoto, "IMG_0001.HEIC", false);
  const api::ReceiverResponse response = finish("res-1");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(testing::body_json(response)["storage_relative_path"], "2025/11/IMG_0001.HEIC");
  EXPECT_EQ(testing::body_json(response)["storage_date_source"], "upload_created_at");
}

// The second resource is verified too but shares the first one's file. Its own name is never used,
// and its staged bytes are dropped as no longer needed.
TEST_F(FinishResourceTest, IdenticalContentPointsAtTheIntactCopy) {
  upload("res-1", kPhoto);
  ASSERT_EQ(finish("res-1").status, 200);
  upload("res-2", kPhoto, "IMG_0002.HEIC");
  const api::ReceiverResponse response = finish("res-2");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(testing::body_json(response)["final_path"], (root() / "2024/03/IMG_0001.HEIC").string());
  EXPECT_FALSE(std::filesystem::exists(root() / "2024/03/IMG_0002.HEIC"));
  EXPECT_FALSE(std::filesystem::exists(staging_path(kUploadId, "res-2")));
}

// The duplicate search hashes without the lock; under it, the outcome is kept
// only while what it rests on stands.
TEST_F(FinishResourceTest, DuplicateProbeAnswersOnlyWhileWhatItRestsOnStands) {
  upload("res-1", kPhoto);
  upload("res-2", kPhoto, "IMG_0002.HEIC");
  upload("res-3", kPhoto, "IMG_0003.HEIC");
  // Upload and resource id are enough here, since the test stops before anything is filed.
  VerificationJob job;
  job.upload_id = kUploadId;
  job.resource_id = "res-2";
  DuplicateProbe before_any_copy;
  with_state([&](state::NativeReceiverState& state) { before_any_copy = collect_duplicate_probe(state, job); });
  // With no filed copy to compare, the probe is complete at once and its answer is that there is
  // none. That answer holds until a copy is filed.
  EXPECT_TRUE(before_any_copy.checked);  // nothing to hash yet
  ASSERT_EQ(finish("res-1").status, 200);

  DuplicateProbe probe;
  with_state([&](state::NativeReceiverState& state) {
    // A copy filed since: the empty outcome no longer answers.
    EXPECT_FALSE(duplicate_probe_current(state, job, before_any_copy));
    probe = collect_duplicate_probe(state, job);
  });
  // Now res-1 is a candidate, but its file has not been read yet, so the probe is still open.
  ASSERT_FALSE(probe.checked);
  // Called outside with_state on purpose: this step reads the whole candidate file, and other
  // requests should not have to wait for that.
  check_duplicate_probe(probe, root());
  ASSERT_TRUE(probe.found.has_value());
  EXPECT_EQ(probe.found->resource_id, "res-1");

  // Another identical upload filed meanwhile leaves the found copy standing.
  ASSERT_EQ(finish("res-3").status, 200);
  with_state([&](state::NativeReceiverState& state) {
    EXPECT_TRUE(duplicate_probe_current(state, job, probe));
    // The found copy's resource changed: look again.
    state.resources["res-1"].updated_at = "2026-01-01T00:00:00Z";
    EXPECT_FALSE(duplicate_probe_current(state, job, probe));
  });
}

// A probe that no longer answers never sends the search under the lock (where
// it would read the whole copy): the content is filed as a copy of its own.
TEST_F(FinishResourceTest, AStaleDuplicateProbeFilesACopyOfItsOwn) {
  upload("res-1", kPhoto);
  upload("res-2", kPhoto, "IMG_0002.HEIC");
  // The fields are filled by position, so a new or moved member in VerificationJob has to be
  // followed here. The archive rule is left blank and read from the state under the lock just
  // below.
  VerificationJob job{std::string(kUploadId), "res-2", staging_path(kUploadId, "res-2"),
                      state::sha256_hex(kPhoto), root(), "", "IMG_0002.HEIC", "2024", "03",
                      "captured_year_month", "2026-01-01T00:00:00Z", kPhoto.size(), 1767225600};
  DuplicateProbe stale;
  with_state([&](state::NativeReceiverState& state) {
    job.archive_rule = state.archive_rule;
    stale = collect_duplicate_probe(state, job);
  });
  // Taken before anything was filed, so the probe says that there is no copy. The finish that
  // follows makes this untrue.
  ASSERT_TRUE(stale.checked);
  ASSERT_EQ(finish("res-1").status, 200);  // a copy filed since: the probe is stale

  with_state([&](state::NativeReceiverState& state) {
    // The direct call skips the part of a finish that marks the resource as being verified, so the
    // test sets that status itself.
    state.resources["res-2"].status = state::kStatusVerifying;
    auto filed = commit_verified_resource(state, job, 0, stale);
    ASSERT_TRUE(filed.has_value()) << filed.error().message;
    // The file keeps its own name next to the identical IMG_0001.HEIC. A second copy costs space,
    // but the lock is not held while a large file is read.
    EXPECT_EQ((*filed)["final_path"], (root() / "2024/03/IMG_0002.HEIC").string());
  });
  EXPECT_EQ(corvanta::testing::read_file(root() / "2024/03/IMG_0002.HEIC"), kPhoto);
}

// The first finish is played by the test, which sets the status by hand. The staged bytes are
// intact, so a size mismatch in the answer can come from the recorded outcome alone and shows that
// the waiting call did not verify anything itself.
TEST_F(FinishResourceTest, SecondFinishWaitsForTheFirstOnesOutcome) {
  upload("res-1", kPhoto);
  with_state([](state::NativeReceiverState& state) { state.resources["res-1"].status = "verifying"; });
  // launch::async forces a real thread. A deferred call would run inside get(), and the wait below
  // would not report a timeout.
  auto waiting = std::async(std::launch::async, [this] { return finish("res-1"); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  with_state([](state::NativeReceiverState& state) {
    // The outcome is written before the waiters are woken, because a waiter that wakes up looks at
    // the status and goes back to waiting while it is still verifying.
    state.resources["res-1"].status = "failed";
    state.resources["res-1"].error = "size mismatch";
  });
  notify_finish_waiters();
  const api::ReceiverResponse response = waiting.get();
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(testing::body_json(response)["error"], "size mismatch");
}

// The status stays at verifying, as if the first finish never came to an end. The answer is a 500,
// since it says nothing about the client's bytes.
TEST_F(FinishResourceTest, SecondFinishGivesUpAfterTheWaitLimit) {
  upload("res-1", kPhoto);
  with_state([](state::NativeReceiverState& state) { state.resources["res-1"].status = "verifying"; });
  auto waiting = std::async(std::launch::async, [this] { return finish("res-1"); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The clock is moved once the call is already waiting, so its time limit was counted from the
  // old time. The wake-up makes it look at the clock again, and the test need not sit through the
  // real limit.
  env_.steady_ahead_s = kFinishWaitLimit.count();
  notify_finish_waiters();
  const api::ReceiverResponse response = waiting.get();
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(testing::body_json(response)["error"], "resource verification timed out");
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
