/*
 * Runs the pairing of a phone from request to reply, with a real folder and database but a fake
 * clock and file renames that can be made to fail. A test obtains the current code the way the
 * desktop does, sends a JSON body to pair_device, and then checks the reply, the state in memory,
 * the stored files and the log. The cases cover repeats, replacing a phone, limits on wrong codes,
 * bad input and storage failures. A successful pairing changes the code, so a further pairing must
 * ask for it again.
 */
#include "native_receiver/pairing/pair_device.h"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/pairing/bearer_authorization.h"
#include "native_receiver/pairing/device_listing.h"
#include "native_receiver/pairing/pairing_code_state.h"
#include "native_receiver/pairing/pairing_constants.h"
#include "native_receiver/pairing/pairing_status.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/device_constants.h"
#include "native_receiver/state/index_reads.h"
#include "scripted_random_env.h"
#include "support/expected_matchers.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "test_records.h"

namespace corvanta::native_receiver::pairing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

constexpr std::int64_t kStart = 1'717'243'200;  // 2024-06-01T12:00:00Z

// The fake clock, and renames that fail once for a chosen target file name.
class PairingTestEnv : public testing::FakeClockEnv {
 public:
  PairingTestEnv() : FakeClockEnv(testing::unix_time(kStart)) {}

  std::expected<void, platform::IoError> rename(const fs::path& from, const fs::path& to) override {
    // The match is on the target's file name alone, so the failure hits the step that puts a
    // finished file in place, whatever its temporary file is called.
    if (fail_rename_to && to.filename() == *fail_rename_to) {
      // Cleared before the failure is returned: the rollback may have to rename a restored file to
      // the same name, and that second attempt has to go through.
      fail_rename_to.reset();
      return std::unexpected(platform::io_error_from_errno(ENOSPC));
    }
    return FakeClockEnv::rename(from, to);
  }

  std::optional<std::string> fail_rename_to;
};

// A flat copy of an error reply. code is empty for internal errors, which carry only a status and
// a message. It is also a view, so the text behind it has to outlive the reply it was taken from.
struct Refusal {
  std::uint16_t status;
  std::optional<std::string_view> code;
  std::string message;
};

class PairDeviceTest : public ::testing::Test {
 protected:
  PairDeviceTest() {
    receiver.receiver_id = "receiver-1";
    receiver.receiver_name = "Anna's Receiver";
    receiver.desktop_name = "Anna's Desktop";
    receiver.backup_space_name = "Photos";
    receiver.base_url = "https://192.168.1.5:8443";
    receiver.tls_public_key_sha256 = std::string(64, 'c');
    receiver.backup_root = dir.path();
    receiver.database_path = state::index_database_path(dir.path());
    // Set by hand because the tests build the state directly; a fixed value keeps digests made
    // with it comparable within a test.
    receiver.pairing_digest_key = "cvt_digest-key-of-this-run";
    fs::create_directories(state::metadata_dir(dir.path()));
  }

  // What the Desktop session reads from its view of the pairing status.
  std::string desktop_code() {
    auto status = pairing_status_for_request(receiver, std::string("desktop-ui"), true, {});
    // EXPECT rather than ASSERT, here and in the helpers below: a fatal assertion returns without
    // a value, so GoogleTest allows it only in functions returning void. The helper gives back an
    // empty string instead.
    EXPECT_TRUE(status.has_value());
    return status ? (*status)["pairing_code"].get<std::string>() : std::string();
  }

  // The body is the same for the same arguments. The replay test depends on this kind of equality,
  // since a repeat must match the first request.
  nlohmann::json pair_body(std::string_view id, std::string_view code,
                           std::string_view name = "Anna's iPhone") {
    return nlohmann::json{{"client_device_id", id},
                          {"pairing_code", code},
                          {"client_device_name", name},
                          {"device_info", {{"model", "iPhone"}, {"system_name", "iOS"}}}};
  }

