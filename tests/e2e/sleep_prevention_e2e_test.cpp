// Sleep prevention end to end: a private bus started by the test stands in for the
// system bus, and the test itself owns org.freedesktop.login1 there and answers
// Inhibit with one end of a pipe. A phone's upload to a real receiver is half sent
// while the monitor's cycles run. Binds port 8765: runs under "receiver_port_range".
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/background_monitor.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_fixture.h"
#include "desktop/settings_file.h"
#include "e2e/e2e_client.h"
#include "support/run_command.h"
#include "support/scoped_env_var.h"

namespace corvanta::e2e {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// GDBus checks incoming calls against this signature, so on_call may unpack four strings without
// testing their types. The `h` result is a file descriptor handle.
constexpr const char* kLogindXml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

// org.freedesktop.login1 on the given bus, served on a thread of its own. Each
// Inhibit call is recorded and answered with the write end of a new pipe.
class FakeLogind {
 public:
  explicit FakeLogind(std::string address) : address_(std::move(address)) {
    // Started in the body, not the initialiser list, because run() uses members declared after
    // thread_.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // Returns once run() has finished its setup, so owns_name() is settled by then. The ready_
    // predicate also covers a notification sent before this wait begins.
    changed_.wait(lock, [this] { return ready_; });
  }
  ~FakeLogind() {
    if (context_ != nullptr) {
      // The quit is queued as a source on the service thread's context, so it takes effect only
      // once the loop is iterating. A direct g_main_loop_quit before g_main_loop_run would be
      // lost.
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    thread_.join();
  }

  // Takes no lock: run() writes owned_ once, before it sets ready_ under the mutex the constructor
  // waits on.
  bool owns_name() const { return owned_; }
  // Returns a copy, since on_call may append from the service thread while the test reads.
  std::vector<std::array<std::string, 4>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Whether the last lock's other end reads end-of-file within `ms`.
  bool released_within(int ms) {
    int fd;
    {
      // The descriptor is copied out so that the poll below does not hold the mutex on_call needs.
      std::lock_guard lock(mutex_);
      fd = read_end_;
    }
    // The read end becomes ready when the last write end closes, and read then returns 0. While
    // the lock is held poll times out, which gives false. Before the first Inhibit call the
    // descriptor is -1, which poll ignores, so that is false too.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    char byte;
    return ::read(fd, &byte, 1) == 0;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FakeLogind*>(self_pointer);
    const gchar *what, *who, *why, *mode;
    // `&s` borrows the strings from `parameters`; push_back below copies them before the call
    // returns.
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    int ends[2];
    if (std::string_view(method) != "Inhibit" || ::pipe2(ends, O_CLOEXEC) != 0) return;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back({what, who, why, mode});
      // Only the newest pipe is watched, so a further Inhibit call drops the earlier read end.
      if (self->read_end_ >= 0) ::close(self->read_end_);
      self->read_end_ = ends[0];
    }
    GUnixFDList* fds = g_unix_fd_list_new();
    // The list stores a duplicate, so the original is closed next. With a write end left open
    // here, end-of-file would never arrive after the caller released its lock.
    g_unix_fd_list_append(fds, ends[1], nullptr);
    ::close(ends[1]);
    // The 0 is an index into `fds`, not a descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
  }

