// export_backup_space_logs through the program's command table, with scripted
// save dialogs and a fake clock: the file against a golden copy, the edge cases
// as a table, and the name-suffix rule that never replaces a file unasked.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_dialogs.h"
#include "commands/command_table.h"
#include "commands/dispatcher_fixture.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_settings.h"
#include "desktop/settings_file.h"
#include "platform/env.h"
#include "support/fake_clock.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::read_file;
using corvanta::testing::write_file;

// 2026-03-01T12:00:00Z, two hours after the fixture's lines.
constexpr std::int64_t kNow = 1772366400;
const fs::path kFixture = fs::path(CORVANTA_COMMANDS_TEST_DIR) / "fixtures" / "complete_logs";

// Every test gets its own home folder, with one configured space whose log folder already exists.
// The members depend on each other from top to bottom: HOME and XDG_CONFIG_HOME must point into
// home_ before the constructor body writes any settings, and clock_ must exist before env_ takes
// it.
class LogsExportCommandTest : public ::testing::Test {
 protected:
  LogsExportCommandTest() : env_(clock_) {
    fs::create_directories(logs_);
    add_space("0123456789abcdef", space_);
  }

  // Loads the saved settings and appends, so a second call adds to the constructor's space instead
  // of replacing it. The folder is not created here; a test for an unavailable space relies on
  // that.
  void add_space(const std::string& id, const fs::path& folder) {
    desktop::DesktopSettings settings = desktop::load_desktop_settings_or_default();
    settings.backup_spaces.push_back(desktop::BackupSpace{id, "Family", folder.native(), std::nullopt, "1", "1"});
    ASSERT_TRUE(desktop::write_desktop_settings(settings));
  }

  // The fixture's files in the space's log folder, dated an hour before now.
  void copy_fixture() {
    for (const auto& entry : fs::directory_iterator(kFixture)) {
      fs::copy_file(entry.path(), logs_ / entry.path().filename());
      // A fresh copy carries the real time of the test run, which is unrelated to the fake clock.
      // This dates each file 11:00 on the fake day, inside the 24 hours of retention that the
      // export states.
      fs::last_write_time(logs_ / entry.path().filename(),
                          std::chrono::file_clock::from_sys(corvanta::testing::unix_time(kNow) - std::chrono::hours(1)));
    }
  }

  testing::CallResult export_logs(std::string_view id = "0123456789abcdef") {
    return harness_.call("export_backup_space_logs", nlohmann::json{{"spaceId", id}}.dump());
  }

  corvanta::testing::TempDir home_;
  corvanta::testing::ScopedEnvVar home_var_{"HOME", home_.path().c_str()};
  corvanta::testing::ScopedEnvVar config_var_{"XDG_CONFIG_HOME", (home_.path() / ".config").c_str()};
  corvanta::testing::FakeClockEnv clock_{corvanta::testing::unix_time(kNow)};
  platform::ScopedEnv env_;
  fs::path space_ = home_.path() / "space";
  fs::path logs_ = space_ / ".corvanta" / "logs";
  fs::path out_ = home_.path() / "out";
  testing::ScriptedDialogShell shell_;
  testing::DispatcherHarness harness_{command_table(), {}, &shell_};
};

TEST_F(LogsExportCommandTest, TheFileMatchesItsGoldenCopy) {
  copy_fixture();
  fs::create_directories(out_);
  shell_.answer((out_ / "export.txt").native());
  auto reply = export_logs();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, R"({"space_id":"0123456789abcdef","generated_at":"2026-03-01T12:00:00Z","line_count":7,)"
                        R"("source_file_count":2,"path":")" + (out_ / "export.txt").native() + "\"}");
  const fs::path golden = fs::path(CORVANTA_COMMANDS_TEST_DIR) / "golden" / "complete_logs_export.txt";
  EXPECT_EQ(read_file(out_ / "export.txt"), read_file(golden));

  ASSERT_EQ(shell_.asked().size(), 1u);
  EXPECT_EQ(shell_.asked()[0].kind, "save");
  EXPECT_EQ(shell_.asked()[0].title, "Export Corvanta Logs");
  // The name follows the fake clock in UTC, with dashes in place of the colons of 12:00:00.
  EXPECT_EQ(shell_.asked()[0].suggested_name, "Corvanta-complete-logs-2026-03-01_12-00-00.txt");
}