  // The error message is added to the failure output, because the caller gets just a null value
  // and could not tell why the pairing was refused.
  nlohmann::json pair_ok(const nlohmann::json& body, std::string_view from = "192.168.1.20:50000") {
    auto reply = pair_device(receiver, body, from);
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message);
    return reply ? *reply : nlohmann::json();
  }

  Refusal refused(const nlohmann::json& body, std::string_view from = "192.168.1.20:50000") {
    auto reply = pair_device(receiver, body, from);
    EXPECT_FALSE(reply.has_value());
    // If the request was accepted after all, an empty Refusal with status 0 goes back, so
    // comparisons with a real status fail as well.
    if (reply) return {};
    return {reply.error().status, reply.error().code, reply.error().message};
  }

  // Goes through the real bearer check, which has a side effect: on success it updates the
  // device's last-seen time and the presence table.
  std::optional<std::string> authenticate(std::string_view token) {
    return authenticate_bearer_token(receiver, "Bearer " + std::string(token));
  }

  std::string receiver_log() const {
    const fs::path log = state::receiver_log_path(dir.path());
    // The log may not exist before something has been written, and a missing log reads as empty
    // text so that HasSubstr can be used either way.
    return fs::exists(log) ? testing::read_file(log) : std::string();
  }

  corvanta::testing::TempDir dir;
  // env comes before scope, which is built from it, so the environment is still there when scope
  // is destroyed.
  PairingTestEnv env;
  platform::ScopedEnv scope{env};
  state::NativeReceiverState receiver;
};

void expect_refusal(const Refusal& got, std::uint16_t status, std::optional<std::string_view> code,
                    std::string_view message) {
  EXPECT_EQ(got.status, status);
  EXPECT_EQ(got.code, code);
  EXPECT_EQ(got.message, message);
}

// The two texts tell the limits apart: this one is for a single source with too many wrong codes,
// the next for the lock that applies to all sources.
constexpr std::string_view kTooMany =
    "too many pairing attempts; refresh the pairing code on Corvanta Desktop";
constexpr std::string_view kLocked =
    "pairing is temporarily locked; refresh the pairing code on Corvanta Desktop";

TEST_F(PairDeviceTest, PhonePairsWithTheDesktopCodeAndItsTokenListsDevices) {
  const std::string code = desktop_code();
  ASSERT_OK(set_pairing_invitation_active(receiver, true));
  // The blanks around the id are deliberate: the reply, the device table and the token lookup must
  // use the trimmed "phone-1".
  const auto reply = pair_ok(pair_body(" phone-1 ", code));

  // Fixes the number of keys, so a field added to the reply cannot go unnoticed even though not
  // all of them are compared below.
  ASSERT_EQ(reply.size(), 14u);
  EXPECT_EQ(reply["client_device_id"], "phone-1");
  EXPECT_EQ(reply["backup_space_id"], nullptr);
  EXPECT_EQ(reply["backup_space_name"], "Photos");
  EXPECT_EQ(reply["desktop_name"], "Anna's Desktop");
  EXPECT_EQ(reply["device_info"], (nlohmann::json{{"model", "iPhone"}, {"system_name", "iOS"}}));
  EXPECT_EQ(reply["paired_at"], "2024-06-01T12:00:00Z");
  EXPECT_EQ(reply["protocol_version"], 2);
  EXPECT_EQ(reply["storage_layout"], "backup_space_root_by_media_date");
  EXPECT_EQ(reply["storage_path_pattern"], "YYYY/MM");
  EXPECT_EQ(reply["tls_public_key_sha256"], std::string(64, 'c'));
  const std::string token = reply["auth_token"];

  EXPECT_THAT(authenticate(token), Optional(std::string("phone-1")));
  const auto listing = list_devices(receiver);
  ASSERT_EQ(listing["devices"].size(), 1u);
  EXPECT_EQ(listing["devices"][0]["client_device_name"], "Anna's iPhone");

  EXPECT_NE(desktop_code(), code);                 // the next phone needs a new code
  EXPECT_FALSE(receiver.pairing_invitation_expires_at);  // pairing closes the invitation
  // The device has to be in the database and in devices.json, not just in memory, since a pairing
  // must survive a restart.
  auto stored = state::load_receiver_index_snapshot(receiver.database_path);
  ASSERT_OK(stored);
  EXPECT_THAT(stored->value_or(""), HasSubstr("\"phone-1\""));
  EXPECT_THAT(testing::read_file(state::metadata_dir(dir.path()) / "devices.json"),
              HasSubstr("phone-1"));
  // The log gives the length of the code, not the code itself.
  EXPECT_THAT(receiver_log(),
              HasSubstr("pair_device_start client_device_id=phone-1 client_device_name=Anna's "
                        "iPhone device_model=iPhone system=iOS code_len=6 backup_space=Photos"));
  EXPECT_THAT(receiver_log(),
              HasSubstr("pair_device_success client_device_id=phone-1 backup_space=Photos "
                        "storage_layout=backup_space_root_by_media_date "
                        "paired_at=2024-06-01T12:00:00Z"));
}

