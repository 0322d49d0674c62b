// The manifest route hashes stored identical copies without the receiver lock:
// other requests are answered meanwhile, and what changed meanwhile decides the
// reply as it would have under the lock.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "native_receiver/runtime/router.h"
#include "native_receiver/state/device_token.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/uploads/upload_manifest.h"
#include "receiver_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

using nlohmann::json;

constexpr std::string_view kToken = "cvt_phone-token-0123456789abcdefghijklmnopqrstu";
constexpr std::string_view kStoredBytes = "stored photo bytes";
// Only guards against a test that would otherwise hang: nothing here is timed.
// A held read gives up well after any wait for another request has.
constexpr auto kGenerous = std::chrono::seconds(30);
constexpr auto kHoldLimit = std::chrono::seconds(120);

// Holds the first read of one file until released.
class HeldReadEnv : public platform::EnvWrapper {
 public:
  explicit HeldReadEnv(const std::filesystem::path& held)
      : EnvWrapper(platform::env()), held_(std::filesystem::weakly_canonical(held)) {}
  ~HeldReadEnv() override { release(); }

  std::expected<std::size_t, platform::IoError> read(int fd, std::span<std::byte> out) override {
    std::error_code unread;
    if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), unread) == held_) {
      std::unique_lock lock(mutex_);
      if (!reached_) {
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kHoldLimit, [&] { return released_; });
      }
    }
    return target().read(fd, out);
  }

  bool wait_until_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGenerous, [&] { return reached_; });
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::filesystem::path held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

// Runs `during_read` at every read of one file.
class ReadHookEnv : public platform::EnvWrapper {
 public:
  ReadHookEnv(const std::filesystem::path& path, std::function<void()> during_read)
      : EnvWrapper(platform::env()),
        path_(std::filesystem::weakly_canonical(path)),
        during_read_(std::move(during_read)) {}

  std::expected<std::size_t, platform::IoError> read(int fd, std::span<std::byte> out) override {
    std::error_code unread;
    if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), unread) == path_) {
      during_read_();
    }
    return target().read(fd, out);
  }

 private:
  std::filesystem::path path_;
  std::function<void()> during_read_;
};

class ManifestLockTest : public ReceiverFixture {
 public:
  ManifestLockTest() { env_.random_fill = 0x5a; }  // the same upload id for every manifest read

  // A verified resource of an earlier upload filed with the stored bytes.
  void stored_copy(state::NativeReceiverState& state, const std::string& id) {
    state::NativeResource resource;
    resource.resource_id = id;
    resource.upload_id = "upload-old";
    resource.asset_id = "asset-" + id;
    resource.resource_type = "photo";
    resource.filename = id + ".jpg";
    resource.media_type = "image/jpeg";
    resource.updated_at = "2024-05-02T00:00:00Z";
    file_as_verified(resource, kStoredBytes);
    resource.sha256 = state::sha256_hex(kStoredBytes);
    state.resources.insert_or_assign(id, resource);
    reindex(state);
  }

  static void reindex(state::NativeReceiverState& state) {
    state::rebuild_library_index(state.library_index, state.resources, state.uploads,
                                 state.cleanup_events);
  }

  std::filesystem::path stored_path(const std::string& id) {
    return dir_.path() / "2024" / "05" / (id + ".jpg");
  }