// What the user picks, and what the export answers and leaves behind.
TEST_F(LogsExportCommandTest, EdgeCases) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& out)> arrange;
    std::optional<std::string> chosen;  // relative to out_, or nothing for a cancel
    std::string reply;                  // the failure text, "null", or "ok"
    std::optional<std::string> written; // the file that must hold the export
  };
  const std::vector<Case> cases = {
      {"a name without extension gets .txt", {}, "plain", "ok", "plain.txt"},
      {"a .log name keeps its extension", {}, "copy.log", "ok", "copy.log"},
      {"an existing file of the chosen name is replaced",
       [](const fs::path& out) { write_file(out / "old.txt", "old contents that are longer than the export"); }, "old.txt",
       "ok", "old.txt"},
      {"cancel", {}, std::nullopt, "null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty folder, so a file left by an earlier row cannot pass for the
    // one this row must write.
    fs::remove_all(out_);
    fs::create_directories(out_);
    if (c.arrange) c.arrange(out_);
    shell_.answer(c.chosen ? std::optional((out_ / *c.chosen).native()) : std::nullopt);
    auto reply = export_logs();
    if (c.reply == "ok") {
      ASSERT_TRUE(reply.ok) << reply.text;
      EXPECT_EQ(nlohmann::json::parse(reply.text)["path"], (out_ / *c.written).native());
      EXPECT_TRUE(read_file(out_ / *c.written).starts_with("Corvanta Desktop complete retained logs\n"));
    } else {
      EXPECT_EQ(reply.text, c.reply);
    }
  }
  EXPECT_FALSE(fs::exists(out_ / "plain"));
}

// The log folder exists, but notes.txt adds nothing to either count although its line is only two
// hours old. The header still names receiver.log as the source with a file count of zero, and the
// sixteen-character id shrinks to its first and last four characters, 0123...cdef.
TEST_F(LogsExportCommandTest, NoLogFileGivesTheReceiverLogAsOnlySource) {
  write_file(logs_ / "notes.txt", "[2026-03-01T10:00:03Z] kept out\n");
  shell_.answer((home_.path() / "empty.txt").native());
  auto reply = export_logs();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(read_file(home_.path() / "empty.txt"),
            "Corvanta Desktop complete retained logs\n"
            "backup_space=[selected backup space]\n"
            "backup_space_id=0123...cdef\n"
            "source=receiver.log\n"
            "generated_at=2026-03-01T12:00:00Z\n"
            "retention_hours=24\n"
            "redacted=true\n"
            "source_file_count=0\n"
            "line_count=0\n"
            "\n");
}

// The chosen path is one of the export's own inputs. The contents are compared as well as the
// message, because a refusal that came after opening the file for writing would already have
// emptied it.
TEST_F(LogsExportCommandTest, TheActiveLogIsRefusedAsTarget) {
  copy_fixture();
  const std::string before = read_file(logs_ / "receiver.log");
  shell_.answer((logs_ / "receiver.log").native());
  EXPECT_EQ(export_logs().text, "choose a location other than Corvanta's active log file");
  EXPECT_EQ(read_file(logs_ / "receiver.log"), before);
}

// A cancel is a success whose value is JSON null, not a failure. The old export in the log folder
// is gone all the same, so the clean-up does not depend on a file being saved.
TEST_F(LogsExportCommandTest, CancelAnswersNullAfterTheMaintenance) {
  write_file(logs_ / "corvanta-recent-logs-2026-01-01.txt", "old export\n");
  shell_.answer(std::nullopt);
  auto reply = export_logs();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  EXPECT_FALSE(fs::exists(logs_ / "corvanta-recent-logs-2026-01-01.txt"));
}

// Showing the first and last four characters would reveal all of a three-character id, so the file
// gives just its length, id:3. The padded id still finds its space, and the reply carries it
// trimmed and unmasked.
TEST_F(LogsExportCommandTest, ShortIdsAreMaskedByLengthAndTheReplyKeepsTheId) {
  add_space("abc", home_.path() / "short");
  fs::create_directories(home_.path() / "short");
  shell_.answer((home_.path() / "short.txt").native());
  auto reply = export_logs("  abc ");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(nlohmann::json::parse(reply.text)["space_id"], "abc");
  EXPECT_NE(read_file(home_.path() / "short.txt").find("\nbackup_space_id=id:3\n"), std::string::npos);
}

// The first id is configured but its folder was never created; the second is in no settings at
// all. Each gets its own message, and neither got as far as asking the user for a file name.
TEST_F(LogsExportCommandTest, FailuresBeforeTheDialogShowNone) {
  add_space("gone-space-id", home_.path() / "gone");
  EXPECT_EQ(export_logs("gone-space-id").text,
            "The backup folder is unavailable. Connect the original drive or choose another folder.");
  EXPECT_EQ(export_logs("no-such-space").text, "backup space is not configured");
  EXPECT_TRUE(shell_.asked().empty());
}

// The dialog confirmed replacing the name typed, not the one with ".txt" added.
TEST_F(LogsExportCommandTest, AnAddedExtensionNeverReplacesAFile) {
  fs::create_directories(out_);
  write_file(out_ / "notes.txt", "mine");
  // A dangling link: an existence test that follows links would call linked.txt free, and the
  // write would then create planted-target. The link itself has to count as a taken name.
  fs::create_symlink(out_ / "planted-target", out_ / "linked.txt");
  // Both names lack an extension, so the files at stake are notes.txt and linked.txt. A name typed
  // in full, such as old.txt in the edge cases, is replaced.
  for (std::string_view typed : {"notes", "linked"}) {
    shell_.answer((out_ / typed).native());
    EXPECT_EQ(export_logs().text, "selected log export file already exists") << typed;
  }
  EXPECT_EQ(read_file(out_ / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(out_ / "planted-target"));
  EXPECT_FALSE(fs::exists(out_ / "notes"));
}

}  // namespace
}  // namespace corvanta::commands