TEST_F(PairDeviceTest, IdenticalRepeatWithinSixtySecondsGetsTheIdenticalReply) {
  const auto body = pair_body("phone-1", desktop_code());
  const auto first = pair_ok(body);
  // The limit is inclusive: at exactly 60 seconds the repeat still counts, at 61 it does not.
  env.advance(std::chrono::seconds(60));
  EXPECT_EQ(pair_ok(body), first);  // same token, although the code has changed

  auto changed = body;
  changed["extra"] = 1;
  // A known phone sending a different body is turned away as a replay with a changed payload, so
  // this refusal is not charged as a guess.
  expect_refusal(refused(changed), 400, "pairing_code_invalid", "invalid pairing code");
  EXPECT_EQ(receiver.pairing_failure_count, 0);  // no failure counted

  // The repeat accepted at 60 seconds did not restart the window: one second later the same body
  // is treated as an ordinary attempt with an outdated code, and the failure count goes from 0 to
  // 1.
  env.advance(std::chrono::seconds(1));
  expect_refusal(refused(body), 400, "pairing_code_invalid", "invalid pairing code");
  EXPECT_EQ(receiver.pairing_failure_count, 1);
  EXPECT_THAT(receiver_log(), HasSubstr("pair_device_replay client_device_id=phone-1 "
                                        "result=accepted"));
  EXPECT_THAT(receiver_log(), HasSubstr("pair_device_replay client_device_id=phone-1 "
                                        "result=rejected reason=request_payload_changed"));
}

TEST_F(PairDeviceTest, SecondPhoneIsRefusedUntilTheDesktopAllowsTheReplacement) {
  const auto first = pair_ok(pair_body("phone-1", desktop_code(), "Old Phone"));
  // Gives the old phone an upload and a cleanup event, so the test can see whether history moves
  // to the new phone or is lost.
  receiver.uploads["up-1"] = upload_record("up-1", "phone-1");
  receiver.cleanup_events.emplace_back().device_id = "phone-1";

  // The code is the current one, so the refusal comes from the existing binding and not from the
  // code.
  expect_refusal(refused(pair_body("phone-2", desktop_code())), 400, "backup_space_already_bound",
                 "this backup directory is already bound to another iOS device");
  EXPECT_THAT(receiver_log(), HasSubstr("pair_device_failed client_device_id=phone-2 "
                                        "reason=backup_space_already_bound"));

  // The desktop's code refresh with one phone paired allows its replacement.
  const std::string code = desktop_code();
  // Names the phone that may be replaced. Setting it directly stands for the desktop's refresh,
  // and the log line below records that as the reason.
  receiver.rebind_authorized = "phone-1";
  const auto second = pair_ok(pair_body("phone-2", code, "New Phone"));
  // The old token must stop working in the same step that makes the new one valid, or two phones
  // would have access to one backup space.
  EXPECT_EQ(authenticate(first["auth_token"].get<std::string>()), std::nullopt);
  EXPECT_THAT(authenticate(second["auth_token"].get<std::string>()),
              Optional(std::string("phone-2")));
  EXPECT_FALSE(receiver.devices.contains("phone-1"));
  EXPECT_EQ(receiver.uploads["up-1"].device_id, "phone-2");
  EXPECT_EQ(receiver.cleanup_events[0].device_id, "phone-2");
  EXPECT_EQ(receiver.devices["phone-2"].previous_device_names,
            std::vector<std::string>{"Old Phone"});
  // The permission is used up by the replacement, so a third phone would need a new one.
  EXPECT_FALSE(receiver.rebind_authorized);
  EXPECT_THAT(receiver_log(), HasSubstr("pair_device_rebinding_device old_client_device_id=phone-1 "
                                        "new_client_device_id=phone-2 "
                                        "authorization=desktop_refreshed_pairing_code"));
}

// The same id pairs again without permission from the desktop, because no other phone is
// displaced. One token hash remains, which shows that the old one was replaced.
TEST_F(PairDeviceTest, PairingAgainUnderANewNameKeepsTheOldNameAndDropsTheOldToken) {
  const auto first = pair_ok(pair_body("phone-1", desktop_code(), "Kitchen"));
  const auto second = pair_ok(pair_body("phone-1", desktop_code(), "Bedroom"));
  EXPECT_EQ(authenticate(first["auth_token"].get<std::string>()), std::nullopt);
  EXPECT_EQ(receiver.devices["phone-1"].previous_device_names, std::vector<std::string>{"Kitchen"});
  EXPECT_EQ(receiver.token_hashes.size(), 1u);
}

