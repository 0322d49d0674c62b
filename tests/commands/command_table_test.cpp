// The program's command table: the golden list of its rows, and the bodies that
// the table holds itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "commands/dispatcher_fixture.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_states.h"
#include "desktop/desktop_settings.h"
#include "desktop/settings_file.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

using testing::bytes_payload;
using testing::DispatcherHarness;
using testing::json_payload;

// Turns one argument description into the wording of the golden list. A state argument shows its
// key and the name its state is registered under, such as "pending = PendingAppUpdate"; app and
// window arguments appear without a key.
std::string kind_text(const ArgSpec& arg) {
  switch (arg.kind) {
    case ArgKind::kText: return std::string(arg.key) + " text";
    case ArgKind::kOptionalText: return std::string(arg.key) + " opt. text";
    case ArgKind::kOptionalU32: return std::string(arg.key) + " opt. u32";
    case ArgKind::kBool: return std::string(arg.key) + " bool";
    case ArgKind::kOptionalBool: return std::string(arg.key) + " opt. bool";
    case ArgKind::kOptionalTextList: return std::string(arg.key) + " opt. text list";
    case ArgKind::kDesktopSettings: return std::string(arg.key) + " DesktopSettings";
    case ArgKind::kState: return std::string(arg.key) + " = " + std::string(arg.state_name);
    case ArgKind::kApp: return "app";
    case ArgKind::kWindow: return "window";
  }
  // Reached only by a kind that has no case above. Such a row then shows "?" in its line and fails
  // the comparison, so a new kind needs its own case here.
  return "?";
}

// Gives the last column of a golden line. The join prefix stands in quotes so that its trailing
// space, which separates it from the failure text that follows, is part of what is compared.
std::string mode_text(const CommandSpec& spec) {
  switch (spec.mode) {
    case CommandMode::kSync: return "sync";
    case CommandMode::kAsync: return "async";
    case CommandMode::kAsyncPool: return "async+pool \"" + std::string(spec.join_prefix) + "\"";
  }
  return "?";
}