  void run() {
    context_ = g_main_context_new();
    // Must come before the object is registered: GDBus delivers method calls to the context that
    // is the thread default at registration, and loop_ iterates this one.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kLogindXml, nullptr);
    if (connection != nullptr) {
      // With exit-on-close set, losing the bus would terminate the whole test process.
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so whoever finds the name owned also finds the
      // object.
      g_dbus_connection_register_object(connection, "/org/freedesktop/login1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // Any other result, or no reply within 5 seconds, leaves owned_ false, and the test stops
        // at its owns_name() assertion.
        owned_ = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Set even when the connection failed, or the constructor would wait forever.
      ready_ = true;
    }
    changed_.notify_all();
    if (connection != nullptr) g_main_loop_run(loop_);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    // The loop has ended, so on_call can no longer replace read_end_.
    if (read_end_ >= 0) ::close(read_end_);
  }

  std::string address_;
  std::thread thread_;
  // Guards ready_, calls_ and read_end_, which the service thread and the test thread share.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<std::array<std::string, 4>> calls_;
  int read_end_ = -1;
};

// Gives each test its own data directory, receiver states and bus address. The address first names
// a socket that nothing listens on, so requests fail until a test calls start_bus(), and the
// machine's real system bus is not used.
class SleepPreventionTest : public desktop::DesktopFixture {
 protected:
  SleepPreventionTest()
      : data_("XDG_DATA_HOME", (dir_ / "data").c_str()),
        bus_("DBUS_SYSTEM_BUS_ADDRESS", fmt::format("unix:path={}", (dir_ / "no-bus").native()).c_str()) {
    states_.sessions = std::make_shared<desktop::BackupSpaceReceiverSessions>();
    states_.session = std::make_shared<desktop::ReceiverSession>();
    states_.tray = std::make_shared<desktop::TrayReceiverRuntime>();
    states_.background = desktop::new_background_transfer_runtime();
    // Matches the host in the URL the test uses.
    states_.local_address = []() -> std::expected<std::string, std::string> { return std::string("127.0.0.1"); };
  }
  ~SleepPreventionTest() override {
    desktop::stop_all_receivers(states_);
    // The daemon was forked off and has to be ended by pid. The guard matters because kill with 0
    // or -1 signals a whole group of processes, and atoi yields 0 when the output holds no number.
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }

  // A bus of the test's own; its address.
  std::string start_bus() {
    const std::string address = fmt::format("unix:path={}", (dir_ / "bus").native());
    // --fork lets the command return while the daemon runs on, and --print-pid=1 puts its pid in
    // the captured output.
    const std::string pid = testing::run_command(
        fmt::format("dbus-daemon --session --fork --nopidfile --print-pid=1 --address='{}'", address));
    bus_pid_ = std::atoi(pid.c_str());
    return address;
  }

  // Runs one monitor cycle and returns just the sleep lines it wrote to stderr, each with its
  // newline restored. A cycle without such a line gives "", and comparing the whole string also
  // catches an extra line.
  std::string cycle(desktop::BackgroundMonitor& monitor) {
    const std::atomic<bool> running{false};
    ::testing::internal::CaptureStderr();
    monitor.run_cycle(running);
    std::istringstream printed(::testing::internal::GetCapturedStderr());
    std::string lines;
    for (std::string line; std::getline(printed, line);) {
      if (line.starts_with("[Corvanta Desktop] sleep")) lines += line + "\n";
    }
    return lines;
  }

