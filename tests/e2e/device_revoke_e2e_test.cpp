// Taking phones off a backup space with real parts: the corvanta-receiver tool
// spoken to by curl over TLS, its stopped-space mode on the folder it left, and
// the desktop command against a receiver that the sessions hold in-process.
#include <signal.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/space_device_revocation.h"
#include "e2e/receiver_process.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/runtime/space_index_unpair.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_fixture.h"
#include "native_receiver/state/index_reads.h"
#include "support/expected_matchers.h"
#include "support/run_command.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

namespace fs = std::filesystem;
namespace state = native_receiver::state;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks that a revoked phone loses its access while its verified media stays recorded. Two tests
// run the receiver tool as a child process and use the curl program as phone and desktop, then
// read the index database and metadata files directly; one revokes over HTTP, the other edits the
// index after the tool has stopped. The third starts a receiver inside the test process and calls
// the desktop command on it. All follow the same path: get a pairing code with the desktop token,
// pair for a phone token, then show that this token is refused after the revocation.
struct Reply {
  int status = 0;
  json body;
};

// curl over TLS (or plain HTTP): the status and the body as JSON (null when not JSON).
Reply curl(const std::string& method, const std::string& url, const std::string& token,
           const std::string& body = "", const fs::path& data_file = {}) {
  // The -w option puts a line feed and the status code after the body, so one output string
  // carries both. The -k option accepts a certificate that no known authority signed. The doubled
  // braces are fmt's escape for the single ones curl expects.
  std::string command = fmt::format("curl -k -s -m 30 -w '\\n%{{http_code}}' -X {} '{}'", method, url);
  if (!token.empty()) command += fmt::format(" -H 'Authorization: Bearer {}'", token);
  // The body stands between single quotes in a shell command, so callers must pass JSON without a
  // single quote in it.
  if (!body.empty()) command += fmt::format(" -H 'Content-Type: application/json' --data-binary '{}'", body);
  if (!data_file.empty()) {
    // The @ makes curl send the file's contents, and --data-binary keeps them byte for byte, line
    // breaks included.
    command += fmt::format(" -H 'Content-Type: application/octet-stream' --data-binary '@{}'", data_file.string());
  }
  const std::string out = testing::run_command(command);
  // The last line feed is the one added by -w, whatever the body contains. Output {"a":1}, line
  // feed, 200 gives status 200 and body {"a":1}; an empty body gives a line feed at position 0.
  const auto newline = out.rfind('\n');
  // With no line feed there is no status to read, so the caller gets status 0.
  if (newline == std::string::npos) return {};
  // The final false turns parse exceptions off, so a body that is not JSON does not throw here and
  // the status can still be checked.
  return Reply{std::atoi(out.c_str() + newline + 1), json::parse(out.substr(0, newline), nullptr, false)};
}

class DeviceRevokeEndToEndTest : public ::testing::Test {
 protected:
  DeviceRevokeEndToEndTest() : data_home_("XDG_DATA_HOME", (dir_.path() / "data").c_str()) {}

  fs::path root() const { return dir_.path() / "space"; }
  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }
  fs::path database() const { return state::index_database_path(root()); }

  // The tool on the test's folder; the Desktop token is kept in desktop_token_.
  std::unique_ptr<ReceiverProcess> start_tool() {
    const fs::path token_file = dir_.path() / "desktop.token";
    auto tool = std::make_unique<ReceiverProcess>(
        std::vector<std::string>{"--root", root().string(), "--port", std::to_string(port_), "--url", url(),
                                 "--token-file", token_file.string()},
        dir_.path() / "stderr.txt");
    // The printed line is awaited before the token file is read, since the tool writes that file
    // during its start. EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    EXPECT_TRUE(tool->read_line()) << testing::read_file(dir_.path() / "stderr.txt");
    desktop_token_ = testing::read_file(token_file);
    return tool;
  }

  // Pairs a phone with the desktop's current code.
  Reply pair(const std::string& base, const std::string& desktop_token, const std::string& client_id) {
    // Only the desktop token may read the code; the pairing request itself carries no token and
    // proves itself by the code. The code is fetched anew for each pairing.
    const std::string code = curl("GET", base + "/api/v1/pairing", desktop_token).body.value("pairing_code", "");
    return curl("POST", base + "/api/v1/pair", "",
                json{{"client_device_id", client_id}, {"client_device_name", "Test Phone"}, {"pairing_code", code}}
                    .dump());
  }

  // The manifest names device phone-1, so the token must come from pairing that phone. Returns the
  // upload id, or an empty string when the reply has none.
  std::string upload(const std::string& token, const json& resources) {
    Reply reply = curl("POST", url() + "/api/v1/manifest", token,
                       json{{"device_id", "phone-1"}, {"resources", resources}}.dump());
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    return reply.body.value("upload_id", "");
  }

  // Sends the bytes from offset 0, so it covers a whole resource or its first part. They go
  // through a file so that the shell never sees them.
  Reply put_chunk(const std::string& token, const std::string& upload_id, const std::string& resource_id,
                  std::string_view bytes) {
    const fs::path part = dir_.path() / ("part-" + resource_id);
    testing::write_file(part, bytes);
    return curl("PUT", fmt::format("{}/api/v1/uploads/{}/resources/{}/chunk?offset=0", url(), upload_id, resource_id),
                token, "", part);
  }

  // The tool's stopped-space mode on a folder: its JSON line.
  static std::string unpair_in_index(const fs::path& folder) {
    // The output is returned with its closing line feed, which the expected values therefore
    // include.
    return testing::run_command(fmt::format("'{}' --unpair-phones-in-index '{}'", CORVANTA_RECEIVER_TOOL,
                                            folder.string()));
  }

  // Each row comes back as one string with its columns joined by a bar, as in r1|verified.
  std::vector<std::string> rows(const std::string& sql) { return state::testing::query_rows(database(), sql); }

  testing::TempDir dir_;
  testing::ScopedEnvVar data_home_;
  // Chosen once per test, so a tool started a second time answers at the same address and old
  // tokens can be tried against it.
  std::uint16_t port_ = free_local_port();
  std::string desktop_token_;
};