 protected:
  // A receiver behind its lock on an empty backup folder, with the phone and
  // one stored copy "r-old".
  void start_receiver() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(entry);
    shared_ = std::make_shared<state::ReceiverStateCell>();
    auto guard = shared_->lock();
    state::NativeReceiverState& state = **guard;
    state.receiver_id = state_.receiver_id;
    state.backup_root = state_.backup_root;
    state.staging_root = state_.staging_root;
    state.database_path = state_.database_path;
    state.archive_rule = state_.archive_rule;
    std::filesystem::create_directories(state.staging_root);
    state.devices = state_.devices;
    state.token_hashes[state::hash_device_token(kToken)] = std::string(kPhone);
    state.uploads["upload-old"] = add_upload("upload-old");
    stored_copy(state, "r-old");
  }

  // A manifest of one new resource with the stored content under another asset.
  static std::string manifest() {
    json item = manifest_resource("r-new", kStoredBytes.size(), state::sha256_hex(kStoredBytes));
    return manifest_of(json::array({item})).dump();
  }

  std::pair<std::uint16_t, json> route(std::string method, std::string target,
                                       std::string_view body = {}) {
    api::ReceiverRequest request{std::move(method),
                                 std::move(target),
                                 {},
                                 std::vector<std::uint8_t>(body.begin(), body.end())};
    request.headers["authorization"] = "Bearer " + std::string(kToken);
    api::ReceiverResponse response =
        runtime::route_request(std::move(request), shared_, "192.168.1.20:50000");
    return {response.status, json::parse(response.body.begin(), response.body.end())};
  }

  // Runs `work` under the receiver lock on a thread of its own, as another
  // request would; false when the lock stays taken.
  bool under_lock(const std::function<void(state::NativeReceiverState&)>& work) {
    auto done = std::async(std::launch::async, [&] {
      auto guard = shared_->lock();
      if (guard) work(**guard);
    });
    return done.wait_for(kGenerous) == std::future_status::ready;
  }

  // The reply resources that reading the manifest under the lock gives for the
  // state as it is now, hashing included.
  json locked_reply_resources() {
    json resources;
    under_lock([&](state::NativeReceiverState& state) {
      ContentProbes probes;
      auto parsed = parse_upload_manifest(state, json::parse(manifest()), kPhone, probes);
      for (auto& [key, probe] : probes) check_duplicate_probe(probe, state.backup_root);
      parsed = parse_upload_manifest(state, json::parse(manifest()), kPhone, probes);
      if (parsed) resources = parsed->reply_resources;
    });
    return resources;
  }

  state::SharedReceiverState shared_;
};

TEST_F(ManifestLockTest, OtherRequestsAreAnsweredWhileAManifestHashesAStoredCopy) {
  start_receiver();
  HeldReadEnv held(stored_path("r-old"));
  platform::ScopedEnv scope(held);

  auto manifest_reply =
      std::async(std::launch::async, [&] { return route("POST", "/api/v1/manifest", manifest()); });
  ASSERT_TRUE(held.wait_until_reached());
  auto health = std::async(std::launch::async, [&] { return route("GET", "/health"); });
  const bool answered = health.wait_for(kGenerous) == std::future_status::ready;
  held.release();

  EXPECT_TRUE(answered)
      << "/health waited for the receiver lock while the manifest read a stored copy";
  EXPECT_EQ(health.get().first, 200);
  auto [status, reply] = manifest_reply.get();
  ASSERT_EQ(status, 200) << reply.dump();
  EXPECT_EQ(reply["resources"][0]["status"], "verified");
  EXPECT_EQ(reply["resources"][0]["final_path"], stored_path("r-old").string());
  EXPECT_EQ(reply["remaining_bytes_reserved"], 0);
}