TEST_F(PairDeviceTest, FiveWrongCodesFromOneSourceRefuseItEvenWithTheRightCode) {
  const std::string code = desktop_code();
  for (int i = 1; i <= 4; ++i) {
    // Codes are random, so "000000" could be the right one; the alternative keeps the attempt
    // wrong in that case.
    expect_refusal(refused(pair_body("phone-1", "000000" == code ? "111111" : "000000")), 400,
                   "pairing_code_invalid", "invalid pairing code");
  }
  // The fifth failure is already answered with 429. "abc" cannot be a code at all, yet it counts
  // like any other wrong one.
  expect_refusal(refused(pair_body("phone-1", "abc")), 429, "pairing_rate_limited", kTooMany);
  expect_refusal(refused(pair_body("phone-1", code)), 429, "pairing_rate_limited", kTooMany);
  EXPECT_THAT(receiver_log(),
              HasSubstr("pair_device_failed client_device_id=phone-1 source=192.168.1.20 "
                        "reason=invalid_pairing_code source_failures=5 total_failures=5"));
  EXPECT_THAT(receiver_log(), HasSubstr("pair_device_failed client_device_id=phone-1 "
                                        "source=192.168.1.20 reason=pairing_rate_limited"));
  // The limit belongs to the address: the code itself is still valid, and the port plays no part
  // in telling sources apart.
  pair_ok(pair_body("phone-1", code), "192.168.1.21:50000");  // another address still pairs
}

TEST_F(PairDeviceTest, TwelveWrongCodesInvalidateTheCodeAndLockUntilItExpires) {
  const std::string code = desktop_code();
  const std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 1; i <= 11; ++i) {
    const std::string from = fmt::format("10.0.0.{}:4000", i % 3);
    EXPECT_EQ(refused(pair_body("phone-1", wrong), from).status, 400) << i;
  }
  // This is the twelfth failure in total and also the fifth from 10.0.0.2. The reply names the
  // invalidated code, so the total limit wins when both are reached at once.
  expect_refusal(refused(pair_body("phone-1", wrong), "10.0.0.2:4000"), 429,
                 "pairing_credentials_invalidated",
                 "pairing code invalidated after too many attempts; refresh it on Corvanta Desktop");
  EXPECT_THAT(receiver_log(), HasSubstr("pairing_credentials_invalidated "
                                        "reason=global_failure_limit limit=12"));
  const std::string new_code = desktop_code();
  EXPECT_NE(new_code, code);
  // A correct new code from an address without failures is still refused, which shows that the
  // lock covers the receiver and not a source.
  expect_refusal(refused(pair_body("phone-1", new_code), "10.0.0.7:4000"), 429,
                 "pairing_rate_limited", kLocked);
  EXPECT_THAT(receiver_log(), HasSubstr("pair_device_failed client_device_id=phone-1 "
                                        "reason=pairing_abuse_locked"));

  env.advance(std::chrono::seconds(600));  // the locked code expires and is replaced
  pair_ok(pair_body("phone-1", desktop_code()), "10.0.0.7:4000");
}

TEST_F(PairDeviceTest, ExpiredCodeWhoseRotationFailsIsAnInternalError) {
  const std::string code = desktop_code();
  env.advance(std::chrono::seconds(600));
  ScriptedRandomEnv no_random;
  platform::ScopedEnv failing{no_random};
  // The old code has expired and no new one can be drawn. That is the receiver's own failure, so
  // the answer is 500 without an error code instead of "invalid pairing code".
  expect_refusal(refused(pair_body("phone-1", code)), 500, std::nullopt,
                 "system secure random source is unavailable");
  // With no usable code the receiver stays locked and the code empty, so the expired code cannot
  // be accepted by a later request.
  EXPECT_TRUE(receiver.pairing_locked);
  EXPECT_TRUE(receiver.pairing_code.empty());
}