// One line per row, in the table's order: name, arguments in reading order, mode
// and join prefix. Each command issue adds its rows here together with the body.
TEST(CommandTableTest, GoldenList) {
  // The order of this list counts, because it is compared position by position with the table. A
  // row that is added, removed, moved or changed in its arguments needs the same edit here.
  const std::vector<std::string> golden = {
      "authorize_backup_space_desktop | spaceId text | async+pool \"unable to authorize backup space: \"",
      "backup_space_local_statuses | | async+pool \"unable to read backup space statuses: \"",
      "backup_space_recent_logs | spaceId text | sync",
      "check_for_app_update | app; pending = PendingAppUpdate | async",
      "choose_backup_directory | app; title opt. text; spaceId opt. text | async",
      "desktop_environment_check | baseUrl text; app | sync",
      "desktop_name | | sync",
      "desktop_status | state = ReceiverSession | sync",
      "desktop_settings | | async+pool \"unable to read desktop settings: \"",
      "ensure_backup_space_receiver | spaceId text | async+pool \"unable to start backup space receiver: \"",
      "ensure_local_receiver | backupRoot text; directoryOpened bool; receiverProcess = NativeReceiverHandle; "
      "sessionState = ReceiverSession | sync",
      "export_backup_space_logs | app; spaceId text | async",
      "get_backup_directory_access | spaceId text; clientDeviceId text; receiverSessions = "
      "BackupSpaceReceiverSessions | sync",
      "grant_backup_directory_access | app; spaceId text; clientDeviceId text; pickerTitle opt. text; "
      "receiverSessions = BackupSpaceReceiverSessions | async",
      "install_app_update | app; pending = PendingAppUpdate | async",
      "network_performance_diagnostics | | async+pool \"unable to read network performance diagnostics: \"",
      "open_corvanta_downloads | | sync",
      "open_filesystem_file | path text; state = ReceiverSession | sync",
      "open_filesystem_path | path text; state = ReceiverSession | sync",
      "open_platform_settings | panel text | sync",
      "receiver_cleanup_events | baseUrl text; deviceId opt. text; limit opt. u32; offset opt. u32; "
      "state = ReceiverSession | sync",
      "receiver_devices | baseUrl text; state = ReceiverSession | sync",
      "receiver_export_diagnostics | baseUrl text; status opt. text; devicePresence opt. text; resourceKind opt. "
      "text; sort opt. text; deviceId opt. text; query opt. text; limit opt. u32; offset opt. u32; state = "
      "ReceiverSession | sync",
      "receiver_library_audit | baseUrl text; limit opt. u32; offset opt. u32; auditId opt. text; cancel opt. bool; "
      "state = ReceiverSession | async+pool \"library audit task failed: \"",
      "receiver_library_discovery_cancel | baseUrl text; state = ReceiverSession | sync",
      "receiver_library_discovery_refresh | baseUrl text; state = ReceiverSession | sync",
      "receiver_library_resources | baseUrl text; status opt. text; devicePresence opt. text; resourceKind opt. text; "
      "sort opt. text; deviceId opt. text; query opt. text; limit opt. u32; offset opt. u32; cursor opt. text; "
      "state = ReceiverSession | sync",
      "receiver_library_summary | baseUrl text; state = ReceiverSession | sync",
      "receiver_pairing_metadata | baseUrl text; receiverSessions = BackupSpaceReceiverSessions; receiver = "
      "NativeReceiverHandle | sync",
      "receiver_probe | baseUrl text | sync",
      "receiver_resource_audit | baseUrl text; uploadId text; resourceId text; state = ReceiverSession | sync",
      "receiver_resource_thumbnail | resourceId text; finalPath text; mediaType opt. text; expanded opt. bool; "
      "state = ReceiverSession | async+pool \"thumbnail task failed: \"",
      "receiver_revoke_device | baseUrl text; clientDeviceId text; state = ReceiverSession | sync",
      "receiver_video_preview_source | baseUrl text; resourceId text; window; state = ReceiverSession | "
      "async+pool \"video preview task failed: \"",
      "refresh_backup_space_pairing | spaceId text; receiverSessions = BackupSpaceReceiverSessions | sync",
      "remove_backup_space_receiver_session | spaceId text; receiverSessions = BackupSpaceReceiverSessions | sync",
      "reset_receiver_for_backup_directory_change | | sync",
      "reveal_filesystem_file | path text; state = ReceiverSession | sync",
      "reveal_main_window | app | sync",
      "revoke_backup_directory_access | spaceId text; clientDeviceId text; receiverSessions = "
      "BackupSpaceReceiverSessions | sync",
      "revoke_backup_space_device | spaceId text; clientDeviceId text; receiverSessions = "
      "BackupSpaceReceiverSessions | sync",
      "save_desktop_settings | settings DesktopSettings; knownBackupSpaceIds opt. text list; receiverProcess = "
      "NativeReceiverHandle; receiverSessions = BackupSpaceReceiverSessions | sync",
      "set_backup_space_pairing_invitation | spaceId text; active bool; receiverSessions = "
      "BackupSpaceReceiverSessions | sync",
  };
  std::vector<std::string> lines;
  // Builds a line in the same shape as the golden text. The extra space is added only after a
  // non-empty argument list: a row with one text argument gives "receiver_probe | baseUrl text |
  // sync", one without arguments gives "desktop_name | | sync".
  for (const CommandSpec& spec : command_table()) {
    std::string args;
    for (const ArgSpec& arg : spec.args) args += (args.empty() ? "" : "; ") + kind_text(arg);
    lines.push_back(std::string(spec.name) + " | " + args + (args.empty() ? "" : " ") + "| " + mode_text(spec));
  }
  // The whole lists are compared, so a missing, surplus or misplaced row fails as well as a
  // changed one.
  EXPECT_EQ(lines, golden);
}

// Runs calls through a dispatcher that holds the real command table, so argument reading and the
// body are tested together. GoogleTest creates a new fixture object for each test, so states added
// by one test are not there in the next.
class CommandTableBodies : public ::testing::Test {
 protected:
  CommandTableBodies() : harness_(command_table()) {
    // Only the sessions state is registered here. A test whose command also takes the
    // NativeReceiverHandle state must add that one itself before its first call.
    harness_.states().add(kBackupSpaceReceiverSessionsState, std::make_shared<desktop::BackupSpaceReceiverSessions>());
  }
  DispatcherHarness harness_;
};

// The command declares no arguments, so an array, null or an unrelated key in the payload must not
// make it fail. The expected text carries its own quotes because the reply is JSON.
TEST_F(CommandTableBodies, DesktopNameWhateverThePayload) {
  for (std::string_view payload : {"{}", "[]", "null", R"({"name":1})"}) {
    EXPECT_EQ(harness_.call("desktop_name", payload).text, "\"Corvanta Desktop\"") << payload;
  }
  // The byte 0xff can start neither JSON nor valid UTF-8. The call still answers, which shows that
  // the payload of a command without arguments does not have to parse.
  EXPECT_EQ(harness_.call("desktop_name", bytes_payload("\xff")).text, "\"Corvanta Desktop\"");
}