// Whatever happens to the stored copies while one is hashed, the reply and the
// stored upload are those of the state at the end.
TEST_F(ManifestLockTest, ChangesWhileAStoredCopyIsHashedGiveTheReplyOfTheStateAtTheEnd) {
  struct Case {
    std::string name;
    std::function<void(ManifestLockTest&, state::NativeReceiverState&)> change;
    std::string status;  // of the new resource
    std::string shared_from;
  };
  const std::vector<Case> cases{
      {"nothing", [](ManifestLockTest&, state::NativeReceiverState&) {}, "verified", "r-old"},
      {"reported removed from the phone",
       [](ManifestLockTest&, state::NativeReceiverState& state) {
         state::NativeCleanupEvent removal;
         removal.cleanup_event_id = "cleanup-1";
         removal.resource_ids = {"r-old"};
         state.cleanup_events.push_back(removal);
         reindex(state);
       },
       "verified", "r-old"},
      {"its record gone",
       [](ManifestLockTest&, state::NativeReceiverState& state) {
         state.resources.erase("r-old");
         reindex(state);
       },
       "pending", ""},
      {"its file deleted",
       [](ManifestLockTest& test, state::NativeReceiverState&) {
         std::filesystem::remove(test.stored_path("r-old"));
       },
       "pending", ""},
      {"an identical copy filed first in id order",
       [](ManifestLockTest& test, state::NativeReceiverState& state) {
         test.stored_copy(state, "r-first");
       },
       "verified", "r-first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_receiver();
    HeldReadEnv held(stored_path("r-old"));
    platform::ScopedEnv scope(held);

    auto manifest_reply = std::async(std::launch::async,
                                     [&] { return route("POST", "/api/v1/manifest", manifest()); });
    ASSERT_TRUE(held.wait_until_reached());
    const bool changed =
        under_lock([&](state::NativeReceiverState& state) { c.change(*this, state); });
    json expected;
    if (changed) expected = locked_reply_resources();
    held.release();
    ASSERT_TRUE(changed) << "the receiver lock stayed taken while the manifest read a stored copy";

    auto [status, reply] = manifest_reply.get();
    ASSERT_EQ(status, 200) << reply.dump();
    EXPECT_EQ(reply["resources"].dump(), expected.dump());
    const json& entry = reply["resources"][0];
    EXPECT_EQ(entry["status"], c.status);
    if (!c.shared_from.empty()) {
      EXPECT_EQ(entry["final_path"], stored_path(c.shared_from).string());
    }
    EXPECT_EQ(reply["remaining_bytes_reserved"], c.status == "pending" ? kStoredBytes.size() : 0u);
    under_lock([&](state::NativeReceiverState& state) {
      EXPECT_EQ(state.resources.at("r-new").status, c.status);
    });
  }
}

// A stored copy whose record changes at every read never sends the search under
// the lock: after a few rounds the content is uploaded again.
TEST_F(ManifestLockTest, AStoredCopyThatKeepsChangingIsUploadedAgain) {
  start_receiver();
  int changes = 0;
  bool locked_out = false;
  ReadHookEnv churn(stored_path("r-old"), [&] {
    auto guard = shared_->try_lock();
    if (!guard) {
      locked_out = true;
      return;
    }
    (**guard).resources.at("r-old").updated_at =
        "2024-05-03T00:00:" + std::to_string(10 + changes++);
    reindex(**guard);
  });
  platform::ScopedEnv scope(churn);

  auto [status, reply] = route("POST", "/api/v1/manifest", manifest());

  EXPECT_FALSE(locked_out) << "the manifest held the receiver lock while it read a stored copy";
  ASSERT_EQ(status, 200) << reply.dump();
  EXPECT_EQ(reply["resources"][0]["status"], "pending");
  EXPECT_EQ(reply["remaining_bytes_reserved"], kStoredBytes.size());
}

TEST_F(ManifestLockTest, ADeviceRevokedWhileAStoredCopyIsHashedCreatesNoUpload) {
  start_receiver();
  HeldReadEnv held(stored_path("r-old"));
  platform::ScopedEnv scope(held);

  auto manifest_reply =
      std::async(std::launch::async, [&] { return route("POST", "/api/v1/manifest", manifest()); });
  ASSERT_TRUE(held.wait_until_reached());
  const bool revoked = under_lock([](state::NativeReceiverState& state) {
    state.token_hashes.clear();
    state.devices.erase(std::string(kPhone));
  });
  held.release();
  ASSERT_TRUE(revoked);

  EXPECT_EQ(manifest_reply.get(),
            std::pair(std::uint16_t{401}, json{{"error", "authorization token is required"}}));
  under_lock(
      [](state::NativeReceiverState& state) { EXPECT_FALSE(state.resources.contains("r-new")); });
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
