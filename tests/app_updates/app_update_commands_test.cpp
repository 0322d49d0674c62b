// The two update commands through the dispatcher: replies are the status JSON or
// one of the error code texts, never the updater's own texts, and nothing is
// printed.
#include <gtest/gtest.h>

#include "app_update_fixture.h"
#include "commands/command_table.h"
#include "commands/dispatcher_fixture.h"
#include "support/scoped_env_var.h"

namespace corvanta::app_updates {
namespace {

// Runs the commands by name through the dispatcher harness, with a shell that hands out the
// fixture's host and a command state that points at the fixture's pending_. A test can therefore
// change routes or the host between two calls and look at the pending record directly afterwards.
// An empty host makes the shell return null, and both commands then answer update_failed.
class FixtureShell : public commands::CommandShell {
 public:
  const AppUpdateHost* app_update_host() const override { return host ? &*host : nullptr; }
  std::optional<AppUpdateHost> host;
};

class AppUpdateCommandsTest : public AppUpdateFixture {
 protected:
  AppUpdateCommandsTest() {
    shell_.host = host();
    // The deleter does nothing because pending_ is a member of the fixture; an ordinary shared_ptr
    // would delete an object it does not own.
    harness_.states().add(commands::kPendingAppUpdateState, std::shared_ptr<PendingAppUpdate>(&pending_, [](auto*) {}));
  }
  commands::testing::CallResult call(std::string_view name) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = harness_.call(name, "{}");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << name;
    return result;
  }

  // The configured endpoint still names stable.json, so the tests must publish at canary.json.
  testing::ScopedEnvVar channel_{kUpdateChannelVariable, "canary"};
  FixtureShell shell_;
  // Takes the address of shell_, which therefore has to be declared before it and outlive it.
  commands::testing::DispatcherHarness harness_{commands::command_table(), {}, &shell_};
};

TEST_F(AppUpdateCommandsTest, RepliesAreTheStatusOrAnErrorCode) {
  publish({.notes = std::nullopt}, "/updates/canary.json");
  auto offered = call("check_for_app_update");
  EXPECT_TRUE(offered.ok);
  EXPECT_EQ(offered.text,
            R"({"configured":true,"channel":"canary","currentVersion":"1.0.1","availableVersion":"1.0.2",)"
            R"("notes":null,"publishedAt":"2025-01-15 9:30:00.0 +00:00:00"})");

  route("/updates/canary.json", testing::TestReply{302, {{"Location", "http://127.0.0.1:1/updates/canary.json"}}, ""});
  auto refused = call("check_for_app_update");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "network_error");
  // The refused check also discarded the offer made by the first one, so the install finds
  // nothing.
  auto install = call("install_app_update");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.text, "no_pending_update");

  shell_.host.reset();
  EXPECT_EQ(call("check_for_app_update").text, "update_failed");
  EXPECT_EQ(call("install_app_update").text, "update_failed");
}

TEST_F(AppUpdateCommandsTest, APackageRedirectedToHttpIsRefusedLikeTheManifest) {
  publish({}, "/updates/canary.json");
  ASSERT_TRUE(call("check_for_app_update").ok);
  route("/packages/corvanta-desktop-1.0.2",
        testing::TestReply{301, {{"Location", "http://127.0.0.1:1/packages/corvanta-desktop-1.0.2"}}, ""});
  EXPECT_EQ(call("install_app_update").text, "network_error");
  // A failed download gives up the pending record, and the program on disk keeps its old bytes.
  EXPECT_FALSE(pending_update());
  EXPECT_EQ(testing::read_file(executable()), "old program bytes");
}

}  // namespace
}  // namespace corvanta::app_updates
