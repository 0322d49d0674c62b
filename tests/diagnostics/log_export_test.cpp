/*
 * Follows a log export from finding the retained files to the JSON that describes the result. The
 * log files are listed, merged by time and redacted, while a target path is chosen in a dialog and
 * checked against those same sources, so that an export cannot replace a log it reads from. The
 * file dialogs are scripted, so no window opens, and the logs are small files in a temporary
 * folder.
 */
#include "diagnostics/log_export.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/log_redaction.h"
#include "diagnostics/log_tails.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::write_file;

// Gives the same answer to every save dialog and records each request, so a test can check both
// how often and with what the user was asked. An empty answer stands for a cancelled dialog.
class ScriptedDialogs : public file_dialogs::FileDialogService {
 public:
  explicit ScriptedDialogs(std::optional<file_dialogs::DialogAnswer> answer) : answer_(std::move(answer)) {}
  std::optional<file_dialogs::DialogAnswer> show_save_dialog(const file_dialogs::SaveDialogRequest& request) override {
    requests.push_back(request);
    return answer_;
  }
  std::optional<file_dialogs::DialogAnswer> show_folder_dialog(const file_dialogs::FolderDialogRequest&) override {
    return std::nullopt;
  }
  std::vector<file_dialogs::SaveDialogRequest> requests;

 private:
  std::optional<file_dialogs::DialogAnswer> answer_;
};

// The three files hold five lines, which include a shared duplicate, a pair in the wrong order and
// one line without a time stamp.
class LogExportTest : public ::testing::Test {
 protected:
  LogExportTest() {
    fs::create_directories(logs_);
    write_file(logs_ / "receiver.log", "[2024-05-06T07:08:10Z] token=abc\n[2024-05-06T07:08:09Z] shared\n");
    write_file(logs_ / "receiver-migrated-1.log", "unstamped peer=10.0.0.5\n[2024-05-06T07:08:09Z] shared\n");
    write_file(logs_ / "network-performance.log", "[2024-05-06T07:08:11Z] ssid=Home Net\n");
  }
  testing::TempDir dir_;
  // This initialiser uses dir_, so it must be declared after it.
  fs::path logs_ = dir_ / "space" / ".corvanta" / "logs";
};

TEST_F(LogExportTest, SourcesNamesCountsAndMergedRedactedLines) {
  const std::vector<fs::path> sources = list_retained_log_files((dir_ / "space").native());
  EXPECT_THAT(collect_log_source_names(sources),
              ElementsAre("network-performance.log", "receiver-migrated-1.log", "receiver.log"));
  EXPECT_EQ(count_existing_log_files(sources), 3u);
  // Merging sorts by time across the files and keeps the shared line once, so five lines become
  // four. The unstamped line comes first. Redaction hides the last part of the address and the
  // whole network name, including the word after the blank.
  EXPECT_THAT(redact_log_lines(merge_log_tails(sources, kNoLineLimit)),
              ElementsAre("unstamped peer=10.0.0.xx", "[2024-05-06T07:08:09Z] shared",
                          "[2024-05-06T07:08:10Z] token=[redacted]", "[2024-05-06T07:08:11Z] ssid=[redacted]"));

  // A missing file still gives its name as a source, but it does not count as existing.
  const std::vector<fs::path> missing_only{dir_ / "none" / ".corvanta" / "logs" / "receiver.log"};
  EXPECT_THAT(collect_log_source_names(missing_only), ElementsAre("receiver.log"));
  EXPECT_EQ(count_existing_log_files(missing_only), 0u);
  // The byte 0xff is not valid UTF-8, so the name cannot be shown as text and the standard log
  // name takes its place.
  EXPECT_THAT(collect_log_source_names({fs::path("/a/") / std::string("\xff.log")}), ElementsAre("receiver.log"));
}

