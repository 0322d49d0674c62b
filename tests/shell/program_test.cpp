// The program itself under a virtual X display with its own session bus (see
// under_session.sh): what the window server sees of its window "main" across a
// normal start (its class included), a background start, a close and second
// launches, with the bus and without it; and the exit without a display.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <functional>
#include <memory>
#include <vector>

#include "support/temp_dir.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Corvanta Desktop";

// The environment with some names replaced (a value) or removed (nullopt).
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!changes.contains(text.substr(0, text.find('=')))) env.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

class Program {
 public:
  Program(const std::vector<std::string>& arguments, const std::vector<std::string>& env,
          const std::filesystem::path& stderr_path)
      : stderr_path_(stderr_path) {
    std::vector<char*> argv;
    std::string program = CORVANTA_DESKTOP_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (std::string& entry : env_copy) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code once it ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!exit_code_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() > deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    return exit_code_;
  }
  bool running() { return !wait_exit(0ms); }
  void signal(int number) { kill(pid_, number); }
  std::string stderr_text() const { return corvanta::testing::read_file(stderr_path_); }

 private:
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

struct Shot {
  std::size_t colours = 0;
  std::size_t failure_mark_pixels = 0;  // #de365f, the failure panel's mark
};

// The X server's view of the program's top-level windows.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {
    // A window may go away between listing and asking about it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // Top-level windows titled kTitle that are mapped.
  std::vector<Window> viewable_main_windows() {
    std::vector<Window> found;
    for (Window window : titled_windows()) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable) {
        found.push_back(window);
      }
    }
    return found;
  }

  std::vector<Window> titled_windows() {
    XSync(display_, False);
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name != nullptr) {
        if (std::strcmp(name, kTitle) == 0) found.push_back(children[i]);
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // Waits until `predicate(count of viewable main windows)` holds.
  bool wait_for(const std::function<bool(std::size_t)>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (predicate(viewable_main_windows().size())) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(25ms);
    }
  }

  // WM_CLASS: its instance and class names.
  std::pair<std::string, std::string> window_class(Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint)) return {};
    std::pair<std::string, std::string> names{hint.res_name != nullptr ? hint.res_name : "",
                                              hint.res_class != nullptr ? hint.res_class : ""};
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return names;
  }

  // What a window manager sends for the close button.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  // The window's pixels, saved as a PNG for people to look at.
  Shot screenshot(Window window, const std::filesystem::path& png) {
    Shot shot;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return shot;
    const int width = std::min(attributes.width, 1280 - std::max(attributes.x, 0));
    const int height = std::min(attributes.height, 1024 - std::max(attributes.y, 0));
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    std::set<unsigned long> colours;
    std::vector<guchar> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        colours.insert(pixel);
        if ((pixel & 0xffffff) == 0xde365f) ++shot.failure_mark_pixels;
        guchar* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        out[0] = (pixel >> 16) & 0xff;
        out[1] = (pixel >> 8) & 0xff;
        out[2] = pixel & 0xff;
      }
    }
    XDestroyImage(image);
    std::filesystem::create_directories(png.parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                                 nullptr, nullptr);
    gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    shot.colours = colours.size();
    return shot;
  }

 private:
  Display* display_;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.open()) << "no X display: run under under_session.sh"; }

  std::unique_ptr<Program> start(std::vector<std::string> arguments) {
    return std::make_unique<Program>(arguments, env_, temp_ / "stderr.txt");
  }
  // A later launch while the first runs: it hands over and ends with 0.
  void second_launch(std::vector<std::string> arguments) {
    Program second(arguments, env_, temp_ / "second-stderr.txt");
    EXPECT_EQ(second.wait_exit(20s), 0) << second.stderr_text();
  }
  bool has_line(Program& program, std::string_view line) {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      if (program.stderr_text().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // Close, the two second launches, then the exit by signal: the same with the
  // bus and without it.
  void close_and_launch_again(Program& program) {
    auto windows = screen_.viewable_main_windows();
    ASSERT_EQ(windows.size(), 1u);
    screen_.request_close(windows.front());
    EXPECT_TRUE(screen_.wait_for([](std::size_t n) { return n == 0; }, 5s));
    EXPECT_TRUE(has_line(program, "[Corvanta Desktop] main window hidden; receivers remain available"));
    EXPECT_TRUE(program.running());

    second_launch({"--background"});
    EXPECT_FALSE(screen_.wait_for([](std::size_t n) { return n != 0; }, 1s)) << "--background showed the window";

    second_launch({});
    EXPECT_TRUE(screen_.wait_for([](std::size_t n) { return n == 1; }, 5s)) << "the second launch showed nothing";
    EXPECT_EQ(screen_.titled_windows().size(), 1u) << "a second launch made a window of its own";

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(30s), 0);
  }

  corvanta::testing::TempDir temp_;
  // The program's own leaks are checked in-process by the window tests; here the
  // exit code is the program's alone. (Once the tray's fallback status icon has
  // grown GLib's quark table, GLib drops its first block unfreed on purpose, and
  // the fast unwinder cannot see far enough to tell that from a leak.)
  std::vector<std::string> env_ = environment_with({{"LSAN_OPTIONS", "detect_leaks=0"}});
  Screen screen_;
};

