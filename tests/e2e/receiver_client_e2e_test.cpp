// The desktop receiver client against a real receiver started in-process on
// 127.0.0.1, with its alias registered as the receiver sessions do: the devices
// and probe commands, and where the Desktop token goes once the receiver stops.
#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/desktop_status.h"
#include "commands/receiver_commands.h"
#include "desktop/receiver_url_aliases.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/state/backup_layout.h"
#include "receiver_process.h"
#include "support/expected_matchers.h"
#include "support/scoped_env_var.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

namespace fs = std::filesystem;
namespace runtime = native_receiver::runtime;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test gets its own temporary folder, environment and running receiver. The constructor
// writes desktop settings that name the backup space, starts the receiver, registers its alias and
// copies the URL and Desktop token into session_, which the commands under test then read. Those
// commands are called with the public url(), and the alias leads them to the plain control
// listener. The destructor stops whatever is still running.
class ReceiverClientEndToEndTest : public ::testing::Test {
 protected:
  ReceiverClientEndToEndTest()
      : data_home_("XDG_DATA_HOME", (dir_.path() / "data").c_str()),
        home_("HOME", (dir_.path() / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").c_str()) {
    fs::create_directories(root());
    const fs::path settings = dir_.path() / "home" / "Pictures" / "Corvanta Library" / "settings";
    fs::create_directories(settings);
    testing::write_file(settings / "desktop-settings.json",
                        json{{"backup_spaces", {{{"id", "s1"}, {"name", "S"}, {"path", root().string()}}}}}.dump());
    // The range {1, 0} is empty, which leaves port_ as the one port to use, so url() is right
    // before the start. The folder must exist by now because create_missing_folder is false.
    auto status = runtime::start_native_receiver(handle_, {.receiver_url = url(),
                                                           .preferred_port = port_,
                                                           .backup_root = root(),
                                                           .desktop_name = "Test Desktop",
                                                           .backup_space_name = "S",
                                                           .backup_space_id = "s1",
                                                           .archive_rule = "",
                                                           .port_range = {1, 0},
                                                           .expected_volume = std::nullopt,
                                                           .create_missing_folder = false});
    EXPECT_OK(status);
    // A constructor cannot use the ASSERT macros, so a failed start returns here with session_ not
    // filled in; each test therefore begins by asserting that the handle is running.
    if (!status) return;
    status_ = *status;
    desktop::register_receiver_url_alias(status_);
    auto authorization = runtime::running_receiver_desktop_session(handle_);
    EXPECT_OK(authorization);
    auto fields = session_.fields.lock();
    (*fields)->receiver_url = status_.receiver_url;
    (*fields)->desktop_token = authorization->desktop_token;
  }
  ~ReceiverClientEndToEndTest() override { stop(); }

  fs::path root() const { return dir_.path() / "space"; }
  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }
  std::string receiver_log() const { return testing::read_file(native_receiver::state::receiver_log_path(root())); }
  // As the receiver sessions stop a receiver: its alias goes with it.
  void stop() {
    // A test may have stopped the receiver itself; this check makes the destructor's second call
    // do nothing.
    if (!handle_.is_running()) return;
    desktop::unregister_receiver_url_alias(status_.receiver_url, status_.control_url);
    runtime::stop_native_receiver(handle_);
  }

  // Declared first because the environment members below take their paths from it, and so
  // destroyed last, after the handle.
  testing::TempDir dir_;
  testing::ScopedEnvVar data_home_;
  testing::ScopedEnvVar home_;
  testing::ScopedEnvVar config_;
  std::uint16_t port_ = free_local_port();
  runtime::NativeReceiverHandle handle_;
  runtime::NativeReceiverStatus status_;
  desktop::ReceiverSession session_;
};