// Only id, size and hash vary. A resource can be verified only when the bytes sent match the last
// two: "abc" fits size 3 and kAbcSha.
json resource(const std::string& id, std::uint64_t size, const std::string& sha256) {
  return json{{"resource_id", id},       {"asset_id", "asset-" + id}, {"resource_type", "photo"},
              {"filename", id + ".JPG"}, {"media_type", "image/jpeg"}, {"size", size},
              {"sha256", sha256},        {"captured_at", "2024-05-17T10:00:00Z"}};
}

// sha256 of "abc".
constexpr std::string_view kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Builds three states before revoking: r1 verified, r2 with 5 of its 10 bytes sent, and r3
// announced without any bytes. Only r1 may survive.
TEST_F(DeviceRevokeEndToEndTest, APhoneRevokesItselfAndKeepsOnlyItsFiledMedia) {
  auto tool = start_tool();
  const std::string token = pair(url(), desktop_token_, "phone-1").body.value("auth_token", "");
  ASSERT_FALSE(token.empty());

  const std::string u1 = upload(token, json::array({resource("r1", 3, std::string(kAbcSha)), resource("r2", 10, std::string(64, 'b'))}));
  EXPECT_EQ(put_chunk(token, u1, "r1", "abc").status, 200);
  Reply finished = curl("POST", fmt::format("{}/api/v1/uploads/{}/resources/r1/finish", url(), u1), token);
  EXPECT_THAT(finished.body.dump(), HasSubstr("\"verified\""));
  EXPECT_EQ(put_chunk(token, u1, "r2", "01234").status, 200);
  const fs::path r2_staging = state::staging_dir(root()) / u1 / "r2";
  // Seen here first, so that its absence after the revocation proves a removal.
  EXPECT_TRUE(fs::exists(r2_staging));
  const std::string u2 = upload(token, json::array({resource("r3", 5, std::string(64, 'c'))}));

  // The phone uses its own token to revoke itself; the desktop takes no part.
  Reply revoked = curl("DELETE", url() + "/api/v1/devices/phone-1", token);
  EXPECT_EQ(revoked.status, 200);
  EXPECT_EQ(revoked.body, (json{{"client_device_id", "phone-1"}, {"revoked", true}}));
  Reply after = curl("GET", url() + "/api/v1/devices", token);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, (json{{"error", "authorization token is required"}}));

  EXPECT_EQ(rows("SELECT resource_id, status FROM resource_state ORDER BY resource_id"),
            std::vector<std::string>{"r1|verified"});
  const std::string base = rows("SELECT payload FROM receiver_state").at(0);
  // The first upload stays because it holds the verified r1, although its r2 is gone; the second
  // had nothing verified and is dropped whole.
  EXPECT_TRUE(json::parse(base)["uploads"].contains(u1));
  EXPECT_FALSE(json::parse(base)["uploads"].contains(u2));
  EXPECT_FALSE(fs::exists(r2_staging));
  EXPECT_THAT(testing::read_file(state::metadata_dir(root()) / "devices.json"), Not(HasSubstr("phone-1")));
  EXPECT_THAT(testing::read_file(state::metadata_dir(root()) / "DeviceInfos.md"), Not(HasSubstr("phone-1")));

  // Revoking must not disturb the desktop token or pairing: another phone can join at once.
  Reply second = pair(url(), desktop_token_, "phone-2");
  EXPECT_EQ(second.status, 200) << second.body.dump();
  EXPECT_EQ(tool->stop(SIGTERM), 0);
}