TEST_F(CommandTableBodies, BackupDirectoryAccessIsNotSupportedEvenForAnUnknownSpace) {
  // No space of this id is set up anywhere in the test. The reply must still be a success with
  // "supported" false: the lack of support is an answer, not an error, and comes before any
  // complaint about the id.
  auto reply = harness_.call("get_backup_directory_access", R"({"spaceId":"no-such-space","clientDeviceId":"d"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, R"({"supported":false,"root_name":null})");
}

// Without a running receiver: closing an invitation is no failure and answers
// null; opening, refreshing and the metadata fail with their texts.
TEST_F(CommandTableBodies, PairingCommandsWithoutARunningReceiver) {
  // receiver_pairing_metadata takes this state in addition to the sessions, so it has to be
  // registered before that call below. The receiver is only constructed and never started.
  harness_.states().add(kNativeReceiverHandleState, std::make_shared<desktop::SingleFolderReceiver>());
  auto closed = harness_.call("set_backup_space_pairing_invitation", R"({"spaceId":"space-1","active":false})");
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.text, "null");
  auto opened = harness_.call("set_backup_space_pairing_invitation", R"({"spaceId":"space-1","active":true})");
  // The same space id as in the closing call, with only "active" changed, so the difference
  // between the two outcomes comes from that flag alone.
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.text, "backup space receiver is not running");
  // Two spaces are a present text value, so the argument reader accepts them and the body refuses
  // them as blank. A missing key would instead give an "invalid args" text.
  EXPECT_EQ(harness_.call("refresh_backup_space_pairing", R"({"spaceId":"  "})").text, "backup space id is required");
  EXPECT_EQ(harness_.call("receiver_pairing_metadata", R"({"baseUrl":"https://192.168.1.20:8765"})").text,
            "desktop UI has no local receiver session for the requested pairing URL");
}

// The settings as the file holds them: the defaults without a file, the parser's
// text for a broken one; the file itself is never written.
TEST_F(CommandTableBodies, DesktopSettingsReadsTheFileAfresh) {
  // The directory is declared before the variables that point into it. Locals are destroyed in
  // reverse order, so both variables go out of scope while the directory still exists.
  corvanta::testing::TempDir home;
  corvanta::testing::ScopedEnvVar home_var("HOME", home.path().c_str());
  corvanta::testing::ScopedEnvVar config_var("XDG_CONFIG_HOME", (home / "config").c_str());

  // The expected text is built after HOME has been set, so that a path derived from it would be
  // the same here and in the reply.
  auto defaults = desktop::desktop_settings_to_json(desktop::default_desktop_settings());
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(harness_.call("desktop_settings", "{}").text, *defaults);
  // Answering with defaults must not create the library folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(home / "Pictures"));

  const auto path = desktop::desktop_settings_path();
  // The first call created nothing, so the folder for the settings file has to be made before the
  // file can be written.
  std::filesystem::create_directories(path.parent_path());
  // This is well-formed JSON, so the refusal comes from the value 256 for this field and not from
  // the syntax.
  corvanta::testing::write_file(path, "{\"transfer_parallelism\": 256}");
  auto reply = harness_.call("desktop_settings", "{}");
  EXPECT_FALSE(reply.ok);
  // The text starts with "unable to parse", not with the row's own join prefix "unable to read
  // desktop settings: ". That prefix is for a blocking part that breaks off; an error returned by
  // the work passes through as it is. Only the start is compared, which leaves the parser's
  // details free to change.
  EXPECT_TRUE(reply.text.starts_with("unable to parse desktop settings: ")) << reply.text;
}