TEST_F(PairDeviceTest, MalformedRequestsAreRefusedBeforeAnyCount) {
  const std::string code = desktop_code();
  constexpr std::string_view kNonEmpty = "client_device_id must be a non-empty string";
  // In the rows below the outermost brace opens this struct, and a pair list such as
  // {{"client_device_id", 5}} inside it becomes a JSON object with one member.
  const struct {
    nlohmann::json body;
    std::uint16_t status;
    std::string_view error_code;
    std::string_view message;
  } cases[] = {
      {nlohmann::json::array(), 400, "pairing_payload_invalid", kNonEmpty},
      {{{"pairing_code", code}}, 400, "pairing_payload_invalid", kNonEmpty},
      {{{"client_device_id", 5}}, 400, "pairing_payload_invalid", kNonEmpty},
      {{{"client_device_id", " \u00a0"}}, 400, "pairing_payload_invalid", kNonEmpty},
      {{{"client_device_id", "phone 1"}}, 400, "pairing_payload_invalid",
       "client_device_id is invalid"},
      {{{"client_device_id", "DESKTOP-UI"}, {"pairing_code", code}}, 400,
       "client_device_id_reserved", "client device id is reserved for the local Desktop session"},
  };
  for (const auto& c : cases) {
    expect_refusal(refused(c.body), c.status, c.error_code, c.message);
  }
  // The id is checked before the code is looked at, so malformed requests cannot be used up
  // against the limits; the reserved id is refused here even with the right code, and in capitals
  // too.
  EXPECT_EQ(receiver.pairing_failure_count, 0);

  // A code sent as a number is the empty code: a wrong one.
  expect_refusal(refused({{"client_device_id", "phone-1"}, {"pairing_code", 123456}}), 400,
                 "pairing_code_invalid", "invalid pairing code");
  EXPECT_THAT(receiver_log(), HasSubstr("code_len=0"));
}

// Name and device info are optional: without them the device gets a default name and the reply
// carries null for device_info.
TEST_F(PairDeviceTest, MinimalBodyPairsAsTheDefaultName) {
  const auto reply = pair_ok({{"client_device_id", "phone-1"}, {"pairing_code", desktop_code()}});
  EXPECT_EQ(reply["device_info"], nullptr);
  EXPECT_EQ(receiver.devices["phone-1"].client_device_name, "Corvanta iPhone");
}

// Files and database of the space, and the parts of memory a pairing changes.
struct SpaceImage {
  // An empty optional means that the item does not exist, which keeps a missing file apart from an
  // empty one when two images are compared.
  std::optional<std::string> index;
  std::optional<std::string> devices_json;
  std::optional<std::string> device_infos_md;
  // Kept separately because a database file can exist without holding a snapshot, and index would
  // be empty in both cases.
  bool database_file = false;
  std::string code;
  std::map<std::string, state::NativeDevice> devices;
  std::map<std::string, std::string> token_hashes;

  // The comparison covers each member above, so a field added to the struct is compared without
  // further work, provided its type supports ==.
  bool operator==(const SpaceImage&) const = default;
};

// Copies the tables by value, so an image stays as it was while the receiver goes on changing.
// Failure counters and the invitation are not part of it; tests look at those directly.
SpaceImage capture(const state::NativeReceiverState& receiver) {
  const fs::path meta = state::metadata_dir(receiver.backup_root);
  auto read = [](const fs::path& path) -> std::optional<std::string> {
    if (!fs::exists(path)) return std::nullopt;
    return testing::read_file(path);
  };
  SpaceImage image;
  image.database_file = fs::exists(receiver.database_path);
  if (image.database_file) {
    auto snapshot = state::load_receiver_index_snapshot(receiver.database_path);
    EXPECT_TRUE(snapshot.has_value());
    if (snapshot) image.index = *snapshot;
  }
  image.devices_json = read(meta / "devices.json");
  image.device_infos_md = read(meta / "DeviceInfos.md");
  image.code = receiver.pairing_code;
  image.devices = receiver.devices;
  image.token_hashes = receiver.token_hashes;
  return image;
}

TEST_F(PairDeviceTest, FailedFirstPersistLeavesNoDatabaseAndNoDeviceFiles) {
  const std::string code = desktop_code();
  ASSERT_OK(set_pairing_invitation_active(receiver, true));
  const SpaceImage before = capture(receiver);
  // The database is written before devices.json, so at this point the rollback has to remove a
  // database that the same request created.
  env.fail_rename_to = "devices.json";

  const Refusal got = refused(pair_body("phone-1", code));
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.code, std::nullopt);
  EXPECT_THAT(got.message, HasSubstr("unable to store"));
  // The reply carries the storage error alone; the extra text would mean that undoing the change
  // had failed as well.
  EXPECT_THAT(got.message, Not(HasSubstr("rollback also failed")));
  EXPECT_EQ(capture(receiver), before);
  EXPECT_FALSE(fs::exists(receiver.database_path));
  for (const char* name : {"index.sqlite3-wal", "index.sqlite3-shm", "devices.tmp"}) {
    EXPECT_FALSE(fs::exists(state::metadata_dir(dir.path()) / name)) << name;
  }
  EXPECT_TRUE(receiver.pairing_invitation_expires_at);  // still open
  // The injected failure has been used up, so the retry can succeed, and it does so only if the
  // rollback brought the old code back.
  pair_ok(pair_body("phone-1", code));                  // and the same code still works
}

