// Device revoke through the real router and the desktop's disconnect of every
// phone: who may revoke what, what a revoke removes and keeps, the all-or-nothing
// store with its rollback, a chunk on the wire during a revoke, and the
// "desktop-ui" rules of the disconnect.
#include "native_receiver/uploads/device_revoke.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/router.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/uploads/chunk_write.h"
#include "upload_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::kOtherPhoneToken;
using testing::kPhoneToken;
using testing::kUploadId;

// The whole header value with its scheme, because route() sends it unchanged as the authorization
// header.
constexpr std::string_view kDesktopToken = "Bearer cvt_desktop_token";

// Fails the next renames onto a file of the given name; everything else goes on.
class FailingRenameEnv : public platform::EnvWrapper {
 public:
  explicit FailingRenameEnv(platform::Env& target) : EnvWrapper(target) {}
  std::expected<void, platform::IoError> rename(const fs::path& from, const fs::path& to) override {
    // The failure is reported without calling the wrapped rename, so the target file keeps its old
    // content. The count drops on matching names alone; with failures at 0 this env behaves like
    // the wrapped one.
    if (to.filename() == failing_name && failures > 0) {
      --failures;
      return std::unexpected(platform::io_error_from_errno(EIO));
    }
    return EnvWrapper::rename(from, to);
  }
  std::string failing_name;
  int failures = 0;
};

class DeviceRevokeTest : public testing::UploadFixture {
 protected:
  DeviceRevokeTest() {
    // The desktop is an ordinary entry in the device table under a fixed id, so its requests pass
    // the same token check as a phone's.
    with_state([](state::NativeReceiverState& state) { add_device(state, "desktop-ui", kDesktopToken); });
  }

  // Sends one request without a body through the router and returns status and parsed reply.
  // Without a bearer the header is left out altogether, which is not the same as an empty one.
  // json::parse throws on anything but JSON, so this suits routes that answer with JSON.
  std::pair<std::uint16_t, json> route(std::string method, std::string target,
                                       std::optional<std::string_view> bearer) {
    api::ReceiverRequest request{std::move(method), std::move(target), {}, {}};
    if (bearer) request.headers["authorization"] = std::string(*bearer);
    api::ReceiverResponse response = runtime::route_request(std::move(request), shared_, "192.168.1.20:50000");
    return {response.status, json::parse(response.body.begin(), response.body.end())};
  }

  // A filed resource of `upload_id` (no file needed for the state's rules).
  void add_verified(const std::string& id, const std::string& upload_id = std::string(kUploadId)) {
    add_resource(id, "filed", "IMG_" + id + ".HEIC", upload_id);
    // Status and path are set in memory and then stored, so that the index database agrees with
    // the state. The rollback test compares both.
    with_state([&](state::NativeReceiverState& state) {
      state.resources.at(id).status = state::kStatusVerified;
      state.resources.at(id).final_path = (root() / "2025" / "11" / ("IMG_" + id + ".HEIC")).string();
      store(state);
    });
  }

  // Writes the file straight to disk instead of sending a chunk, since the tests just watch
  // whether it is still there after a revoke.
  void stage(const std::string& upload_id, const std::string& resource_id) {
    fs::create_directories(staging_path(upload_id, resource_id).parent_path());
    corvanta::testing::write_file(staging_path(upload_id, resource_id), "partial");
  }

  fs::path metadata(std::string_view name) const { return state::metadata_dir(root()) / name; }
};

