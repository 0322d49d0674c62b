/*
 * Runs the autostart service against a temporary home and checks the desktop entry it writes,
 * removes or hides. The entry is judged from several sides: its text, GLib's parsing, a real
 * launch and the desktop-file-validate tool. Each test creates its XdgTestHome first, because that
 * object redirects the environment variables from which autostart_folders_from_environment takes
 * the folders. A service built before it would work on the real login items.
 */
#include "desktop_lifecycle/xdg_autostart.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "desktop_lifecycle/desktop_entry_exec.h"
#include "desktop_lifecycle/xdg_test_home.h"
#include "support/run_command.h"

namespace corvanta::desktop_lifecycle {
namespace {

using testing::XdgTestHome;
using testing::desktop_entry_argv;
using testing::read_file;
using testing::write_fixture;

// Blanks, shell characters, quotes, a field code and a backslash: none may split,
// expand or be lost on the way through the desktop's launcher.
constexpr const char* kAwkwardFolder = "pre fix$HOME `x` \"q\" 'a' %f 100% b\\s;&|*?#()<>~";

TEST(XdgAutostart, EnableWritesTheEntryWhoseExecParsesBackIntoThePathAndBackground) {
  XdgTestHome home;
  // The program need not exist here, since this test only writes and parses the entry and starts
  // nothing.
  const auto exe = home.root() / kAwkwardFolder / "corvanta-desktop";
  XdgAutostartService service(exe, autostart_folders_from_environment());

  ASSERT_TRUE(service.enable().has_value());
  // The file name is spelled out here, while the other tests use the constant, so a change to the
  // constant's value shows up as a failure.
  const auto entry = home.user_autostart() / "app.corvanta.desktop.desktop";
  const std::string text = read_file(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Corvanta Desktop\nExec=\"")) << text;
  EXPECT_TRUE(text.ends_with("--background\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")) << text;
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, all others
  // may only read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Parsing removes two layers of escaping, the key file's and then the shell's, and turns "100%%"
  // back into "100%". Equality shows that the blanks did not split the path and that $HOME stayed
  // literal text.
  EXPECT_EQ(desktop_entry_argv(entry), (std::vector<std::string>{exe.string(), "--background"}));
  EXPECT_TRUE(testing::run_ok("desktop-file-validate " + testing::shell_quoted(entry.string())))
      << testing::run_command("desktop-file-validate " + testing::shell_quoted(entry.string()) + " 2>&1");
  EXPECT_EQ(service.is_enabled(), true);
}

TEST(XdgAutostart, TheDesktopLauncherStartsTheProgramWithExactlyItsArguments) {
  XdgTestHome home;
  // GLib looks the program up before it expands field codes, so it would not find
  // a path holding '%' (kept, as "%%", by the test above).
  const auto folder = home.root() / "pre fix$HOME `x` \"q\" 'a' b\\s;&|*?#()<>~";
  std::filesystem::create_directories(folder);
  const auto exe = folder / "record-args";
  const auto out = home.root() / "args.txt";
  // The script writes its own path and then each argument on a line of its own. It writes to a
  // temporary name and renames that at the end, so the wait below cannot see a half-written file.
  write_fixture(exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + testing::shell_quoted(out.string() + ".tmp") +
                      " && mv " + testing::shell_quoted(out.string() + ".tmp") + " " +
                      testing::shell_quoted(out.string()) + "\n");
  // The launcher can only start the script once it is executable, so this comes before the entry
  // is loaded.
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  XdgAutostartService service(exe, autostart_folders_from_environment());
  ASSERT_TRUE(service.enable().has_value());

  GDesktopAppInfo* info =
      g_desktop_app_info_new_from_filename((home.user_autostart() / kAutostartEntryName).c_str());
  ASSERT_NE(info, nullptr);
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(info);
  // The launch returns without waiting for the script, so its output is polled for at most 200 ×
  // 25 ms = 5 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // An argument that was split or added would show up as an extra line.
  EXPECT_EQ(read_file(out), exe.string() + "\n--background\n");
}

TEST(XdgAutostart, APathThatCannotBeWrittenIntoAnEntryRegistersNothing) {
  XdgTestHome home;
  // The first path holds a line break, the second a byte that never occurs in UTF-8. Both must
  // fail before a file appears, so that no broken entry is left behind.
  for (const std::string& bad : {std::string("/opt/a\nb/corvanta"), std::string("/opt/\xff/corvanta")}) {
    XdgAutostartService service(bad, autostart_folders_from_environment());
    EXPECT_FALSE(service.enable().has_value()) << bad;
    EXPECT_FALSE(std::filesystem::exists(home.user_autostart() / kAutostartEntryName));
  }
  // A tab is a control character too, but the key file format has an escape for it, so it is
  // written as a backslash and a t instead of being refused.
  const std::vector<std::string> tab{"/opt/a\tb"};
  EXPECT_EQ(desktop_entry_exec_value(tab), "\"/opt/a\\tb\"");
}

// The order of steps matters: the first half runs with no system entry, so disabling deletes the
// user's file. Once a system entry exists, deleting would only bring that one back into effect, so
// disabling must write a user entry that hides it.
TEST(XdgAutostart, DisableRemovesOursOrHidesTheSystemsEntry) {
  XdgTestHome home;
  XdgAutostartService service("/opt/corvanta/corvanta-desktop", autostart_folders_from_environment());
  const auto ours = home.user_autostart() / kAutostartEntryName;
  ASSERT_TRUE(service.enable().has_value());
  ASSERT_TRUE(service.disable().has_value());
  EXPECT_FALSE(std::filesystem::exists(ours));
  EXPECT_EQ(service.is_enabled(), false);
  EXPECT_TRUE(service.disable().has_value()) << "nothing to remove is no failure";

  write_fixture(home.system_autostart() / kAutostartEntryName,
             "[Desktop Entry]\nType=Application\nName=Corvanta Desktop\nExec=/usr/bin/corvanta-desktop --background\n");
  EXPECT_EQ(service.is_enabled(), true) << "the system's entry counts while the user has none";
  ASSERT_TRUE(service.disable().has_value());
  // The user's file now exists only to override the system's, and enabling again below has to
  // replace it.
  EXPECT_NE(read_file(ours).find("\nHidden=true\n"), std::string::npos);
  EXPECT_EQ(service.is_enabled(), false);
  EXPECT_TRUE(testing::run_ok("desktop-file-validate " + testing::shell_quoted(ours.string())));
  ASSERT_TRUE(service.enable().has_value());
  EXPECT_EQ(service.is_enabled(), true);
}

// A user entry replaces the system's as a whole, and the two are not merged. An enabled user entry
// therefore wins over a hidden system one, and a disabled user entry wins over an enabled system
// one.
TEST(XdgAutostart, IsEnabledReadsTheEffectiveEntry) {
  struct Case {
    const char* user;    // nullptr: no user entry
    const char* system;  // nullptr: no system entry
    std::optional<bool> enabled;  // nothing: an error
  };
  // This head alone counts as enabled, because neither Hidden nor the GNOME key is needed for an
  // entry to take effect.
  constexpr const char* kHead = "[Desktop Entry]\nType=Application\nName=C\nExec=c\n";
  const std::string on = std::string(kHead) + "X-GNOME-Autostart-enabled=true\n";
  const std::string off = std::string(kHead) + "X-GNOME-Autostart-enabled=false\n";
  const std::string hidden = std::string(kHead) + "Hidden=true\n";
  // A value that is no boolean is an error and is not read as false, just like a file without the
  // Desktop Entry group.
  const std::string not_bool = std::string(kHead) + "Hidden=maybe\n";
  const Case cases[] = {
      {nullptr, nullptr, false},
      {kHead, nullptr, true},
      {off.c_str(), nullptr, false},
      {hidden.c_str(), nullptr, false},
      {off.c_str(), on.c_str(), false},
      {on.c_str(), hidden.c_str(), true},
      {nullptr, on.c_str(), true},
      {nullptr, hidden.c_str(), false},
      {"this is not a key file", nullptr, std::nullopt},
      {"[Other]\nA=b\n", nullptr, std::nullopt},
      {not_bool.c_str(), nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new home for each case keeps the entries of the previous one from counting.
    XdgTestHome home;
    if (c.user) write_fixture(home.user_autostart() / kAutostartEntryName, c.user);
    if (c.system) write_fixture(home.system_autostart() / kAutostartEntryName, c.system);
    XdgAutostartService service("/opt/corvanta/corvanta-desktop", autostart_folders_from_environment());
    auto enabled = service.is_enabled();
    const std::string label = std::string(c.user ? c.user : "-") + " | " + (c.system ? c.system : "-");
    if (c.enabled) {
      EXPECT_EQ(enabled, *c.enabled) << label;
    } else {
      EXPECT_FALSE(enabled.has_value()) << label;
    }
  }
}

TEST(XdgAutostart, FoldersFollowTheEnvironment) {
  XdgTestHome home;
  {
    // A relative XDG_CONFIG_HOME is ignored, so the user folder falls back to .config under HOME.
    testing::ScopedEnvVar config("XDG_CONFIG_HOME", "relative/ignored");
    // The list has four parts, "/a", "relative", an empty one and "/b". Only the two absolute ones
    // are kept, in their given order.
    testing::ScopedEnvVar dirs("XDG_CONFIG_DIRS", "/a:relative::/b");
    const auto folders = autostart_folders_from_environment();
    EXPECT_EQ(folders.user, home.home() / ".config" / "autostart");
    EXPECT_EQ(folders.system, (std::vector<std::filesystem::path>{"/a/autostart", "/b/autostart"}));
  }
  // Without the variable, the system list falls back to the single standard folder.
  testing::ScopedEnvVar dirs("XDG_CONFIG_DIRS", nullptr);
  EXPECT_EQ(autostart_folders_from_environment().system,
            (std::vector<std::filesystem::path>{"/etc/xdg/autostart"}));
}

}  // namespace
}  // namespace corvanta::desktop_lifecycle
