// The program's command table: the golden list of its rows, and the bodies that
// the table holds itself.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "commands/dispatcher_fixture.h"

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
      "desktop_name | | sync",
      "get_backup_directory_access | spaceId text; clientDeviceId text; receiverSessions = "
      "BackupSpaceReceiverSessions | sync",
      "open_corvanta_downloads | | sync",
  };
  std::vector<std::string> lines;
  for (const CommandSpec& spec : command_table()) {
    std::string args;
    for (const ArgSpec& arg : spec.args) args += (args.empty() ? "" : "; ") + kind_text(arg);
    lines.push_back(std::string(spec.name) + " | " + args + (args.empty() ? "" : " ") + "| " + mode_text(spec));
  }
  EXPECT_EQ(lines, golden);
}

struct FakeSessions {};

class CommandTableBodies : public ::testing::Test {
 protected:
  CommandTableBodies() : harness_(command_table()) {
    harness_.states().add(kBackupSpaceReceiverSessionsState, std::make_shared<FakeSessions>());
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

}  // namespace
}  // namespace corvanta::commands
