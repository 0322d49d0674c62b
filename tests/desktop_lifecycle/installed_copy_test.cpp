/*
 * Starts a small probe program in a temporary home and checks what it prints and leaves on disk.
 * One test copies the probe out of the build tree and starts it twice per round: the first start
 * registers an autostart entry, the second must accept that the entry was switched off in between.
 * Another starts it from the build tree, where nothing may be written. The last checks the path
 * rule behind that difference without starting anything.
 */
#include <gtest/gtest.h>

#include "desktop/settings_file.h"
#include "desktop_lifecycle/launch_at_login.h"
#include "desktop_lifecycle/own_executable.h"
#include "desktop_lifecycle/xdg_autostart.h"
#include "desktop_lifecycle/xdg_test_home.h"
#include "support/run_command.h"

namespace corvanta::desktop_lifecycle {
namespace {

using testing::XdgTestHome;
using testing::shell_quoted;

// Runs `program` with the test home's environment; its standard output.
std::string start(const XdgTestHome& home, const std::filesystem::path& program) {
  return testing::run_command(
      "env HOME=" + shell_quoted(home.home().string()) + " XDG_CONFIG_HOME=" +
      shell_quoted((home.home() / ".config").string()) + " XDG_CONFIG_DIRS=" +
      shell_quoted((home.root() / "xdg").string()) + " " + shell_quoted(program.string()));
}

// The probe copied out of the build tree under a prefix with a blank and a '$',
// as an installed release would lie.
std::filesystem::path install_probe(const XdgTestHome& home) {
  // Unquoted, the blank would split this path and the shell would expand $USER, so the argv
  // comparison in the first test also covers the entry's escaping.
  const auto bin = home.root() / "pre fix$USER" / "bin";
  std::filesystem::create_directories(bin);
  const auto installed = bin / "corvanta-desktop";
  std::filesystem::copy_file(CORVANTA_PROBE, installed);
  std::filesystem::permissions(installed, std::filesystem::perms::owner_all);
  return installed;
}

desktop::DesktopSettings settings_of(const XdgTestHome& home) {
  auto settings = desktop::read_desktop_settings(home.settings_file());
  EXPECT_TRUE(settings.has_value());
  return settings.value_or(desktop::DesktopSettings{});
}

TEST(InstalledCopy, FirstStartRegistersAndLaterStartsFollowTheSystem) {
  // Each round needs a fresh home: a start counts as the first only while no settings file exists.
  for (const bool hide : {true, false}) {
    XdgTestHome home;
    const auto program = install_probe(home);
    EXPECT_EQ(start(home, program), std::string(kLaunchAtLoginEnabledText) + "\n");

    const auto entry = home.user_autostart() / kAutostartEntryName;
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(testing::run_ok("desktop-file-validate " + shell_quoted(entry.string())));
    EXPECT_EQ(testing::desktop_entry_argv(entry), (std::vector<std::string>{program.string(), "--background"}));
    EXPECT_TRUE(settings_of(home).launch_at_login);
    EXPECT_TRUE(settings_of(home).launch_at_login_configured);

    // What a desktop settings panel does to switch it off, or the user deleting the file.
    if (hide) testing::write_file(entry, testing::read_file(entry) + "Hidden=true\n");
    else std::filesystem::remove(entry);
    // The settings are marked as configured by now, so this start copies the system's state into
    // them instead of registering again.
    EXPECT_EQ(start(home, program), std::string(kLaunchAtLoginDisabledText) + "\n");
    EXPECT_FALSE(settings_of(home).launch_at_login) << hide;
    EXPECT_TRUE(settings_of(home).launch_at_login_configured);
  }
}

TEST(InstalledCopy, ABuildTreeStartReportsTheDevelopmentTextAndRegistersNothing) {
  XdgTestHome home;
  EXPECT_EQ(start(home, CORVANTA_PROBE), std::string(kLaunchAtLoginDevelopmentText) + "\n");
  EXPECT_FALSE(std::filesystem::exists(home.user_autostart()));
  EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
  EXPECT_EQ(own_executable_path(), std::nullopt) << "this test binary lies in the build tree";
}

TEST(InstalledCopy, ApplicabilityOfTheExecutablePath) {
  const std::filesystem::path tree = "/work/build/test";
  EXPECT_EQ(applicable_executable("/usr/bin/corvanta-desktop", tree), std::filesystem::path("/usr/bin/corvanta-desktop"));
  // "testing" merely begins with the letters of "test": the tree has to match by whole path
  // components, not as a string prefix.
  EXPECT_EQ(applicable_executable("/work/build/testing/corvanta", tree), std::filesystem::path("/work/build/testing/corvanta"));
  EXPECT_EQ(applicable_executable("/work/build/test/src/corvanta", tree), std::nullopt);
  // Resolves to /work/build/test/x, which is inside the tree.
  EXPECT_EQ(applicable_executable("/work/build/test/../test/x", tree), std::nullopt);
  // Linux adds this suffix to the /proc/self/exe link once the running file is removed, so the
  // path no longer names a program to register.
  EXPECT_EQ(applicable_executable("/usr/bin/corvanta-desktop (deleted)", tree), std::nullopt);
  EXPECT_EQ(applicable_executable("", tree), std::nullopt);
}

}  // namespace
}  // namespace corvanta::desktop_lifecycle