TEST_F(ProgramTest, StartsAsOneVisibleWindowThatClosesToTheBackground) {
  const auto started = Clock::now();
  auto program = start({});
  // The 750 ms reveal shows it; the bound is loose because a loaded test machine
  // is no measure of speed (the start-up time is the benchmarks' business).
  ASSERT_TRUE(screen_.wait_for([](std::size_t n) { return n == 1; }, 10s)) << program->stderr_text();
  const auto shown_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  EXPECT_LT(shown_after.count(), 8000) << "the window took " << shown_after.count() << " ms to show";
  std::printf("the window showed after %lld ms\n", static_cast<long long>(shown_after.count()));

  // The rendered interface, not a blank page: give the page a moment to paint.
  // The rendered interface, not a blank page, the start surface or the failure
  // panel (whose mark is the one area of its red): the frame paints in well over
  // a few hundred colours.
  Shot shot;
  const auto painted = Clock::now() + 20s;
  while (Clock::now() < painted) {
    shot = screen_.screenshot(screen_.viewable_main_windows().front(),
                              std::filesystem::path(CORVANTA_SCREENSHOT_DIR) / "main-window.png");
    if (shot.colours > 400) break;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_GT(shot.colours, 400u) << "the window never showed the interface";
  EXPECT_EQ(shot.failure_mark_pixels, 0u) << "the window shows the failure panel";

  // Docks group the window with its launcher by the installed entry's StartupWMClass.
  const std::string entry = corvanta::testing::read_file(CORVANTA_DESKTOP_ENTRY);
  const std::size_t key = entry.find("\nStartupWMClass=");
  ASSERT_NE(key, std::string::npos);
  const std::size_t start = key + std::strlen("\nStartupWMClass=");
  const std::string wm_class = entry.substr(start, entry.find('\n', start) - start);
  const auto names = screen_.window_class(screen_.viewable_main_windows().front());
  EXPECT_EQ(names.first, wm_class);
  EXPECT_EQ(names.second, wm_class);

  close_and_launch_again(*program);
}

TEST_F(ProgramTest, ABackgroundStartMapsNothingUntilASecondLaunchAsks) {
  auto program = start({"--background"});
  EXPECT_FALSE(screen_.wait_for([](std::size_t n) { return n != 0; }, 5s)) << "a background start showed the window";
  second_launch({"--background"});
  EXPECT_FALSE(screen_.wait_for([](std::size_t n) { return n != 0; }, 1s));
  second_launch({});
  EXPECT_TRUE(screen_.wait_for([](std::size_t n) { return n == 1; }, 5s));
  program->signal(SIGINT);
  EXPECT_EQ(program->wait_exit(30s), 0);
}

TEST_F(ProgramTest, WithoutASessionBusTheFallbackKeepsOneInstance) {
  env_ = environment_with({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus"},
                           {"LSAN_OPTIONS", "detect_leaks=0"}});
  auto program = start({});
  ASSERT_TRUE(screen_.wait_for([](std::size_t n) { return n == 1; }, 10s)) << program->stderr_text();
  close_and_launch_again(*program);
}

TEST_F(ProgramTest, WithoutADisplayTheBuildFails) {
  env_ = environment_with({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                           {"LSAN_OPTIONS", "detect_leaks=0"}});
  auto program = start({});
  EXPECT_EQ(program->wait_exit(30s), 101);
  EXPECT_NE(program->stderr_text().find("error while building Corvanta Desktop: "), std::string::npos)
      << program->stderr_text();
}

}  // namespace
