// Opening and revealing library files, observed through GIO and D-Bus: the XDG
// folders are temporary, their mimeapps.list sends folders, JPEG, QuickTime and
// https to a recording desktop entry, and a fake FileManager1 answers on a
// private session bus. Nothing reaches the real desktop.
#include "commands/library_file_commands.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/downloads_page.h"
#include "desktop/known_library_roots.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::read_file;
using corvanta::testing::write_file;

// Owns org.freedesktop.FileManager1 on the bus and records each ShowItems call's URIs.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    // Started from the constructor body, when every member serve() touches already exists.
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    // The predicate covers a notify that comes before this wait. After ten seconds the constructor
    // returns anyway with ready still false, which is why the test asserts it.
    ready_.wait_for(lock, std::chrono::seconds(10), [this] { return ready; });
  }
  ~FakeFileManager() {
    // loop_ is null when the bus connection failed; serve() then runs to its end by itself. The
    // join has to follow in both cases, because destroying a joinable std::thread ends the
    // process.
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool ready = false;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is allocated for us and freed below, while "&s" only lends the string from
    // parameters, so startup and each uri must not be freed.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::string call = std::string(method) + " startup=\"" + startup + "\"";
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call += std::string(" ") + uri;
    g_variant_iter_free(uris);
    {
      // Recorded before the reply goes out, so a caller that waits for the reply can read calls()
      // at once without polling.
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
    }
    // ShowItems has no out arguments, so a null value answers with an empty tuple.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls in the context that was the thread default at registration.
    // Pushing it first makes on_call run on this thread, inside the loop below.
    g_main_context_push_thread_default(context);
    // A connection of its own rather than GIO's shared one, so closing it below leaves the
    // connection used by other code alone. The message bus flag makes it register with the daemon,
    // without which it could not own a name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (bus != nullptr) {
      // The object is exported before the name is requested, so whoever sees the name finds
      // ShowItems behind it.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      loop_ = g_main_loop_new(context, FALSE);
    }
    {
      std::lock_guard lock(mutex_);
      ready = loop_ != nullptr;
    }
    // Calls that arrive between this notify and the start of the loop wait in the context and are
    // dispatched once it runs.
    ready_.notify_all();
    if (loop_) g_main_loop_run(loop_);
    if (loop_) g_main_loop_unref(loop_);
    if (bus) {
      // Disconnecting makes the bus drop the name, so FileManager1 is gone again after the
      // destructor's join.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Guards calls_ and ready, which the serving thread writes and the test's thread reads.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> calls_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// The temporary folders, the recorder's log and the bus last for the whole suite, so files and log
// lines of one test are still there in the next. Only session_ is new for each test.
class FileOpeningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corvanta::testing::TempDir();
    const fs::path root = dir_->path();
    for (const char* name : {"home", "config", "data/applications", "bus"}) fs::create_directories(root / name);
    // GLib reads the XDG variables once and keeps the result, so they have to be set before the
    // first GIO call in this process.
    for (auto [key, value] : {std::pair{"HOME", root / "home"}, {"XDG_CONFIG_HOME", root / "config"},
                              {"XDG_DATA_HOME", root / "data"}, {"XDG_CONFIG_DIRS", root / "config"}}) {
      ::setenv(key, value.c_str(), 1);
    }
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
    // Appends one line per argument. With %u passing a single item, each opening adds one line to
    // opened.log.
    write_file(root / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + (root / "opened.log").string() + "\n");
    fs::permissions(root / "record.sh", fs::perms::owner_all);
    write_file(root / "data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (root / "record.sh").string() +
                   " %u\nMimeType=inode/directory;image/jpeg;video/quicktime;x-scheme-handler/https;\n");
    write_file(root / "config/mimeapps.list",
               "[Default Applications]\ninode/directory=recorder.desktop\nimage/jpeg=recorder.desktop\n"
               "video/quicktime=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n");

    const std::string socket = (root / "bus" / "socket").string();
    bus_pid_ = ::fork();
    if (bus_pid_ == 0) {
      const std::string address = "--address=unix:path=" + socket;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(), nullptr);
      ::_exit(127);
    }
    // The daemon creates the socket some time after the fork; this waits up to 200 × 20 ms, about
    // four seconds, before tests connect.
    for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bus_address_ = "unix:path=" + socket;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The guard matters when the fork failed or never happened: kill() with -1 would signal every
    // process the user may signal.
    if (bus_pid_ > 0) {
      ::kill(bus_pid_, SIGTERM);
      ::waitpid(bus_pid_, nullptr, 0);
    }
    // Comes after the daemon has been reaped, since its socket lies in this folder.
    delete dir_;
  }

  FileOpeningTest() {
    fs::create_directories(library());
    write_file(library() / "corvanta_index.sqlite3", "");
    // A new session knows no library, so each test has to report the root again before any path
    // can count as inside it.
    desktop::remember_reported_library_root(session_, nlohmann::json{{"backup_root", library().string()}});
  }

  static fs::path library() { return dir_->path() / "corvantalibrary"; }
  static fs::path log_file() { return dir_->path() / "opened.log"; }
  static std::vector<std::string> opened() {
    std::vector<std::string> lines;
    if (!fs::exists(log_file())) return lines;
    std::string text = read_file(log_file());
    // Only text that ends in a newline counts: "a\nb" gives one line, "a", so a line still being
    // written is not returned half finished.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
  // The URIs that the recorder got since `before` lines, waiting until `count` arrived.
  static std::vector<std::string> opened_after(std::size_t before, std::size_t count) {
    // The recorder is a separate process that may write after the open call has returned, so this
    // polls for up to 250 × 20 ms, five seconds.
    for (int i = 0; i < 250 && opened().size() < before + count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto lines = opened();
    // Clamping keeps the range valid if the log is shorter than `before`. Lines beyond `count` are
    // returned too, so an unexpected second opening breaks the caller's comparison.
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())), lines.end()};
  }
  static std::string uri(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* text = g_file_get_uri(file);
    std::string result(text);
    g_free(text);
    g_object_unref(file);
    return result;
  }

  static inline corvanta::testing::TempDir* dir_ = nullptr;
  static inline pid_t bus_pid_ = -1;
  static inline std::string bus_address_;
  desktop::ReceiverSession session_;
};

