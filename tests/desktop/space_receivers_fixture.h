// Real receivers of backup spaces on 127.0.0.1 through the address seam, under a
// temporary HOME and XDG_DATA_HOME. They bind the fixed ports 8765-8795, so every
// test binary that uses this fixture runs under the ctest resource lock
// "receiver_port_range".
#pragma once

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/background_monitor.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_fixture.h"
#include "desktop/desktop_states.h"
#include "desktop/settings_file.h"
#include "support/run_command.h"
#include "support/scoped_env_var.h"

namespace corvanta::desktop {

// Bundles the shared states that the receiver functions take, with helpers to write settings,
// start a space and look at it from outside over the network.
class SpaceReceiversFixture : public DesktopFixture {
 protected:
  // The base class is built first, so dir_ is ready when the data folder variable is set from it.
  SpaceReceiversFixture() : data_var_("XDG_DATA_HOME", (dir_ / "data").c_str()) {
    states_.sessions = std::make_shared<BackupSpaceReceiverSessions>();
    states_.session = std::make_shared<ReceiverSession>();
    states_.tray = std::make_shared<TrayReceiverRuntime>();
    states_.single_folder = std::make_shared<SingleFolderReceiver>();
    // Reads address_ at each call, so a test can change or empty it after construction and the
    // next start sees the new value. It captures this, so the states must not outlive the fixture.
    states_.local_address = [this]() -> std::expected<std::string, std::string> {
      if (address_.empty()) return std::unexpected(std::string(platform::kLocalNetworkAddressUnavailable));
      return address_;
    };
  }
  // Runs before the members are destroyed, so the receivers stop while the states and the data
  // folder variable are still in place.
  ~SpaceReceiversFixture() override { stop_all_receivers(states_); }

  static std::string space_id(std::size_t i) { return fmt::format("space-{}", i); }
  std::filesystem::path space_path(std::size_t i) const { return dir_ / "spaces" / space_id(i); }

  // Writes settings with `count` spaces whose folders exist.
  void configure(std::size_t count, bool start_on_open = true) {
    // Starts from the defaults, so a second call replaces the earlier list of spaces instead of
    // adding to it.
    DesktopSettings settings = default_desktop_settings();
    settings.backup_root = space_path(0).native();
    settings.backup_root_confirmed = true;
    settings.start_receiver_on_open = start_on_open;
    for (std::size_t i = 0; i < count; ++i) {
      std::filesystem::create_directories(space_path(i));
      // No volume identity is recorded here, unlike the space on a mounted drive, which passes one
      // in the same position.
      settings.backup_spaces.push_back(
          BackupSpace{space_id(i), fmt::format("Space {}", i), space_path(i).native(), std::nullopt, "1", "1"});
    }
    // A failed assertion returns from this helper only; the calling test goes on with its next
    // line.
    ASSERT_TRUE(write_desktop_settings(settings));
  }

  std::expected<native_receiver::runtime::NativeReceiverStatus, std::string> ensure(
      const std::string& id, const std::optional<std::string>& host = std::nullopt) {
    // The id and the optional host are the only things that vary; sessions, Desktop session, tray
    // state and address lookup are those of this fixture.
    return ensure_backup_space_receiver_session(id, *states_.sessions, *states_.session, *states_.tray, host,
                                                states_.local_address);
  }

  static std::string health(std::uint16_t port) {
    // The -k option accepts a certificate that curl cannot verify, and -m 5 bounds the wait when
    // nothing answers.
    return testing::run_command(fmt::format("curl -k -s -m 5 https://127.0.0.1:{}/health", port));
  }

  // Whether a TCP connection to 127.0.0.1:port is accepted.
  static bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection for a listening socket before the program accepts it, so
    // this tells whether the port is listened on, not whether requests are served.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  // A space without an entry and an entry without a receiver both give false. It takes the
  // sessions lock, so it must not be called while the test holds that lock.
  bool slot_running(const std::string& id) {
    auto slots = states_.sessions->slots.lock();
    auto found = (*slots)->find(id);
    return found != (*slots)->end() && found->second.running.has_value();
  }

  std::string address_ = "127.0.0.1";  // empty: no address found
  DesktopStates states_;

 private:
  testing::ScopedEnvVar data_var_;
};

}  // namespace corvanta::desktop
