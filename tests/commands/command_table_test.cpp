// The program's command table: the golden list of its rows, and the bodies that
// the table holds itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "commands/dispatcher_fixture.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_settings.h"
#include "desktop/settings_file.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

using testing::bytes_payload;
using testing::DispatcherHarness;
using testing::json_payload;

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
  return "?";
}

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
  const std::vector<std::string> golden = {
      "authorize_backup_space_desktop | spaceId text | async+pool \"unable to authorize backup space: \"",
      "backup_space_local_statuses | | async+pool \"unable to read backup space statuses: \"",
      "check_for_app_update | app; pending = PendingAppUpdate | async",
      "desktop_name | | sync",
      "desktop_status | state = ReceiverSession | sync",
      "desktop_settings | | async+pool \"unable to read desktop settings: \"",
      "ensure_backup_space_receiver | spaceId text | async+pool \"unable to start backup space receiver: \"",
      "ensure_local_receiver | backupRoot text; directoryOpened bool; receiverProcess = NativeReceiverHandle; "
      "sessionState = ReceiverSession | sync",
      "get_backup_directory_access | spaceId text; clientDeviceId text; receiverSessions = "
      "BackupSpaceReceiverSessions | sync",
      "install_app_update | app; pending = PendingAppUpdate | async",
      "open_corvanta_downloads | | sync",
      "open_filesystem_file | path text; state = ReceiverSession | sync",
      "open_filesystem_path | path text; state = ReceiverSession | sync",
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
      "receiver_probe | baseUrl text | sync",
      "receiver_resource_audit | baseUrl text; uploadId text; resourceId text; state = ReceiverSession | sync",
      "receiver_resource_thumbnail | resourceId text; finalPath text; mediaType opt. text; expanded opt. bool; "
      "state = ReceiverSession | async+pool \"thumbnail task failed: \"",
      "receiver_revoke_device | baseUrl text; clientDeviceId text; state = ReceiverSession | sync",
      "receiver_video_preview_source | baseUrl text; resourceId text; window; state = ReceiverSession | "
      "async+pool \"video preview task failed: \"",
      "remove_backup_space_receiver_session | spaceId text; receiverSessions = BackupSpaceReceiverSessions | sync",
      "reset_receiver_for_backup_directory_change | | sync",
      "reveal_filesystem_file | path text; state = ReceiverSession | sync",
      "reveal_main_window | app | sync",
      "revoke_backup_space_device | spaceId text; clientDeviceId text; receiverSessions = "
      "BackupSpaceReceiverSessions | sync",
  };
  std::vector<std::string> lines;
  for (const CommandSpec& spec : command_table()) {
    std::string args;
    for (const ArgSpec& arg : spec.args) args += (args.empty() ? "" : "; ") + kind_text(arg);
    lines.push_back(std::string(spec.name) + " | " + args + (args.empty() ? "" : " ") + "| " + mode_text(spec));
  }
  EXPECT_EQ(lines, golden);
}

class CommandTableBodies : public ::testing::Test {
 protected:
  CommandTableBodies() : harness_(command_table()) {
    harness_.states().add(kBackupSpaceReceiverSessionsState, std::make_shared<desktop::BackupSpaceReceiverSessions>());
  }
  DispatcherHarness harness_;
};

TEST_F(CommandTableBodies, DesktopNameWhateverThePayload) {
  for (std::string_view payload : {"{}", "[]", "null", R"({"name":1})"}) {
    EXPECT_EQ(harness_.call("desktop_name", payload).text, "\"Corvanta Desktop\"") << payload;
  }
  EXPECT_EQ(harness_.call("desktop_name", bytes_payload("\xff")).text, "\"Corvanta Desktop\"");
}

TEST_F(CommandTableBodies, BackupDirectoryAccessIsNotSupportedEvenForAnUnknownSpace) {
  auto reply = harness_.call("get_backup_directory_access", R"({"spaceId":"no-such-space","clientDeviceId":"d"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, R"({"supported":false,"root_name":null})");
}

// The settings as the file holds them: the defaults without a file, the parser's
// text for a broken one; the file itself is never written.
TEST_F(CommandTableBodies, DesktopSettingsReadsTheFileAfresh) {
  corvanta::testing::TempDir home;
  corvanta::testing::ScopedEnvVar home_var("HOME", home.path().c_str());
  corvanta::testing::ScopedEnvVar config_var("XDG_CONFIG_HOME", (home / "config").c_str());

  auto defaults = desktop::desktop_settings_to_json(desktop::default_desktop_settings());
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(harness_.call("desktop_settings", "{}").text, *defaults);
  EXPECT_FALSE(std::filesystem::exists(home / "Pictures"));

  const auto path = desktop::desktop_settings_path();
  std::filesystem::create_directories(path.parent_path());
  corvanta::testing::write_file(path, "{\"transfer_parallelism\": 256}");
  auto reply = harness_.call("desktop_settings", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("unable to parse desktop settings: ")) << reply.text;
}

// The settings file read afresh (its defaults without one), then one record per space.
TEST_F(CommandTableBodies, BackupSpaceLocalStatusesListsEverySpace) {
  corvanta::testing::TempDir home;
  corvanta::testing::ScopedEnvVar home_var("HOME", home.path().c_str());
  corvanta::testing::ScopedEnvVar config_var("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
  EXPECT_EQ(harness_.call("backup_space_local_statuses", "{}").text, "[]");

  desktop::DesktopSettings settings = desktop::default_desktop_settings();
  settings.backup_spaces.push_back(
      desktop::BackupSpace{"s1", "Gone", (home.path() / "gone").native(), std::nullopt, "1", "1"});
  ASSERT_TRUE(desktop::write_desktop_settings(settings));
  auto reply = harness_.call("backup_space_local_statuses", "{}");
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto records = nlohmann::json::parse(reply.text);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], "s1");
  EXPECT_EQ(records[0]["path_exists"], false);
  EXPECT_EQ(records[0].size(), 54u);
}

TEST_F(CommandTableBodies, RevokeBackupSpaceDeviceAnswersWithItsFailureText) {
  corvanta::testing::TempDir home;
  corvanta::testing::ScopedEnvVar home_var("HOME", home.path().c_str());
  corvanta::testing::ScopedEnvVar config_var("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
  auto reply = harness_.call("revoke_backup_space_device", R"({"spaceId":"no-such-space","clientDeviceId":"phone-1"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("backup space is not configured"), std::string::npos) << reply.text;
}

}  // namespace
}  // namespace corvanta::commands