constexpr std::string_view kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9";

TEST_F(FileOpeningTest, OpenFileRefusesAllButFoldersPhotosAndVideos) {
  const fs::path lib = library();
  const fs::path outside = dir_->path() / "outside.jpg";
  write_file(outside, std::string(kJpeg));
  // A sibling whose name merely starts with the library's name: a plain string prefix test would
  // take it for a folder inside.
  fs::create_directories(dir_->path() / "corvantalibrary2");
  write_file(dir_->path() / "corvantalibrary2" / "x.jpg", std::string(kJpeg));
  fs::create_directories(lib / "album");
  write_file(lib / "my photo é.jpg", std::string(kJpeg));
  // The explicit length of 20 keeps the embedded zero bytes, and the literal is split because
  // "\x14f" would be read as one longer hex escape.
  write_file(lib / "clip.mov", std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20));
  write_file(lib / "evil.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/touch " +
                                       (dir_->path() / "pwned").string() + "\n");
  write_file(lib / "run.sh", "#!/bin/sh\ntouch " + (dir_->path() / "pwned").string() + "\n");
  // Executable, so that a refusal cannot be put down to missing permissions.
  fs::permissions(lib / "run.sh", fs::perms::owner_all);
  fs::permissions(lib / "evil.desktop", fs::perms::owner_all);
  // The counterpart of script.jpg: picture content without an extension is refused, so the name
  // decides and not the bytes.
  write_file(lib / "noext", std::string(kJpeg));
  write_file(lib / "script.jpg", "#!/bin/sh\ntouch " + (dir_->path() / "pwned").string() + "\n");
  fs::create_symlink(outside, lib / "link.jpg");

  struct Row {
    std::string path;
    std::string failure;  // empty: opened
    std::string opened;   // what the recorder got: GIO hands %u a local file as its path
  };
  const std::string outside_text(kPathOutsideLibrary);
  const std::string not_media(kPathIsNotMedia);
  // The rows also fix the order of the checks: a missing file outside the library is reported as
  // missing, not as outside. Links and ".." are judged by where they lead, and blanks around a
  // path are dropped.
  const Row rows[] = {
      {"  ", std::string(kPathIsEmpty), ""},
      {(lib / "missing.jpg").string(), std::string(kPathDoesNotExist), ""},
      {(dir_->path() / "missing.jpg").string(), std::string(kPathDoesNotExist), ""},
      {outside.string(), outside_text, ""},
      {(dir_->path() / "corvantalibrary2" / "x.jpg").string(), outside_text, ""},
      {(lib / ".." / "outside.jpg").string(), outside_text, ""},
      {(lib / "link.jpg").string(), outside_text, ""},
      {(lib / "evil.desktop").string(), not_media, ""},
      {(lib / "run.sh").string(), not_media, ""},
      {(lib / "noext").string(), not_media, ""},
      {" " + (lib / "my photo é.jpg").string() + " ", "", (lib / "my photo é.jpg").string()},
      {(lib / "clip.mov").string(), "", (lib / "clip.mov").string()},
      {(lib / "album").string(), "", (lib / "album").string()},
      {(lib / "album" / ".." / "album").string(), "", (lib / "album").string()},
      // Typed by its name, so it goes to the image viewer as a picture; nothing runs it.
      {(lib / "script.jpg").string(), "", (lib / "script.jpg").string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The log keeps growing across rows, so each row compares only what was added after this
    // count.
    const std::size_t before = opened().size();
    auto result = open_filesystem_file(row.path, session_);
    if (row.failure.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, "null");
      EXPECT_EQ(opened_after(before, 1), std::vector<std::string>{row.opened});
    } else {
      EXPECT_EQ(result, std::unexpected(row.failure));
    }
  }
  // Refused rows are not polled for, so this pause gives a stray launch time to show up in the log
  // or as the pwned file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The five rows without a failure text. The count covers the whole shared log, so this test has
  // to run before others that open something.
  EXPECT_EQ(opened().size(), 5u);
  EXPECT_FALSE(fs::exists(dir_->path() / "pwned"));
}

