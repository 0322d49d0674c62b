/*
 * Checks the launch-at-login logic against a scripted service, so that the exact sequence of
 * system reads and changes can be compared as well as the result. Table cases feed the service its
 * answers, run one set or reconcile call, and compare the returned value, the logged calls and
 * either the error output or the settings file left behind. Setting reads, changes if needed,
 * reads back and rolls back on a mismatch; reconciling decides whether the settings or the system
 * wins. Tests that write settings need an XdgTestHome first, since the write names no path.
 */
#include "desktop_lifecycle/launch_at_login.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/settings_file.h"
#include "desktop_lifecycle/xdg_test_home.h"
#include "platform/env.h"

namespace corvanta::desktop_lifecycle {
namespace {

using testing::XdgTestHome;

// A service that answers from a script and logs what it was asked.
class ScriptedService : public LaunchAtLoginService {
 public:
  std::deque<std::expected<bool, std::string>> reads;
  bool change_fails = false;
  std::vector<std::string> calls;

  std::expected<bool, std::string> is_enabled() override {
    calls.push_back("read");
    // An extra read yields an error instead of calling front() on an empty deque, and it still
    // shows in `calls`.
    if (reads.empty()) return std::unexpected("script ran out");
    auto next = reads.front();
    reads.pop_front();
    return next;
  }
  std::expected<void, std::string> enable() override { return change("enable"); }
  std::expected<void, std::string> disable() override { return change("disable"); }