// The refusals come first because they must leave no trace: the metadata folder is removed
// beforehand, and the database must still be missing after them. The accepted revokes follow in an
// order that matters, with the desktop's own last, since its token stops working there.
TEST_F(DeviceRevokeTest, RouteDecidesWhoMayRevokeWhatAndAlwaysStores) {
  add_resource("res-b", "0123456789", "IMG_B.HEIC", "upload-b");
  fs::remove_all(state::metadata_dir(root()));  // no stored state yet: a store is visible

  struct Case {
    std::string_view what;
    std::string target;
    std::optional<std::string_view> bearer;
    std::uint16_t status;
    json reply;
  };
  // A revoke target has four segments, as in api, v1, devices, phone-a; a fifth gives 404 even
  // with a valid token. A phone gets the same 403 for an unknown id as for another phone, so the
  // answer does not tell it which ids exist.
  const Case cases[] = {
      {"a phone revokes another phone", "/api/v1/devices/phone-b", kPhoneToken, 403,
       {{"error", "only the local Desktop session can revoke another device"}}},
      {"five segments", "/api/v1/devices/phone-a/extra", kPhoneToken, 404, {{"error", "endpoint not found"}}},
      {"no token", "/api/v1/devices/phone-a", std::nullopt, 401, {{"error", "authorization token is required"}}},
      {"an unknown id", "/api/v1/devices/nobody", kPhoneToken, 403,
       {{"error", "only the local Desktop session can revoke another device"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(route("DELETE", c.target, c.bearer), std::pair(c.status, c.reply)) << c.what;
  }
  // None of the refusals touched a thing or stored anything.
  with_state([](state::NativeReceiverState& state) {
    EXPECT_TRUE(state.devices.contains("phone-b"));
    EXPECT_TRUE(state.resources.contains("res-b"));
  });
  EXPECT_FALSE(fs::exists(state::index_database_path(root())));

  // Revoking an unknown id is a success that reports false, not a 404. The uint16_t gives both
  // pairs the same type for the comparison.
  EXPECT_EQ(route("DELETE", "/api/v1/devices/nobody", kDesktopToken),
            std::pair(std::uint16_t{200}, json{{"client_device_id", "nobody"}, {"revoked", false}}));
  EXPECT_TRUE(fs::exists(state::index_database_path(root())));  // stored all the same
  EXPECT_TRUE(fs::exists(metadata(state::kDevicesFileName)));

  EXPECT_EQ(route("DELETE", "/api/v1/devices/phone-b", kDesktopToken),
            std::pair(std::uint16_t{200}, json{{"client_device_id", "phone-b"}, {"revoked", true}}));
  // 401 rather than 403: the token itself is no longer known. The upload of phone-b held no filed
  // media, so it goes together with its resource.
  EXPECT_EQ(route("GET", "/api/v1/devices", kOtherPhoneToken).first, 401);
  with_state([](state::NativeReceiverState& state) {
    EXPECT_FALSE(state.resources.contains("res-b"));
    EXPECT_FALSE(state.uploads.contains("upload-b"));
  });

  // The Desktop session may revoke itself, like any other device.
  EXPECT_EQ(route("DELETE", "/api/v1/devices/desktop-ui", kDesktopToken),
            std::pair(std::uint16_t{200}, json{{"client_device_id", "desktop-ui"}, {"revoked", true}}));
  // The session that asked for the revoke still got its answer; its next request is the first to
  // be turned away.
  EXPECT_EQ(route("GET", "/api/v1/devices", kDesktopToken).first, 401);
  with_state([](state::NativeReceiverState& state) {
    EXPECT_FALSE(state.devices.contains("desktop-ui"));
    EXPECT_TRUE(state.devices.contains("phone-a"));
  });
}

// One upload holds three kinds of resource: filed, partly received, and filed but later marked as
// failed. The first revoke breaks while storing and must leave memory, database, metadata files
// and staging as they were. The second succeeds and shows which of the three are kept.
TEST_F(DeviceRevokeTest, FailedStoreRestoresEverythingAndARetrySucceeds) {
  add_verified("res-filed");
  add_resource("res-partial", "0123456789");
  stage(std::string(kUploadId), "res-partial");
  add_resource("res-audited", "0123456789");
  with_state([](state::NativeReceiverState& state) {
    // Failed status alone does not make a resource unfiled. This error text marks a copy that was
    // filed once, and the revoke has to keep such a record.
    state.resources.at("res-audited").status = state::kStatusFailed;
    state.resources.at("res-audited").error = "final file is missing";
    store(state);
  });

  // The phone's own request marks it seen; with the clock standing still, a
  // first request makes that mark what the revoke's request sets again.
  ASSERT_EQ(route("GET", "/api/v1/devices", kPhoneToken).first, 200);
  // Holds copies of the five tables that a rollback has to put back. They are compared by value
  // afterwards, so a partly restored record shows up as well.
  state::NativeReceiverState before;
  with_state([&](state::NativeReceiverState& state) {
    before.devices = state.devices;
    before.token_hashes = state.token_hashes;
    before.uploads = state.uploads;
    before.resources = state.resources;
    before.library_index = state.library_index;
  });
  // Read back from the database rather than from memory, so that the later comparison covers what
  // a new start of the receiver would load.
  auto stored_before = state::load_receiver_index_snapshot(state::index_database_path(root()));
  ASSERT_OK(stored_before);
  const std::string devices_before = corvanta::testing::read_file(metadata(state::kDevicesFileName));
  const std::string report_before = corvanta::testing::read_file(metadata(state::kDeviceReportFileName));

  // Wraps the env in force at this point, so the fixture's own env stays underneath. One failure
  // is enough to break the store, and the rollback can then rename the same file again.
  FailingRenameEnv failing(platform::env());
  failing.failing_name = state::kDevicesFileName;
  failing.failures = 1;
  {
    // The failing env is installed for this block alone, so the retry further down runs without
    // it.
    platform::ScopedEnv scope(failing);
    auto [status, reply] = route("DELETE", "/api/v1/devices/phone-a", kPhoneToken);
    EXPECT_EQ(status, 500);
    EXPECT_THAT(reply.value("error", ""), HasSubstr("devices.json"));
    // Clients get the plain message with a 500 and no machine-readable code.
    EXPECT_FALSE(reply.contains("error_code"));
  }
  with_state([&](state::NativeReceiverState& state) {
    EXPECT_EQ(state.devices, before.devices);
    EXPECT_EQ(state.token_hashes, before.token_hashes);
    EXPECT_EQ(state.uploads, before.uploads);
    EXPECT_EQ(state.resources, before.resources);
    EXPECT_EQ(state.library_index, before.library_index);
  });
  // Restoring memory is not enough. If the database or one of the metadata files kept the revoke,
  // the stored state would contradict the state in memory.
  EXPECT_THAT(state::load_receiver_index_snapshot(state::index_database_path(root())),
              IsOkAndHolds(*stored_before));
  EXPECT_EQ(corvanta::testing::read_file(metadata(state::kDevicesFileName)), devices_before);
  EXPECT_EQ(corvanta::testing::read_file(metadata(state::kDeviceReportFileName)), report_before);
  // Staged bytes cannot be brought back once deleted, so they may go only after the store has
  // succeeded.
  EXPECT_TRUE(fs::exists(staging_path(kUploadId, "res-partial")));

  // The phone uses its old token again, which works because the rollback restored the token hashes
  // too. Had they been lost, this would be a 401.
  EXPECT_EQ(route("DELETE", "/api/v1/devices/phone-a", kPhoneToken),
            std::pair(std::uint16_t{200}, json{{"client_device_id", "phone-a"}, {"revoked", true}}));
  EXPECT_FALSE(fs::exists(staging_path(kUploadId, "res-partial")));
  with_state([](state::NativeReceiverState& state) {
    // Filed media and the audit-failed record of a filed copy stay with their upload.
    EXPECT_TRUE(state.resources.contains("res-filed"));
    EXPECT_TRUE(state.resources.contains("res-audited"));
    EXPECT_FALSE(state.resources.contains("res-partial"));
    // An upload stays as long as a kept resource refers to it, even though its device is gone.
    EXPECT_TRUE(state.uploads.contains(std::string(kUploadId)));
    EXPECT_FALSE(state.devices.contains("phone-a"));
  });
  EXPECT_THAT(corvanta::testing::read_file(metadata(state::kDevicesFileName)), Not(HasSubstr("phone-a")));
  EXPECT_THAT(corvanta::testing::read_file(metadata(state::kDeviceReportFileName)), Not(HasSubstr("phone-a")));
}

// The revoke is started from inside the chunk's sync, after bytes were written and before they are
// counted. On its return write_chunk has to notice that device and resource are gone and must not
// report success.
TEST_F(DeviceRevokeTest, ChunkOnTheWireWhileItsPhoneIsRevokedIsNotAcknowledged) {
  constexpr std::string_view kContent = "0123456789abcdefghijklmno";
  add_resource("res-1", kContent);
  std::pair<std::uint16_t, json> revoked;
  // The hook runs on the thread of write_chunk and the revoke needs the receiver state, so this
  // relies on the sync being done without holding the receiver lock.
  env_.during_sync = [&] { revoked = route("DELETE", "/api/v1/devices/phone-a", kDesktopToken); };

  // Sends 10 of the 25 bytes, so the resource would be incomplete even if the chunk had counted.
  api::ReceiverResponse reply =
      write_chunk(shared_, kPhoneToken, kUploadId, "res-1", 0, testing::bytes_of(kContent.substr(0, 10)));

  EXPECT_EQ(revoked, std::pair(std::uint16_t{200}, json{{"client_device_id", "phone-a"}, {"revoked", true}}));
  EXPECT_NE(reply.status, 200);
  // The revoke took the staging folder away, so the sync of the new file's folder
  // may fail before the commit finds the resource gone: either way nothing counts.
  EXPECT_THAT(testing::body_json(reply).value("error", ""),
              AnyOf(Eq("resource not found"), StartsWith("unable to sync chunk: ")));
  // The late chunk must not bring back the staging file that the revoke removed.
  EXPECT_FALSE(fs::exists(staging_path(kUploadId, "res-1")));
  with_state([](state::NativeReceiverState& state) {
    // The marker of a running write has to be cleared on the failure path too, although the
    // resource it belongs to no longer exists.
    EXPECT_TRUE(state.chunk_writes_in_progress.empty());
    EXPECT_FALSE(state.resources.contains("res-1"));
  });
}

class UnpairPhonesTest : public testing::UploadFixture {
 protected:
  // A fresh receiver state on an empty folder, set up by `build`.
  void reset(const std::function<void(state::NativeReceiverState&)>& build) {
    // Old metadata goes first, so that a case cannot read what the previous one stored. The new
    // state cell drops the fixture's own devices and uploads as well, which lets the cases check
    // exact table sizes.
    fs::remove_all(state::metadata_dir(root()));
    fs::create_directories(state::staging_dir(root()));
    shared_ = std::make_shared<state::ReceiverStateCell>();
    with_state([&](state::NativeReceiverState& state) {
      state.backup_root = root();
      state.staging_root = state::staging_dir(root());
      state.database_path = state::index_database_path(root());
      // The desktop entry is there before build runs, so each case starts from the same base and
      // adds its own records. The store comes last to make disk and memory agree before the phones
      // are unpaired.
      add_device(state, "desktop-ui", kDesktopToken);
      build(state);
      store(state);
    });
  }

  // Static because the case lambdas capture nothing. It works on the state it is given, since
  // build already runs inside with_state.
  static void add_pending(state::NativeReceiverState& state, const std::string& id, const std::string& upload) {
    state::NativeResource& r = state.resources[id];
    r.resource_id = id;
    r.upload_id = upload;
    r.status = state::kStatusPending;
    r.size = 1;
  }
};

TEST_F(UnpairPhonesTest, DesktopEntriesByTheRuleOfEachTable) {
  // Without a receiver there are no phones to remove, so a null pointer gives false and not an
  // error.
  EXPECT_THAT(unpair_phones(nullptr), IsOkAndHolds(false));

  struct Case {
    std::string_view what;
    std::function<void(state::NativeReceiverState&)> build;
    std::function<void(const state::NativeReceiverState&)> check;
  };
  const Case cases[] = {
      {"a device record with a blank-padded desktop id stays; a token with that id goes",
       [](state::NativeReceiverState& s) {
         // The two tables judge the same padded id differently: a device record is compared after
         // trimming blanks, a token entry exactly as stored.
         s.devices["padded"].client_device_id = " desktop-ui ";
         s.token_hashes["padded-token"] = " desktop-ui ";
       },
       [](const state::NativeReceiverState& s) {
         EXPECT_TRUE(s.devices.contains("padded"));
         EXPECT_FALSE(s.token_hashes.contains("padded-token"));
         // The two are desktop-ui and the padded record.
         EXPECT_EQ(s.devices.size(), 2u);
       }},
      {"an upper-case desktop replay stays; a replay of a gone phone goes with its uploads",
       [](state::NativeReceiverState& s) {
         // The key of a replay is compared without regard to case. The other replay has no device
         // record, so its upload goes although the device table never names its owner.
         s.pairing_replays["DESKTOP-UI"] = {};
         s.pairing_replays["phone-gone"] = {};
         add_upload(s, "upload-gone", "phone-gone");
         add_pending(s, "res-gone", "upload-gone");
       },
       [](const state::NativeReceiverState& s) {
         EXPECT_TRUE(s.pairing_replays.contains("DESKTOP-UI"));
         EXPECT_FALSE(s.pairing_replays.contains("phone-gone"));
         EXPECT_FALSE(s.uploads.contains("upload-gone"));
         EXPECT_FALSE(s.resources.contains("res-gone"));
       }},
      {"every phone, its tokens and its unfiled uploads go",
       [](state::NativeReceiverState& s) {
         add_device(s, "phone-a", kPhoneToken);
         add_upload(s, "upload-a", "phone-a");
         add_pending(s, "res-a", "upload-a");
       },
       [](const state::NativeReceiverState& s) {
         EXPECT_EQ(s.devices.size(), 1u);
         EXPECT_EQ(s.token_hashes.size(), 1u);  // the Desktop session's
         // The upload had just a pending resource. With no filed media to keep it, it is removed
         // together with its phone.
         EXPECT_TRUE(s.uploads.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.build);
    // True tells the caller that something was removed, which holds for each case, even the first,
    // where a single token goes.
    EXPECT_THAT(unpair_phones(shared_), IsOkAndHolds(true));
    with_state([&](state::NativeReceiverState& state) { c.check(state); });
    // What memory holds is what was stored.
    auto stored = state::read_backup_space_receiver_index(root());
    ASSERT_OK(stored);
    with_state([&](state::NativeReceiverState& state) {
      // The first dereference opens the read result, the second the stored text inside it.
      // Comparing the device count shows that the removal was written and did not stay in memory.
      EXPECT_EQ(json::parse(**stored)["devices"].size(), state.devices.size());
    });
  }
}

// False means that no table changed, so nothing is stored. The library index in memory is
// refreshed all the same, which the wrong count put in beforehand makes visible.
TEST_F(UnpairPhonesTest, NothingToRemoveWritesNothingButRebuildsTheLibraryIndex) {
  // The mixed-case key counts as the desktop's, so it is not a reason to remove anything.
  reset([](state::NativeReceiverState& s) { s.pairing_replays["Desktop-UI"] = {}; });
  const fs::path database = state::index_database_path(root());
  const std::string db_before = corvanta::testing::read_file(database);
  // In write-ahead mode SQLite may leave a commit in the -wal file while the main file stays the
  // same, so both have to be compared to prove that nothing was written.
  const std::string wal_before = corvanta::testing::read_file(fs::path(database.string() + "-wal"));
  state::ReceiverLibraryIndex rebuilt;
  with_state([&](state::NativeReceiverState& state) {
    rebuilt = state.library_index;
    state.library_index.totals.resource_count = 99;  // stale
  });

  EXPECT_THAT(unpair_phones(shared_), IsOkAndHolds(false));

  with_state([&](state::NativeReceiverState& state) { EXPECT_EQ(state.library_index, rebuilt); });
  EXPECT_EQ(corvanta::testing::read_file(database), db_before);
  EXPECT_EQ(corvanta::testing::read_file(fs::path(database.string() + "-wal")), wal_before);
}

// A poisoned lock is an error, unlike the null pointer, because phones may well be paired but the
// state cannot be used. Each test has a fixture of its own, so the poisoned cell does not reach
// other tests.
TEST_F(UnpairPhonesTest, APoisonedReceiverLockFails) {
  reset([](state::NativeReceiverState&) {});
  shared_->poison_for_test();
  EXPECT_THAT(unpair_phones(shared_), IsErrorWith(std::string("receiver lock failed")));
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