TEST_F(DeviceRevokeEndToEndTest, TheStoppedSpaceEditTakesThePhoneAndLeavesTheRest) {
  auto tool = start_tool();
  const std::string token = pair(url(), desktop_token_, "phone-1").body.value("auth_token", "");
  ASSERT_FALSE(token.empty());
  // The half-sent r2 gives the index unfinished work, which this edit, unlike a phone revoking
  // itself, must leave alone.
  const std::string u1 = upload(token, json::array({resource("r1", 3, std::string(kAbcSha)), resource("r2", 10, std::string(64, 'b'))}));
  EXPECT_EQ(put_chunk(token, u1, "r2", "01234").status, 200);
  // The tool has to end first, because the edit is meant for a folder that no receiver is holding.
  EXPECT_EQ(tool->stop(SIGTERM), 0);

  // Whole rows and the whole payload are kept from before the edit, so that a change to any column
  // or upload would show.
  const auto resources_before = rows("SELECT * FROM resource_state ORDER BY resource_id");
  const json base_before = json::parse(rows("SELECT payload FROM receiver_state").at(0));
  ASSERT_TRUE(base_before["devices"].contains("phone-1"));

  EXPECT_EQ(unpair_in_index(root()), "{\"changed\":true}\n");

  const json base_after = json::parse(rows("SELECT payload FROM receiver_state").at(0));
  EXPECT_FALSE(base_after["devices"].contains("phone-1"));
  // The desktop's own entry sits in the same device list and must stay.
  EXPECT_TRUE(base_after["devices"].contains("desktop-ui"));
  for (const char* member : {"uploads", "cleanup_events"}) EXPECT_EQ(base_after[member], base_before[member]);
  EXPECT_EQ(rows("SELECT * FROM resource_state ORDER BY resource_id"), resources_before);

  // A fresh start reads the edited index, so the 401 shows that the old token did not come back
  // from anything else stored in the folder.
  tool = start_tool();
  EXPECT_EQ(curl("GET", url() + "/api/v1/devices", token).status, 401);
  EXPECT_EQ(tool->stop(SIGTERM), 0);

  // Comparing the file byte for byte shows that an edit with nothing to remove does not even
  // rewrite the database.
  const std::string bytes = testing::read_file(database());
  EXPECT_EQ(unpair_in_index(root()), "{\"changed\":false}\n");
  EXPECT_EQ(testing::read_file(database()), bytes);

  const fs::path empty = dir_.path() / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(unpair_in_index(empty), "{\"changed\":false}\n");
  // Asking about a folder without an index must not create one.
  EXPECT_FALSE(fs::exists(state::index_database_path(empty)));
}

TEST_F(DeviceRevokeEndToEndTest, TheCommandTakesThePhoneOffAReceiverTheSessionsHold) {
  // The command finds the space through the settings file under this home, so both variables must
  // point into the temporary folder before it runs.
  testing::ScopedEnvVar home("HOME", (dir_.path() / "home").c_str());
  testing::ScopedEnvVar config("XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").c_str());
  const fs::path settings = dir_.path() / "home" / "Pictures" / "Corvanta Library" / "settings";
  fs::create_directories(settings);
  fs::create_directories(root());
  testing::write_file(settings / "desktop-settings.json",
                      json{{"backup_spaces", {{{"id", "space-1"}, {"name", "Space"}, {"path", root().string()}}}}}.dump());

  desktop::BackupSpaceReceiverSessions sessions;
  std::string control_url;
  std::string desktop_token;
  {
    // The lock lives only in this inner block. It has to be released before the command below is
    // given the same sessions.
    auto slots = sessions.slots.lock();
    ASSERT_TRUE(slots);
    // The slot is created under the id that the settings file uses, which lets the command match
    // the space to its running receiver.
    auto& slot = (**slots)["space-1"];
    auto status = native_receiver::runtime::start_native_receiver(
        slot, {.receiver_url = url(),
               .preferred_port = port_,
               .backup_root = root(),
               .desktop_name = "Test Desktop",
               .backup_space_name = "Space",
               .backup_space_id = "space-1",
               .archive_rule = "",
               .port_range = {1, 0},
               .expected_volume = std::nullopt,
               .create_missing_folder = true});
    ASSERT_OK(status);
    auto session = native_receiver::runtime::running_receiver_desktop_session(slot);
    ASSERT_OK(session);
    desktop_token = session->desktop_token;
  }
  const std::string token = pair(url(), desktop_token, "phone-1").body.value("auth_token", "");
  ASSERT_FALSE(token.empty());
  // Proves that the token works beforehand, so the later 401 can only come from the revocation.
  EXPECT_EQ(curl("GET", url() + "/api/v1/devices", token).status, 200);

  // The spaces around the id are trimmed in the result. No phone is paired as ghost, yet the
  // command reports a change.
  EXPECT_THAT(desktop::revoke_backup_space_device("space-1", " ghost ", sessions),
              IsOkAndHolds(desktop::DeviceRevocation{"space-1", "ghost", true}));
  // The token belongs to phone-1 although the command named ghost: the paired phone is taken off
  // whatever id was given.
  EXPECT_EQ(curl("GET", url() + "/api/v1/devices", token).status, 401);
  // The receiver stored its change, so the index step has nothing left to do,
  // even though the receiver holds the folder.
  EXPECT_THAT(native_receiver::runtime::unpair_phones_in_space_index(root().string()), IsOkAndHolds(false));
  // The right id now reports false, since the earlier call left no phone to remove.
  EXPECT_THAT(desktop::revoke_backup_space_device("space-1", "phone-1", sessions),
              IsOkAndHolds(desktop::DeviceRevocation{"space-1", "phone-1", false}));
}

}  // namespace
}  // namespace corvanta::e2e