  desktop::DesktopStates states_;
  testing::ScopedEnvVar data_;
  testing::ScopedEnvVar bus_;
  pid_t bus_pid_ = -1;
};

// One monitor goes through four states: no upload, an upload without a bus, the same upload with a
// bus, and the finished upload. Keeping the same monitor shows that earlier failures do not stop a
// later request from succeeding.
TEST_F(SleepPreventionTest, AHalfSentUploadHoldsALogindLockUntilItFinishes) {
  const auto space = dir_ / "space";
  std::filesystem::create_directories(space);
  desktop::DesktopSettings settings = desktop::default_desktop_settings();
  settings.backup_spaces.push_back(desktop::BackupSpace{"space", "Space", space.native(), std::nullopt, "1", "1"});
  ASSERT_TRUE(desktop::write_desktop_settings(settings));
  desktop::BackgroundMonitor monitor(states_, platform::request_sleep_inhibitor, states_.background->status);
  ASSERT_EQ(cycle(monitor), "");  // the first cycle starts the receiver
  ASSERT_TRUE((*states_.sessions->slots.lock())->at("space").running);
  const std::string url = "https://127.0.0.1:8765";
  // Read after the first cycle, which starts the receiver. The desktop token fetches the pairing
  // code; the phone pairs without a token and receives its own.
  const std::string desktop_token = *(*states_.session->fields.lock())->desktop_token;

  // A phone pairs and sends the first of two chunks.
  const std::string code = curl_json("GET", url + "/api/v1/pairing", desktop_token)["pairing_code"];
  json paired = curl_json("POST", url + "/api/v1/pair", "",
                          json{{"client_device_id", "phone-1"}, {"client_device_name", "Phone"}, {"pairing_code", code}}
                              .dump());
  const std::string token = paired.value("auth_token", "");
  ASSERT_FALSE(token.empty()) << paired.dump();
  const std::string content(4096, 'x');
  testing::write_file(dir_ / "first", content.substr(0, 2048));
  testing::write_file(dir_ / "second", content.substr(2048));
  testing::write_file(dir_ / "whole", content);
  // sha256sum prints 64 hex digits before the file name. The digest covers all 4096 bytes, not one
  // chunk.
  const std::string sha = testing::run_command(fmt::format("sha256sum '{}'", (dir_ / "whole").native())).substr(0, 64);
  json upload = curl_json("POST", url + "/api/v1/manifest", token,
                          json{{"device_id", "phone-1"},
                               {"resources", json::array({{{"resource_id", "r1"}, {"asset_id", "a1"},
                                                           {"resource_type", "photo"}, {"filename", "IMG_1.JPG"},
                                                           {"media_type", "image/jpeg"}, {"size", content.size()},
                                                           {"sha256", sha}, {"captured_at", "2026-01-02T03:04:05Z"}}})}}
                              .dump());
  const std::string base = url + "/api/v1/uploads/" + upload.value("upload_id", "") + "/resources/r1";
  // The offset is where the chunk starts in the whole file: 0 for the first 2048 bytes, 2048 for
  // the rest.
  const auto put = [&](const std::string& file, std::size_t offset) {
    return testing::run_command(fmt::format(
        "curl -k -s -m 30 -X PUT -H 'Authorization: Bearer {}' -H 'Content-Type: application/octet-stream' "
        "--data-binary '@{}' '{}/chunk?offset={}'",
        token, (dir_ / file).native(), base, offset));
  };
  put("first", 0);

  // Without a bus every cycle with the upload reports the failed request.
  const std::string unavailable =
      "[Corvanta Desktop] sleep prevention unavailable: unable to request system sleep prevention state\n";
  EXPECT_EQ(cycle(monitor), unavailable);
  EXPECT_EQ(cycle(monitor), unavailable);

  // Declared before `logind`, so the fake service disconnects while this address is still set; the
  // fixture's destructor stops the daemon afterwards.
  testing::ScopedEnvVar bus("DBUS_SYSTEM_BUS_ADDRESS", start_bus().c_str());
  FakeLogind logind(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"));
  ASSERT_TRUE(logind.owns_name());
  EXPECT_EQ(cycle(monitor), "[Corvanta Desktop] sleep prevention active for 1 upload(s)\n");
  // An assertion rather than an expectation, because the next lines index the first call. Its
  // fields are what, who, why and mode; why is left unchecked.
  ASSERT_EQ(logind.calls().size(), 1u);
  EXPECT_EQ(logind.calls()[0][0], "sleep:idle");
  EXPECT_EQ(logind.calls()[0][1], "Corvanta Desktop");
  EXPECT_EQ(logind.calls()[0][3], "block");
  // A zero timeout looks once without waiting: the monitor must still hold its descriptor.
  EXPECT_FALSE(logind.released_within(0));

  put("second", 2048);
  json finished = curl_json("POST", base + "/finish", token);
  EXPECT_THAT(finished.dump(), ::testing::HasSubstr("\"verified\"")) << finished.dump();
  EXPECT_EQ(cycle(monitor), "[Corvanta Desktop] sleep prevention released after 1 upload(s): idle or disabled\n");
  // Releasing means closing the descriptor, not making another D-Bus call, so the pipe reaches
  // end-of-file while the call count stays at 1.
  EXPECT_TRUE(logind.released_within(2000));
  EXPECT_EQ(logind.calls().size(), 1u);
}

}  // namespace
}  // namespace corvanta::e2e