TEST_F(ReceiverClientEndToEndTest, DevicesGoThroughTheControlListener) {
  ASSERT_TRUE(handle_.is_running());
  // The trailing slash still matches the URL stored in session_, while the upper-case scheme
  // further down does not.
  auto devices = commands::receiver_devices(url() + "/", session_);
  ASSERT_OK(devices);
  const json reply = json::parse(*devices);
  ASSERT_TRUE(reply["devices"].is_array());
  EXPECT_THAT(reply["devices"].dump(), HasSubstr(R"("client_device_id":"desktop-ui")"));
  EXPECT_EQ(*devices, reply.dump());  // compact, keys in byte order
  const std::string log = receiver_log();
  EXPECT_THAT(log, HasSubstr("method=GET target=/api/v1/devices"));
  // The log shows the request but no accepted TLS connection, so the alias led the call to the
  // control listener instead of the public port.
  EXPECT_THAT(log, Not(HasSubstr("tls_connection_accepted")));

  EXPECT_THAT(commands::receiver_devices(fmt::format("HTTPS://127.0.0.1:{}", port_), session_),
              IsErrorWith("desktop UI is authorized with a different receiver URL"));

  EXPECT_THAT(commands::receiver_probe(status_.control_url),
              IsOkAndHolds(fmt::format(R"({{"receiver_url":"{}","status":"ok","service":"corvanta-native-receiver"}})",
                                       status_.control_url)));
  // Without an alias the probe goes to the public address, whose self-signed
  // certificate the client does not accept.
  EXPECT_THAT(commands::receiver_probe(fmt::format("https://localhost:{}", port_)),
              IsErrorWith(StartsWith("receiver request failed: ")));
}

TEST_F(ReceiverClientEndToEndTest, AStoppedReceiversPortHearsNoToken) {
  ASSERT_TRUE(handle_.is_running());
  stop();
  // The port freed by stop() now answers like a healthy receiver, so a client that went by the
  // address alone would hand it the token.
  testing::ScriptedHttpServer impostor(
      testing::ScriptedHttpServer::json_reply("200 OK", R"({"status":"ok","service":"corvanta-native-receiver"})"),
      port_);
  ASSERT_TRUE(impostor.listening());
  testing::ScriptedHttpServer proxy("");
  testing::ScopedEnvVar http("http_proxy", proxy.url().c_str());
  testing::ScopedEnvVar https("HTTPS_PROXY", proxy.url().c_str());
  testing::ScopedEnvVar all("ALL_PROXY", proxy.url().c_str());

  // With the alias removed, the authorized call fails for want of a control listener rather than
  // falling back to the public address.
  EXPECT_THAT(commands::receiver_devices(url(), session_),
              IsErrorWith("receiver request failed: no local control listener for " + url()));
  const json status = json::parse(commands::serialize_desktop_status(commands::desktop_status(session_)));
  EXPECT_THAT(status["receiver_state"].get<std::string>(), StartsWith("Receiver unavailable: receiver request failed: "));
  // The status command may still contact this port, so the check is on what was sent: neither the
  // header nor the prefix of a Desktop token.
  EXPECT_THAT(impostor.received(), Not(HasSubstr("Authorization")));
  EXPECT_THAT(impostor.received(), Not(HasSubstr("cvt_")));
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(ReceiverClientEndToEndTest, AuthorizedCallsIgnoreProxyVariables) {
  ASSERT_TRUE(handle_.is_running());
  testing::ScriptedHttpServer proxy("");
  testing::ScopedEnvVar http("http_proxy", proxy.url().c_str());
  testing::ScopedEnvVar https("HTTPS_PROXY", proxy.url().c_str());
  testing::ScopedEnvVar all("ALL_PROXY", proxy.url().c_str());
  // Both calls must succeed with the three variables set, or a proxy count of zero would only show
  // that nothing was sent.
  ASSERT_OK(commands::receiver_devices(url(), session_));
  const json status = json::parse(commands::serialize_desktop_status(commands::desktop_status(session_)));
  EXPECT_EQ(status["receiver_state"], "ok: corvanta-native-receiver");
  // The reported path is the resolved one, so the expected path is resolved too; the two differ
  // when the temporary folder lies behind a symlink.
  EXPECT_EQ(status["backup_root"], fs::canonical(root()).string());
  EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
}  // namespace corvanta::e2e
