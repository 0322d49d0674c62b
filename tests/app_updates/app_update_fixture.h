// A loopback update host with a release key of its own, the PendingAppUpdate
// state and a host whose tray, monitor and executable the test controls.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_updates/app_updates.h"
#include "app_updates/release_manifest.h"
#include "app_updates/update_test_server.h"
#include "support/temp_dir.h"

namespace corvanta::app_updates {

// Turns a Release into the replies of a local update server and builds an AppUpdateHost whose
// callbacks read and record fixture members. publish writes a manifest and a package into the
// route table, the server's handler looks each request up there, and host() points the updater at
// that server and its key. Tests call publish or route, then check, and install after that,
// changing the members in between to set up a case. The route table is shared with the handler and
// is touched only under its mutex.
struct Release {
  std::string version = "1.0.2";
  std::string package = "new program bytes";
  std::optional<std::string> notes = "Faster uploads.";
  std::optional<std::string> published_at = "2025-01-15T09:30:00Z";
  std::optional<std::string> package_url{};  // default: https on the test host
  std::optional<std::string> signature{};    // default: signed for `version` by the release key
};

class AppUpdateFixture : public ::testing::Test {
 protected:
  AppUpdateFixture() {
    // Copies the reply while holding the lock, so a route replaced during a request cannot change
    // the answer being sent. Unknown paths get a 404.
    server_.set_handler([this](const testing::TestRequest& request) {
      std::lock_guard lock(routes_mutex_);
      auto found = routes_.find(request.path);
      return found == routes_.end() ? testing::TestReply{404, {}, "not found"} : found->second;
    });
    std::filesystem::create_directories(dir_ / "bin");
    testing::write_file(executable(), "old program bytes");
  }

  std::filesystem::path executable() const { return dir_ / "bin" / "corvanta-desktop"; }

  void route(const std::string& path, testing::TestReply reply) {
    std::lock_guard lock(routes_mutex_);
    // A second reply for the same path replaces the first, which is how tests change a release
    // after a check.
    routes_[path] = std::move(reply);
  }

  // Signs with the release key unless another is given. The version goes into the trusted comment
  // as its own tab-separated field, which the updater compares with the manifest's version.
  std::string sign(std::string_view bytes, std::string_view version, const testing::MinisignKeys* keys = nullptr) {
    return testing::minisign_sign(keys ? *keys : keys_, dir_.path(), bytes,
                                  "timestamp:1736933400\tfile:corvanta-desktop\tversion:" + std::string(version));
  }

  // Serves the release's manifest at `manifest_path` and its package beside it.
  void publish(const Release& release, const std::string& manifest_path = "/updates/stable.json") {
    // The path follows the version, so 1.0.3 lands at /packages/corvanta-desktop-1.0.3. Setting
    // package_url changes what the manifest says, not where the bytes are served.
    const std::string package_path = "/packages/corvanta-desktop-" + release.version;
    // Names the architecture the test runs on; a package for another system would not be offered.
    nlohmann::json package = {{"os", "linux"},
                              {"arch", std::string(update_arch_for_tests())},
                              {"url", release.package_url.value_or(server_.url(package_path))},
                              {"signature", release.signature.value_or(sign(release.package, release.version))}};
    nlohmann::json manifest = {{"version", release.version}, {"packages", {package}}};
    if (release.notes) manifest["notes"] = *release.notes;
    if (release.published_at) manifest["published_at"] = *release.published_at;
    route(manifest_path, {200, {{"Content-Type", "application/json"}}, manifest.dump()});
    route(package_path, {200, {{"Content-Type", "application/octet-stream"}}, release.package});
  }

  // Makes a new host on each call. endpoint_ is copied in at that moment, while the callbacks
  // capture this and see later changes to the counters and lists; they must not be used after the
  // fixture is gone.
  AppUpdateHost host() {
    AppUpdateHost host;
    host.context.plugins = {{"updater", {{"endpoints", {endpoint_}}, {"pubkey", keys_.pubkey_base64},
                                         {"requireSignedVersion", true}}}};
    host.context.package_version = "1.0.1";
    host.context.ca_file = server_.ca_file();
    host.executable = executable();
    host.background_active_upload_count = [this] { return monitor_uploads_.load(); };
    host.backup_space_paths = [this] { return space_paths_; };
    host.tray_receivers_paused = [this] { return std::expected<bool, std::string>(tray_paused_); };
    host.pause_receivers_from_tray = [this] {
      // Only records the call. tray_paused_ keeps the value the test gave it.
      tray_calls_.push_back("pause");
      // Runs in the middle of the pause, so a test can change the state between the install's
      // steps.
      if (on_pause_) on_pause_();
      return std::expected<void, std::string>();
    };
    host.resume_receivers_from_tray = [this] {
      tray_calls_.push_back("resume");
      return std::expected<void, std::string>();
    };
    host.run_exit_steps = [this] { tray_calls_.push_back("exit steps"); };
    host.give_up_single_instance = [this] { tray_calls_.push_back("single instance"); };
    return host;
  }

  std::string check_reply() {
    auto status = check_for_app_update(host(), pending_);
    return status ? serialize_app_update_status(*status) : std::string(app_update_error_text(status.error()));
  }

  std::optional<UpdateRecord> pending_update() {
    auto guard = pending_.update.lock();
    // nullopt means either that no update is pending or that the lock could not be taken.
    return guard ? **guard : std::nullopt;
  }

  static std::string_view update_arch_for_tests() { return update_arch(); }

  // Members are built in this order: the server and the keys need the folder, and endpoint_ needs
  // the server's URL.
  testing::TempDir dir_;
  testing::UpdateTestServer server_{dir_.path()};
  testing::MinisignKeys keys_ = testing::make_minisign_keys(dir_.path(), "release");
  std::string endpoint_ = server_.url("/updates/stable.json");
  PendingAppUpdate pending_;
  std::atomic<std::uint64_t> monitor_uploads_{0};
  std::vector<std::string> space_paths_;
  bool tray_paused_ = false;
  std::vector<std::string> tray_calls_;
  std::function<void()> on_pause_;

 private:
  std::mutex routes_mutex_;
  std::map<std::string, testing::TestReply> routes_;
};

}  // namespace corvanta::app_updates
