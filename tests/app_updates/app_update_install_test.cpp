// The install up to the restart: every way it stops, what it leaves pending, the
// executable it leaves alone and the receivers it pauses and resumes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app_update_fixture.h"
#include "support/mount_namespace.h"
#include "support/run_command.h"
#include "support/scoped_env_var.h"

namespace corvanta::app_updates {
namespace {

using testing::ScopedEnvVar;
using testing::TestReply;

// Each test runs a check to get a pending update, disturbs one thing, and lets the install stop
// there. Four results are compared: the error text, whether the record is still pending, which
// tray callbacks ran, and the bytes of the program. Together they show how far the install got: it
// looks for uploads, reads the manifest again, downloads and verifies the package, and pauses
// receivers only after that.
class AppUpdateInstallTest : public AppUpdateFixture {
 protected:
  // install_app_update returns an error code and nothing for success, because a finished install
  // replaces the running process.
  std::string install() { return std::string(app_update_error_text(install_app_update(host(), pending_))); }
  // A failed ASSERT here ends only this helper; the calling test goes on and fails at its own
  // expectations.
  void check() { ASSERT_TRUE(check_for_app_update(host(), pending_)); }
  std::string program() { return testing::read_file(executable()); }

  ScopedEnvVar channel_{kUpdateChannelVariable, nullptr};
};

TEST_F(AppUpdateInstallTest, WithoutACheckNothingIsPending) {
  publish({});
  EXPECT_EQ(install(), "no_pending_update");
  // With nothing pending, the install stops before it contacts the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AppUpdateInstallTest, AnUploadInProgressKeepsTheUpdatePending) {
  publish({});
  check();
  monitor_uploads_ = 1;
  EXPECT_EQ(install(), "transfer_active");
  EXPECT_TRUE(pending_update());
  // The upload is found before any receiver is paused, so there is nothing to resume.
  EXPECT_TRUE(tray_calls_.empty());
  EXPECT_EQ(program(), "old program bytes");
}

TEST_F(AppUpdateInstallTest, AnUploadThatStartsWhileReceiversPauseResumesThemAndPutsTheUpdateBack) {
  publish({});
  check();
  // The count is 0 when the install starts and 1 once the pause has run. The install must
  // therefore count again after pausing, or it would replace the program during an upload.
  on_pause_ = [this] { monitor_uploads_ = 1; };
  EXPECT_EQ(install(), "transfer_active");
  EXPECT_EQ(tray_calls_, (std::vector<std::string>{"pause", "resume"}));
  EXPECT_TRUE(pending_update());
  EXPECT_EQ(program(), "old program bytes");
}

TEST_F(AppUpdateInstallTest, AReleaseReplacedAfterTheCheckIsNoLongerPending) {
  // The install accepts only the release the check saw, compared by version, URL and signature.
  // The third entry is a valid signature over the same bytes with another timestamp, and even that
  // counts as a change. The last entry is no newer than the installed 1.0.1.
  const std::vector<std::pair<std::string, Release>> replacements = {
      {"new version", {.version = "1.0.3"}},
      {"new package URL", {.package_url = server_.url("/packages/elsewhere")}},
      {"new signature", {.signature = testing::minisign_sign(keys_, dir_.path(), "new program bytes",
                                                             "timestamp:1736999999\tversion:1.0.2")}},
      {"withdrawn", {.version = "1.0.1"}},
  };
  for (const auto& [what, replacement] : replacements) {
    publish({});
    check();
    publish(replacement);
    EXPECT_EQ(install(), "no_pending_update") << what;
    EXPECT_FALSE(pending_update()) << what;
  }
  EXPECT_TRUE(tray_calls_.empty());
  EXPECT_EQ(program(), "old program bytes");
}

TEST_F(AppUpdateInstallTest, APackageThatFailsItsSignatureOrBoundChangesNothing) {
  // The first body has the right length but ends in z instead of s; the second has the right bytes
  // but a length one above the limit.
  const std::vector<std::pair<std::string, TestReply>> served = {
      {"one flipped byte", {200, {}, "new program bytez"}},
      {"a length above the bound", {200, {}, "new program bytes", true, 0, kMaxPackageBytes + 1}},
  };
  for (const auto& [what, reply] : served) {
    publish({});
    check();
    // Replaced after the check, so the manifest still matches and only the package can be at
    // fault.
    route("/packages/corvanta-desktop-1.0.2", reply);
    EXPECT_EQ(install(), "update_failed") << what;
    EXPECT_FALSE(pending_update()) << what;
  }
  EXPECT_TRUE(tray_calls_.empty());
  EXPECT_EQ(program(), "old program bytes");
  // Only the program itself is in the folder, so no partly written file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "bin"), {}), 1);
  auto requests = server_.requests();
  EXPECT_EQ(requests.back().headers["accept"], "application/octet-stream");
  EXPECT_EQ(requests.back().headers["user-agent"], "corvanta-desktop-updater/1.0.1");
}

TEST_F(AppUpdateInstallTest, LockAndPauseFailuresAreStateUnavailable) {
  publish({});
  check();
  pending_.update.poison_for_test();
  EXPECT_EQ(install(), "state_unavailable");
  // The check needs the same lock, so it fails in the same way as the install.
  EXPECT_EQ(check_reply(), "state_unavailable");
}

TEST_F(AppUpdateInstallTest, AFailedPauseDiscardsTheUpdate) {
  publish({});
  check();
  auto failing = host();
  failing.pause_receivers_from_tray = [] { return std::expected<void, std::string>(std::unexpected("tray receiver state lock failed")); };
  EXPECT_EQ(app_update_error_text(install_app_update(failing, pending_)), "state_unavailable");
  // A failed pause loses the record, unlike an upload found after the pause, which puts it back.
  EXPECT_FALSE(pending_update());
  EXPECT_EQ(program(), "old program bytes");
}

// A packaged install that the user cannot write: the install fails, the
// receivers it paused come back and the update stays pending for another try.
TEST_F(AppUpdateInstallTest, AnUnwritableProgramFolderResumesReceiversAndKeepsTheUpdate) {
  // If the receivers were already paused, the install neither pauses nor resumes them, so the list
  // of calls is empty. Otherwise both calls appear, in that order.
  for (bool paused_before : {false, true}) {
    publish({});
    check();
    tray_paused_ = paused_before;
    tray_calls_.clear();
    auto report = testing::run_in_private_mount_namespace([&]() -> std::string {
      const std::string folder = (dir_ / "bin").native();
      // Binds the folder onto itself and makes that mount read-only. Permission bits alone would
      // not stop a test that runs as root.
      if (!testing::run_ok(fmt::format("mount --bind '{0}' '{0}' && mount -o remount,bind,ro '{0}'", folder))) {
        return "skip: no read-only bind mount";
      }
      std::string reply = install();
      std::string calls;
      for (const std::string& call : tray_calls_) calls += call + ";";
      return fmt::format("{} | {} | pending {} | {}", reply, calls, pending_update() ? "yes" : "no", program());
    });
    if (!report) GTEST_SKIP() << "no private mount namespace here";
    if (report->starts_with("skip:")) GTEST_SKIP() << *report;
    EXPECT_EQ(*report, paused_before ? "update_failed |  | pending yes | old program bytes"
                                     : "update_failed | pause;resume; | pending yes | old program bytes");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "bin"), {}), 1);
}

}  // namespace
}  // namespace corvanta::app_updates
