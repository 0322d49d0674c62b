// The program's file dialogs on a virtual X display: a command's thread asks, the
// chooser appears on the main loop with its title, and the keyboard answers it.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_lifecycle/gtk_file_dialogs.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::desktop_lifecycle {
namespace {

using Clock = std::chrono::steady_clock;
using file_dialogs::DialogAnswer;

class GtkFileDialogsTest : public ::testing::Test {
 protected:
  // GTK reads the home and XDG folders once, at its start: point them at a
  // temporary folder first so that no recent-files list of the real home changes.
  static void SetUpTestSuite() {
    home_ = new corvanta::testing::TempDir;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      setenv(name, (home_->path() / name).c_str(), 1);
    }
    unsetenv("GTK_USE_PORTAL");
    setenv("GSETTINGS_BACKEND", "memory", 1);  // the chooser keeps its settings in memory only
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  }
  static void TearDownTestSuite() { delete home_; }
  static inline corvanta::testing::TempDir* home_ = nullptr;

  // Runs `ask` on a thread of its own, as a command's task does, and `answer`
  // beside it, while this thread runs the main loop; the dialog's answer.
  template <typename Ask, typename Answer>
  std::optional<DialogAnswer> run(Ask ask, Answer answer) {
    std::atomic<bool> done = false;
    std::optional<DialogAnswer> result;
    std::jthread asking([&] {
      result = ask();
      done = true;
    });
    std::jthread answering(answer);
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!done && Clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    }
    EXPECT_TRUE(done) << "the dialog was never answered";
    if (!done) std::exit(1);  // the asking thread would wait for ever
    return result;
  }

  // The window of that exact title, focused, then `keys` typed into it.
  static void type_into(const std::string& title, const std::string& keys) {
    std::string id = corvanta::testing::run_command(
        "timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$' | head -n1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    ASSERT_FALSE(id.empty()) << "no window titled " << title;
    corvanta::testing::run_command("xdotool windowfocus --sync " + id + " && sleep 0.3 && xdotool key " + keys);
  }

  corvanta::testing::TempDir dir_;
  GtkFileDialogs dialogs_;
};

TEST_F(GtkFileDialogsTest, TheFolderChooserShowsItsTitleAndEscapeCancels) {
  auto answer = run(
      [&] {
        return dialogs_.show_folder_dialog({"Pick a Test Folder", dir_.path()});
      },
      [] { type_into("Pick a Test Folder", "Escape"); });
  EXPECT_FALSE(answer.has_value());
}

TEST_F(GtkFileDialogsTest, TheSaveDialogShowsItsTitleAndEscapeCancels) {
  file_dialogs::SaveDialogRequest request{"Export Corvanta Logs", "Corvanta-complete-logs-x.txt", "Text log",
                                         {"txt"}, "main", true};
  auto answer = run([&] { return dialogs_.show_save_dialog(request); },
                    [] { type_into("Export Corvanta Logs", "Escape"); });
  EXPECT_FALSE(answer.has_value());
}

TEST_F(GtkFileDialogsTest, AcceptingTheFolderChooserAnswersItsLocalPath) {
  const std::filesystem::path start = dir_.path() / "start here";
  std::filesystem::create_directories(start);
  auto answer = run([&] { return dialogs_.show_folder_dialog({"Pick the Start Folder", start}); },
                    [] { type_into("Pick the Start Folder", "Return"); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->kind, DialogAnswer::Kind::kPath);
  EXPECT_EQ(answer->text, start.native());
}

}  // namespace
}  // namespace corvanta::desktop_lifecycle