 private:
  std::expected<void, std::string> change(const char* what) {
    // Logged before the refusal, so a change that fails still counts as an attempt. A successful
    // change does not alter `reads`: what the system reports afterwards is up to the script.
    calls.push_back(what);
    if (change_fails) return std::unexpected("refused");
    return {};
  }
};

std::expected<bool, std::string> failed_read() { return std::unexpected("unreadable"); }

// The app holds a pointer to the service, which therefore has to outlive it.
LaunchAtLoginApp installed(ScriptedService& service) { return {"/opt/corvanta/corvanta-desktop", &service}; }

TEST(LaunchAtLogin, SetConfirmsByReadingBackAndRollsBackWhatTheSystemDidNotTake) {
  struct Case {
    const char* label;
    bool enabled;
    std::vector<std::expected<bool, std::string>> reads;
    bool change_fails;
    // On success this is the state before the change, not the new one: enabling from disabled
    // yields false.
    std::expected<std::optional<bool>, std::string> result;
    std::vector<std::string> calls;
    bool rollback_line;
  };
  // A rollback applies the first read's value again. Wanting true with reads {false, false} gives
  // read, enable, read, then disable, because false was there before. Wanting false with reads
  // {false, true} makes no change at first, yet the read-back that disagrees still leads to
  // disable.
  const Case cases[] = {
      {"enable from disabled", true, {false, true}, false, std::optional<bool>{false},
       {"read", "enable", "read"}, false},
      {"disable from enabled", false, {true, false}, false, std::optional<bool>{true},
       {"read", "disable", "read"}, false},
      {"the value already set changes nothing and still reads back", true, {true, true}, false,
       std::optional<bool>{true}, {"read", "read"}, false},
      {"the system reports the old state afterwards", true, {false, false}, false,
       std::unexpected(std::string(kLaunchAtLoginNotConfirmed)), {"read", "enable", "read", "disable"}, false},
      {"the read-back fails", false, {true, failed_read()}, false,
       std::unexpected(std::string(kLaunchAtLoginNotConfirmed)), {"read", "disable", "read", "enable"}, false},
      {"already set but reads back otherwise", false, {false, true}, false,
       std::unexpected(std::string(kLaunchAtLoginNotConfirmed)), {"read", "read", "disable"}, false},
      {"the first read fails", true, {failed_read()}, false,
       std::unexpected(std::string(kLaunchAtLoginReadFailed)), {"read"}, false},
      {"the change is refused: nothing to roll back", true, {false}, true,
       std::unexpected(std::string(kLaunchAtLoginChangeFailed)), {"read", "enable"}, false},
      {"the change is refused even when unchanged state reads back wrong", true, {true, false}, true,
       std::unexpected(std::string(kLaunchAtLoginNotConfirmed)), {"read", "read", "enable"}, true},
  };
  for (const Case& c : cases) {
    ScriptedService service;
    service.reads.assign(c.reads.begin(), c.reads.end());
    service.change_fails = c.change_fails;
    ::testing::internal::CaptureStderr();
    auto result = set_launch_at_login(installed(service), c.enabled);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(service.calls, c.calls) << c.label;
    // Otherwise the output must be empty: a rollback that succeeds prints nothing.
    EXPECT_EQ(err, c.rollback_line ? std::string(kLaunchAtLoginRollbackLine) + "\n" : "") << c.label;
  }
}

TEST(LaunchAtLogin, AFailingRollbackWritesOnlyItsLine) {
  ScriptedService service;
  service.change_fails = true;
  ::testing::internal::CaptureStderr();
  rollback_launch_at_login(installed(service), true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Corvanta Desktop] login preference rollback requires system-settings review\n");
  // One change and no read: the rollback does not confirm its own result.
  EXPECT_EQ(service.calls, (std::vector<std::string>{"enable"}));
}

TEST(LaunchAtLogin, StatusTexts) {
  ScriptedService service;
  service.reads = {true, false, failed_read()};
  EXPECT_EQ(launch_at_login_status(installed(service)), kLaunchAtLoginEnabledText);
  EXPECT_EQ(launch_at_login_status(installed(service)), kLaunchAtLoginDisabledText);
  EXPECT_EQ(launch_at_login_status(installed(service)), kLaunchAtLoginUnavailableText);
}

TEST(LaunchAtLogin, WithoutADeterminedExecutableNothingIsTouched) {
  XdgTestHome home;
  ScriptedService service;
  // The service is present and would answer, so it is the absent path alone that keeps it from
  // being called.
  const LaunchAtLoginApp app{std::nullopt, &service};
  EXPECT_EQ(launch_at_login_status(app),
            "Launch at login is registered only by an installed release. Development and acceptance builds do "
            "not change login items.");
  // Success without a previous state, distinct from both an error and a known false.
  EXPECT_EQ(set_launch_at_login(app, true), (std::expected<std::optional<bool>, std::string>{std::nullopt}));
  rollback_launch_at_login(app, true);
  EXPECT_TRUE(reconcile_launch_at_login(app).has_value());
  EXPECT_TRUE(service.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
}

// Fails every rename into the settings folder, so that the settings write fails
// after the system was changed.
class FailingSettingsRename : public platform::EnvWrapper {
 public:
  FailingSettingsRename() : EnvWrapper(platform::posix_env()) {}
  std::expected<void, platform::IoError> rename(const std::filesystem::path& from,
                                                const std::filesystem::path& to) override {
    if (to.filename() == "desktop-settings.json") {
      return std::unexpected(platform::io_error_custom(platform::IoErrorKind::Other, "disk full"));
    }
    return EnvWrapper::rename(from, to);
  }
};

desktop::DesktopSettings settings_with(bool launch, bool configured) {
  auto settings = desktop::default_desktop_settings();
  settings.launch_at_login = launch;
  settings.launch_at_login_configured = configured;
  return settings;
}

TEST(LaunchAtLogin, ReconcileFollowsTheSettingsUntilAppliedAndTheSystemAfter) {
  struct Case {
    const char* label;
    std::optional<desktop::DesktopSettings> file;  // nothing: no settings file yet
    std::vector<std::expected<bool, std::string>> reads;
    bool fail_settings_write;
    std::expected<void, std::string> result;
    std::vector<std::string> calls;
    std::optional<std::pair<bool, bool>> after;  // launch_at_login, configured; nothing: no file
  };
  // Until `configured` is set, the settings win: false in the file with a system reading of true
  // leads to disable and a second read, and the file ends as {false, true}. Afterwards the system
  // wins: true in the file with a reading of false leaves the system alone and stores false. The
  // agreement case makes settings writes fail on purpose; its success shows that none was tried.
  const Case cases[] = {
      {"first start registers and records it", std::nullopt, {false, true}, false, {},
       {"read", "enable", "read"}, std::pair{true, true}},
      {"never applied with false removes the registration", settings_with(false, false), {true, false}, false,
       {}, {"read", "disable", "read"}, std::pair{false, true}},
      {"the user removed the login item", settings_with(true, true), {false}, false, {}, {"read"},
       std::pair{false, true}},
      {"the user added it back", settings_with(false, true), {true}, false, {}, {"read"}, std::pair{true, true}},
      {"agreement writes nothing", settings_with(true, true), {true}, true, {}, {"read"}, std::pair{true, true}},
      {"the system cannot be read", settings_with(true, true), {failed_read()}, false,
       std::unexpected(std::string(kLaunchAtLoginReadFailed)), {"read"}, std::pair{true, true}},
      {"an unconfirmed first change", std::nullopt, {false, false}, false,
       std::unexpected(std::string(kLaunchAtLoginNotConfirmed)), {"read", "enable", "read", "disable"},
       std::nullopt},
      {"the settings write fails after the change: rolled back", std::nullopt, {false, true}, true,
       std::unexpected(std::string("unable to write desktop settings: disk full")),
       {"read", "enable", "read", "disable"}, std::nullopt},
  };
  for (const Case& c : cases) {
    XdgTestHome home;
    if (c.file) {
      // Written before the failing rename is in place, or the case's starting file could not be
      // created.
      ASSERT_TRUE(desktop::write_desktop_settings(*c.file).has_value());
    }
    ScriptedService service;
    service.reads.assign(c.reads.begin(), c.reads.end());
    std::expected<void, std::string> result;
    {
      FailingSettingsRename failing;
      // Declared after `failing`, so it is destroyed first and the override ends while that object
      // is still alive.
      std::optional<platform::ScopedEnv> scope;
      if (c.fail_settings_write) scope.emplace(failing);
      result = reconcile_launch_at_login(installed(service));
    }
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(service.calls, c.calls) << c.label;
    if (c.after) {
      auto settings = desktop::read_desktop_settings(home.settings_file());
      ASSERT_TRUE(settings.has_value()) << c.label;
      EXPECT_EQ(settings->launch_at_login, c.after->first) << c.label;
      EXPECT_EQ(settings->launch_at_login_configured, c.after->second) << c.label;
    } else {
      // No file at all, rather than one with default values: the next start is then treated as a
      // first one again.
      EXPECT_FALSE(std::filesystem::exists(home.settings_file())) << c.label;
    }
  }
}

TEST(LaunchAtLogin, ReconcileReturnsASettingsReadErrorUnchanged) {
  XdgTestHome home;
  testing::write_fixture(home.settings_file(), "{not json");
  ScriptedService service;
  auto result = reconcile_launch_at_login(installed(service));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("unable to parse desktop settings: ")) << result.error();
  // The settings are read before the system is asked, so a broken file ends the run with the login
  // item untouched.
  EXPECT_TRUE(service.calls.empty());
}

}  // namespace
}  // namespace corvanta::desktop_lifecycle