TEST_F(LogExportTest, RefusedTargetsAreEachNamedAndNothingIsWritten) {
  const std::vector<fs::path> sources = list_retained_log_files((dir_ / "space").native());
  // A hard link is the same file under an unrelated name, so comparing paths would not reveal it
  // as the active log.
  fs::create_hard_link(logs_ / "receiver.log", dir_ / "hard.txt");
  fs::create_directory(dir_ / "folder");
  // The target of this link does not exist, so a check that followed the link would see a free
  // name.
  fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "link.txt");
  // This gives the log folder a second path, and the file below it must still be recognised as the
  // active log.
  fs::create_directory_symlink(logs_, dir_ / "logs-link");
  struct Refusal {
    fs::path chosen;
    std::string text;
  };
  const std::vector<Refusal> refusals = {
      {logs_ / "receiver.log", "choose a location other than Corvanta's active log file"},
      {dir_ / "logs-link" / "receiver.log", "choose a location other than Corvanta's active log file"},
      {dir_ / "hard.txt", "choose a location other than Corvanta's active log file"},
      {dir_ / "folder", "selected log export path is not a file"},
      {dir_ / "link.txt", "selected log export file cannot be a symbolic link"},
      {"logs.txt", "selected log export path must be absolute"},
      {"/", "selected log export path has no file name"},
      {dir_ / "missing" / "x.txt",
       "unable to access selected log export folder: No such file or directory (os error 2)"},
  };
  // The assertion comes first because error() may only be read when the check has failed.
  for (const Refusal& r : refusals) {
    auto checked = validate_log_export_path(r.chosen, sources);
    ASSERT_FALSE(checked) << r.chosen;
    EXPECT_EQ(checked.error(), r.text) << r.chosen;
  }
  // Checking a path must leave no trace: neither the link's target nor the missing folder may have
  // been created.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_OK(validate_log_export_path(dir_ / "export.txt", sources));
  // An existing ordinary file is accepted, since the save dialog already asks for confirmation
  // before overwriting.
  write_file(dir_ / "old-export.txt", "replace me");
  EXPECT_OK(validate_log_export_path(dir_ / "old-export.txt", sources));
}

TEST(ChooseLogExportPath, AsksOnceAndTakesOnlyLocalFileUrls) {
  ScriptedDialogs cancelled(std::nullopt);
  auto none = choose_log_export_path(cancelled, "Corvanta-complete-logs-2024-05-06_07-08-09.txt");
  // Cancelling is a success without a path, so callers can tell it from an answer that could not
  // be used.
  ASSERT_OK(none);
  EXPECT_EQ(*none, std::nullopt);
  ASSERT_EQ(cancelled.requests.size(), 1u);
  const file_dialogs::SaveDialogRequest& request = cancelled.requests[0];
  EXPECT_EQ(request.title, "Export Corvanta Logs");
  EXPECT_EQ(request.suggested_file_name, "Corvanta-complete-logs-2024-05-06_07-08-09.txt");
  EXPECT_EQ(request.filter_name, "Text log");
  EXPECT_THAT(request.filter_extensions, ElementsAre("txt"));
  EXPECT_EQ(request.parent_window_label, "main");
  EXPECT_TRUE(request.confirm_overwrite);

  using Kind = file_dialogs::DialogAnswer::Kind;
  // A plain path is taken as it is, blank included.
  ScriptedDialogs plain(file_dialogs::DialogAnswer{Kind::kPath, "/tmp/a b.txt"});
  EXPECT_EQ(choose_log_export_path(plain, "x.txt").value(), fs::path("/tmp/a b.txt"));
  // In a URL the blank arrives as "%20" and has to be decoded to give the same path as above.
  ScriptedDialogs no_host(file_dialogs::DialogAnswer{Kind::kUri, "file:///tmp/a%20b.txt"});
  EXPECT_EQ(choose_log_export_path(no_host, "x.txt").value(), fs::path("/tmp/a b.txt"));
  // The host name is compared without regard to case, and localhost means this computer just as an
  // empty host does.
  ScriptedDialogs localhost(file_dialogs::DialogAnswer{Kind::kUri, "file://LOCALHOST/tmp/x.txt"});
  EXPECT_EQ(choose_log_export_path(localhost, "x.txt").value(), fs::path("/tmp/x.txt"));
  // Dropping the host would turn this into the local path /share/x.txt, a different file from the
  // one chosen, so it is refused.
  ScriptedDialogs remote(file_dialogs::DialogAnswer{Kind::kUri, "file://nas/share/x.txt"});
  EXPECT_EQ(choose_log_export_path(remote, "x.txt").error(),
            "unable to use selected log export path: the file URL names another computer");
}

// The T becomes an underscore, the colons become hyphens and the final Z is dropped, which leaves
// a name without colons that still sorts by time.
TEST(SuggestedLogExportFileName, TurnsTheStampIntoAFileName) {
  EXPECT_EQ(suggested_log_export_file_name("2024-05-06T07:08:09Z"),
            "Corvanta-complete-logs-2024-05-06_07-08-09.txt");
}

TEST(SerializeLogsExportResult, WritesTheKeysInOrder) {
  // The whole text is compared, so a changed key order or a count written as a string would fail.
  // The values 4 and 3 differ to reveal swapped counts.
  EXPECT_EQ(serialize_logs_export_result({"s1", "2024-05-06T07:08:09Z", 4, 3, "/tmp/x.txt"}),
            "{\"space_id\":\"s1\",\"generated_at\":\"2024-05-06T07:08:09Z\",\"line_count\":4,"
            "\"source_file_count\":3,\"path\":\"/tmp/x.txt\"}");
}

}  // namespace
}  // namespace corvanta::diagnostics