TEST_F(PairDeviceTest, FailedLaterPersistRestoresIndexFilesAndMemory) {
  const auto first = pair_ok(pair_body("phone-1", desktop_code(), "Kitchen"));
  const std::string code = desktop_code();
  const SpaceImage before = capture(receiver);
  // Without this check two images with nothing stored would compare equal and the test would prove
  // little.
  ASSERT_TRUE(before.index && before.devices_json && before.device_infos_md);
  // This is the last file written, so the rollback has the most to undo: the index, devices.json
  // and the new name, token and code in memory.
  env.fail_rename_to = "DeviceInfos.md";  // after the database and devices.json were written

  EXPECT_EQ(refused(pair_body("phone-1", code, "Bedroom")).status, 500);
  EXPECT_EQ(capture(receiver), before);
  // Comes after the comparison of the images on purpose, because a successful authentication
  // updates the device record that was just compared.
  EXPECT_THAT(authenticate(first["auth_token"].get<std::string>()),
              Optional(std::string("phone-1")));
}

TEST_F(PairDeviceTest, ReceiverLogHoldsNoSecretAndNoForgedLine) {
  const std::string code = desktop_code();
  (void)refused(pair_body("phone-1", code == "123456" ? "654321" : "123456"));
  const auto reply = pair_ok(pair_body("phone-1", code, "Anna\n[2024-06-01T12:00:00Z] forged"));
  const std::string next_code = desktop_code();

  const std::string log = receiver_log();
  EXPECT_THAT(log, Not(HasSubstr(reply["auth_token"].get<std::string>())));
  // Stricter than looking for this one token: the shared prefix would also reveal a different
  // token in the log.
  EXPECT_THAT(log, Not(HasSubstr(std::string(state::kDeviceTokenPrefix))));
  EXPECT_THAT(log, Not(HasSubstr(code)));
  EXPECT_THAT(log, Not(HasSubstr(next_code)));
  // One of these two was sent as the wrong code, and rejected codes must stay out of the log too,
  // as they may be a mistyped right one.
  EXPECT_THAT(log, Not(HasSubstr("123456")));
  EXPECT_THAT(log, Not(HasSubstr("654321")));
  // The line break in the name is written as a backslash and an n, so the name stays on one log
  // line. A raw break would let a phone start a line that looks like the receiver's own entry.
  EXPECT_THAT(log, HasSubstr("client_device_name=Anna\\n[2024-06-01T12:00:00Z] forged "));
  EXPECT_THAT(log, Not(HasSubstr("\n[2024-06-01T12:00:00Z] forged")));
}

// The result is the name under which failures are counted, so spellings of one address must agree:
// fe80:0:0::1 becomes fe80::1. Port 99999 is above 65535, so that text is not split and is kept
// whole; blank input becomes "unknown".
TEST(PairingSourceTest, IsTheAddressWithoutThePort) {
  EXPECT_EQ(pairing_source("192.168.1.20:50000"), "192.168.1.20");
  EXPECT_EQ(pairing_source("[fe80:0:0::1]:443"), "fe80::1");
  EXPECT_EQ(pairing_source("[::ffff:10.0.0.1]:1"), "::ffff:10.0.0.1");
  EXPECT_EQ(pairing_source(" local-peer "), "local-peer");
  EXPECT_EQ(pairing_source("1.2.3.4:99999"), "1.2.3.4:99999");
  EXPECT_EQ(pairing_source(" "), "unknown");
}

// Names are trimmed before they are compared, so "  Kitchen " is a duplicate, and new ones are
// added at the end, which keeps the order in which they were first used.
TEST(PushUniqueNameTest, TrimsAndSkipsBlanksAndDuplicates) {
  std::vector<std::string> names{"Kitchen"};
  push_unique_name(names, "  Kitchen ");
  push_unique_name(names, " ");
  push_unique_name(names, " Bedroom ");
  EXPECT_EQ(names, (std::vector<std::string>{"Kitchen", "Bedroom"}));
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