TEST_F(FileOpeningTest, OpenPathRevealAndTheDownloadPage) {
  const fs::path lib = library();
  fs::create_directories(lib / "2026");
  write_file(lib / "2026" / "a b.jpg", std::string(kJpeg));

  std::size_t before = opened().size();
  // A file path opens the folder that holds it, while the library folder below opens itself.
  EXPECT_EQ(open_filesystem_path((lib / "2026" / "a b.jpg").string(), session_), "null");
  EXPECT_EQ(opened_after(before, 1), std::vector<std::string>{(lib / "2026").string()});
  before = opened().size();
  EXPECT_EQ(open_filesystem_path(lib.string(), session_), "null");
  EXPECT_EQ(opened_after(before, 1), std::vector<std::string>{lib.string()});
  EXPECT_EQ(open_filesystem_path("", session_), std::unexpected(std::string(kPathIsEmpty)));

  EXPECT_EQ(reveal_filesystem_file((lib / "2026").string(), session_), std::unexpected(std::string("path is not a file")));
  // record.sh exists and is a file, so only its place outside the library can cause this refusal.
  EXPECT_EQ(reveal_filesystem_file((dir_->path() / "record.sh").string(), session_),
            std::unexpected(std::string(kPathOutsideLibrary)));

  // No file manager on the bus: the holding folder opens instead.
  before = opened().size();
  EXPECT_EQ(reveal_filesystem_file((lib / "2026" / "a b.jpg").string(), session_), "null");
  EXPECT_EQ(opened_after(before, 1), std::vector<std::string>{(lib / "2026").string()});

  {
    // Takes the bus name only now, after the fallback above was checked without it, and gives it
    // up at the closing brace.
    FakeFileManager manager(bus_address_);
    ASSERT_TRUE(manager.ready);
    before = opened().size();
    EXPECT_EQ(reveal_filesystem_file((lib / "2026" / "a b.jpg").string(), session_), "null");
    EXPECT_EQ(manager.calls(), std::vector<std::string>{"ShowItems startup=\"\" " + uri(lib / "2026" / "a b.jpg")});
    // Checks the helper itself: the expected URI above is built by uri(), so this makes sure the
    // blank in the name really is escaped.
    EXPECT_NE(uri(lib / "2026" / "a b.jpg").find("a%20b.jpg"), std::string::npos);
  }

  before = opened().size();
  EXPECT_TRUE(open_corvanta_downloads().has_value());
  // A web address reaches the recorder unchanged through the https handler, unlike local files,
  // which arrive as paths.
  EXPECT_EQ(opened_after(before, 1), std::vector<std::string>{std::string(kDownloadsPageUrl)});
}

}  // namespace
}  // namespace corvanta::commands