// The settings file read afresh (its defaults without one), then one record per space.
TEST_F(CommandTableBodies, BackupSpaceLocalStatusesListsEverySpace) {
  corvanta::testing::TempDir home;
  corvanta::testing::ScopedEnvVar home_var("HOME", home.path().c_str());
  corvanta::testing::ScopedEnvVar config_var("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
  // No settings file exists yet, and the default settings hold no spaces, so the list is empty and
  // the call does not fail.
  EXPECT_EQ(harness_.call("backup_space_local_statuses", "{}").text, "[]");

  desktop::DesktopSettings settings = desktop::default_desktop_settings();
  // The folder "gone" is never created. The space must still be listed, with path_exists false,
  // and must not be dropped or turn the whole call into an error.
  settings.backup_spaces.push_back(
      desktop::BackupSpace{"s1", "Gone", (home.path() / "gone").native(), std::nullopt, "1", "1"});
  // Written with the program's own writer, so the file is in the place and format that the command
  // reads. The second call sees the new space through the same harness, which shows that the
  // settings are not kept from the first call.
  ASSERT_TRUE(desktop::write_desktop_settings(settings));
  auto reply = harness_.call("backup_space_local_statuses", "{}");
  // Stops the test on a failed call, because its plain error text would make the JSON parser below
  // throw.
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto records = nlohmann::json::parse(reply.text);
  // This has to be an ASSERT: the index 0 below is valid only when the array has an element.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], "s1");
  EXPECT_EQ(records[0]["path_exists"], false);
  // Pins the number of fields in a record, so adding or removing one fails here even though only
  // two are checked by name.
  EXPECT_EQ(records[0].size(), 54u);
}

TEST_F(CommandTableBodies, RevokeBackupSpaceDeviceAnswersWithItsFailureText) {
  corvanta::testing::TempDir home;
  corvanta::testing::ScopedEnvVar home_var("HOME", home.path().c_str());
  corvanta::testing::ScopedEnvVar config_var("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
  // Both arguments are present and the home is empty, so the call gets past the argument reader
  // and fails in the body because the space is unknown.
  auto reply = harness_.call("revoke_backup_space_device", R"({"spaceId":"no-such-space","clientDeviceId":"phone-1"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("backup space is not configured"), std::string::npos) << reply.text;
}

// The save through its row: the settings argument read strictly, the reply the
// file's content in compact form, and a build-tree program never registering
// itself at login.
TEST(SaveDesktopSettingsCommandTest, RepliesTheFileCompactAndAnswersRefusalsWithTheirText) {
  // This test builds its own harness because the settings reader has to be in the options at
  // construction, and the fixture above passes no options.
  corvanta::testing::TempDir home;
  corvanta::testing::ScopedEnvVar home_var("HOME", home.path().c_str());
  corvanta::testing::ScopedEnvVar config_var("XDG_CONFIG_HOME", (home / ".config").c_str());
  DispatcherOptions options;
  options.read_settings = desktop_settings_reader();
  DispatcherHarness harness(command_table(), std::move(options));
  // The save row names both of these states among its arguments, so both are registered before the
  // first call.
  harness.states().add(kBackupSpaceReceiverSessionsState, std::make_shared<desktop::BackupSpaceReceiverSessions>());
  harness.states().add(kNativeReceiverHandleState, std::make_shared<desktop::SingleFolderReceiver>());
  std::filesystem::create_directories(home / "a");
  // Only the id and the path are given. The save below succeeds with that, so the other fields of
  // a space may be left out.
  const nlohmann::json space = {{"id", "a"}, {"path", (home / "a").string()}};

  // The null for knownBackupSpaceIds counts as an absent optional list and is no argument error.
  // The rule is sent in upper case to show that the save normalises it.
  auto saved = harness.call("save_desktop_settings",
                            nlohmann::json{{"settings", {{"archive_rule", "FLAT"}, {"backup_spaces", {space}}}},
                                           {"knownBackupSpaceIds", nullptr}}
                                .dump());
  ASSERT_TRUE(saved.ok) << saved.text;
  // The file is read back and serialised again, so the reply is compared with what was really
  // stored and not with what was sent: "FLAT" went in and "flat" is in the file.
  auto from_file =
      desktop::parse_desktop_settings(corvanta::testing::read_file(desktop::desktop_settings_path()));
  ASSERT_TRUE(from_file.has_value());
  EXPECT_EQ(saved.text, desktop::desktop_settings_to_json(*from_file).value());
  EXPECT_EQ(from_file->archive_rule, "flat");
  EXPECT_FALSE(from_file->launch_at_login_configured);
  EXPECT_FALSE(std::filesystem::exists(home / ".config" / "autostart"));

  // The second space has another id but the same folder, written with a trailing slash. Comparing
  // the raw texts would see two different paths, so this row needs the paths compared in a
  // normalised form.
  const nlohmann::json twin = {{"id", "b"}, {"path", (home / "a").string() + "/"}};
  auto refused = harness.call(
      "save_desktop_settings",
      nlohmann::json{{"settings", {{"backup_spaces", {space, twin}}}}, {"knownBackupSpaceIds", {"a"}}}.dump());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "backup spaces must use different folders");

  // The space "a" is configured since the first save, and no receiver was started. The call
  // therefore fails on the missing receiver and not on an unknown space, which makes it depend on
  // that earlier save.
  auto revoked = harness.call("revoke_backup_directory_access", R"({"spaceId":"a","clientDeviceId":"phone-1"})");
  EXPECT_FALSE(revoked.ok);
  EXPECT_EQ(revoked.text, "Backup receiver is not running");
}

}  // namespace
}  // namespace corvanta::commands
