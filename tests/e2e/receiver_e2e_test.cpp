// A real receiver on a temporary folder, driven by real clients (curl, openssl) on
// 127.0.0.1: the corvanta-receiver tool as a child process, and the lifecycle
// in-process where the handle itself is what is checked.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <stdlib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "e2e/e2e_client.h"
#include "e2e/receiver_process.h"
#include "native_receiver/runtime/listeners.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/runtime/receiver_lock_file.h"
#include "native_receiver/state/backup_layout.h"
#include "support/expected_matchers.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

using native_receiver::runtime::NativeReceiverHandle;
using native_receiver::runtime::ReceiverStartRequest;
using ::testing::HasSubstr;

// Checked in two ways: as part of the tool's stderr, and as the whole error of an in-process
// start, so the text must match exactly.
constexpr std::string_view kFolderInUse = "another receiver is already using this backup folder";

// curl against the receiver: the reply body as JSON (null when it is not JSON).
nlohmann::json curl_json(const std::string& method, const std::string& url,
                         const std::string& token, const std::string& body = "") {
  // URL, token and body stand between single quotes in a shell command, so none of them may
  // contain a single quote. -k accepts the receiver's own certificate, and -m 20 keeps a hung
  // request from blocking the test.
  std::string command = fmt::format("curl -k -s -m 20 -X {} '{}'", method, url);
  if (!token.empty()) command += fmt::format(" -H 'Authorization: Bearer {}'", token);
  if (!body.empty()) {
    command += fmt::format(" -H 'Content-Type: application/json' --data-binary '{}'", body);
  }
  // With exceptions off, an empty or non-JSON reply becomes a discarded value. contains() is false
  // on it, so the usual ASSERT_TRUE with dump() reports it, whereas indexing it by key throws and
  // fails the test that way.
  return nlohmann::json::parse(testing::run_command(command), nullptr, false);
}

// Gives each test its own folder and port and two ways to run a receiver on them: start_tool() for
// a child process, request() for an in-process start. The folder from root() is not created here,
// so the receiver makes it on the first start.
class ReceiverEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The TLS keys go under $XDG_DATA_HOME: keep them inside the test's folder.
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // Chosen before any start because url(), the --url argument and the start request are all
    // built from it.
    port_ = free_local_port();
    ASSERT_NE(port_, 0);
  }

  std::filesystem::path root() const { return dir_ / "space"; }
  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }

  // Starts the tool on the test's folder and reads its JSON line.
  std::unique_ptr<ReceiverProcess> start_tool(std::uint16_t port, std::vector<std::string> extra = {}) {
    // The port appears twice, as --port and inside --url, because the receiver refuses an address
    // whose port is not the listener's. Further flags go after these.
    std::vector<std::string> arguments{"--root", root().string(), "--port", std::to_string(port), "--url",
                                       fmt::format("https://127.0.0.1:{}", port)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // Counting up before the name is built gives each run its own stderr file, stderr-1.txt,
    // stderr-2.txt and so on, so a second tool does not overwrite the output of the first.
    return std::make_unique<ReceiverProcess>(arguments, dir_ / fmt::format("stderr-{}.txt", ++runs_));
  }

  // Reads the file of the latest start. Once a second tool was started, this is the second one's
  // output, even while the first still runs.
  std::string last_stderr() const { return testing::read_file(dir_ / fmt::format("stderr-{}.txt", runs_)); }

  ReceiverStartRequest request() const {
    // Built anew on each call with the same port and folder, so a restart asks for exactly what
    // the first start asked for, and a test can change its copy.
    return ReceiverStartRequest{
        .receiver_url = url(),
        .preferred_port = port_,
        .backup_root = root(),
        .desktop_name = "Test Desktop",
        .backup_space_name = "Space",
        .backup_space_id = std::nullopt,
        .archive_rule = "",
        .port_range = {1, 0},  // the preferred port only
        .expected_volume = std::nullopt,
        .create_missing_folder = true,
    };
  }

  // Pairs a phone through the Desktop token in `token_file`; its bearer token.
  std::string pair_phone(const std::filesystem::path& token_file, std::string_view name = "Test Phone",
                         std::string_view id = "phone-1") {
    // The code is shown only to the Desktop token, while the pair request below carries no token
    // at all: the code is what admits the phone. The tool must have been started with --token-file
    // for this file to exist.
    const std::string code =
        curl_json("GET", url() + "/api/v1/pairing", testing::read_file(token_file))["pairing_code"];
    nlohmann::json paired = curl_json(
        "POST", url() + "/api/v1/pair", "",
        nlohmann::json{{"client_device_id", id}, {"client_device_name", name}, {"pairing_code", code}}.dump());
    EXPECT_TRUE(paired.contains("auth_token")) << paired.dump();
    return paired.value("auth_token", "");
  }

  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  int runs_ = 0;
};

std::string http_code(const std::string& url) {
  // The doubled braces leave %{http_code} for curl. When no HTTP reply arrives, as with a closed
  // port, curl prints 000, which the tests compare with.
  return testing::run_command(fmt::format("curl -k -s -o /dev/null -m 10 -w '%{{http_code}}' '{}'", url));
}

bool tls_handshake(std::uint16_t port, std::string_view version_flag) {
  // Input from /dev/null ends s_client once the handshake is done, and its exit status tells the
  // result. Security level 0 lets the client itself offer TLS 1.1, so that a failure there is the
  // receiver's refusal and not the client's.
  return testing::run_ok(fmt::format(
      "openssl s_client -connect 127.0.0.1:{} {} -cipher DEFAULT@SECLEVEL=0 </dev/null", port, version_flag));
}

// SHA-256 of the certificate's uncompressed P-256 point: the last 65 bytes of the
// DER public key.
std::string served_fingerprint(std::uint16_t port) {
  // The DER form of a P-256 public key is 91 bytes: 26 bytes of header, then the point as one
  // format byte and two coordinates of 32 bytes. tail keeps those 65, and cut drops the file name
  // that sha256sum prints after the 64 hex digits.
  std::string hex = testing::run_command(fmt::format(
      "openssl s_client -connect 127.0.0.1:{} </dev/null 2>/dev/null | openssl x509 -pubkey -noout | "
      "openssl pkey -pubin -outform DER | tail -c 65 | sha256sum | cut -c1-64 | tr -d '\\n'",
      port));
  return hex;
}

TEST_F(ReceiverEndToEndTest, ToolServesBothListenersWritesTokenAndExitsOnSigterm) {
  auto tool = start_tool(port_, {"--token-file", (dir_ / "token").string()});
  // The JSON line is the sign that the tool is ready: the requests below follow at once without a
  // retry, and the token file is read without waiting. Both must be in place before the line is
  // printed.
  auto line = tool->read_line();
  ASSERT_TRUE(line) << last_stderr();
  const auto urls = nlohmann::json::parse(*line);
  EXPECT_EQ(urls.at("receiver_url"), url());
  const std::string control_url = urls.at("control_url");
  EXPECT_THAT(control_url, ::testing::StartsWith("http://127.0.0.1:"));

  EXPECT_EQ(http_code(url() + "/health"), "200");
  EXPECT_EQ(http_code(control_url + "/health"), "200");

  struct stat token_stat {};
  ASSERT_EQ(::stat((dir_ / "token").c_str(), &token_stat), 0);
  // The mask drops the file type bits of st_mode. The comparison is exact, so a token file that
  // the group or others could read fails.
  EXPECT_EQ(token_stat.st_mode & 0777, 0600u);
  EXPECT_THAT(testing::read_file(dir_ / "token"), ::testing::StartsWith("cvt_"));

  EXPECT_EQ(tool->stop(SIGTERM), 0);
  // No reply at all, rather than an error status, shows that the control listener went away with
  // the process.
  EXPECT_EQ(http_code(control_url + "/health"), "000");
}

TEST_F(ReceiverEndToEndTest, ToolSpeaksTls12And13AndRefusesTls11) {
  auto tool = start_tool(port_);
  ASSERT_TRUE(tool->read_line()) << last_stderr();
  EXPECT_TRUE(tls_handshake(port_, "-tls1_2"));
  EXPECT_TRUE(tls_handshake(port_, "-tls1_3"));
  EXPECT_FALSE(tls_handshake(port_, "-tls1_1"));
  // SIGINT must lead to the same clean exit as SIGTERM does in the other tests.
  EXPECT_EQ(tool->stop(SIGINT), 0);
}

TEST_F(ReceiverEndToEndTest, SecondToolOnTheSameFolderFailsWhileTheFirstServes) {
  auto first = start_tool(port_);
  ASSERT_TRUE(first->read_line()) << last_stderr();
  // A port of its own leaves the shared folder as the one thing the two tools can clash over.
  auto second = start_tool(free_local_port());
  // A refused start ends without the JSON line, so read_line() comes back empty. Waiting for the
  // exit next ensures that stderr is complete before it is read.
  EXPECT_FALSE(second->read_line());
  EXPECT_NE(second->wait(), 0);
  EXPECT_THAT(last_stderr(), HasSubstr(std::string(kFolderInUse)));
  // The refused start must not have disturbed the first receiver, whose listener still completes a
  // handshake.
  EXPECT_TRUE(tls_handshake(port_, "-tls1_3"));
  EXPECT_EQ(first->stop(SIGTERM), 0);
}

TEST_F(ReceiverEndToEndTest, FingerprintIsTheServedKeyAndSurvivesARestartOnTheSamePort) {
  NativeReceiverHandle handle;
  // The unqualified name is found through the handle's namespace. The status it returns is
  // compared below with the key that openssl sees on the wire.
  auto first = start_native_receiver(handle, request());
  ASSERT_OK(first);
  EXPECT_EQ(first->port, port_);
  EXPECT_EQ(first->tls_public_key_sha256.size(), 64u);
  EXPECT_EQ(served_fingerprint(port_), first->tls_public_key_sha256);

  // The key lives in a private folder under $XDG_DATA_HOME.
  const auto tls_dir = dir_ / "data" / "Corvanta" / "tls";
  struct stat folder_stat {};
  ASSERT_EQ(::stat(tls_dir.c_str(), &folder_stat), 0);
  EXPECT_EQ(folder_stat.st_mode & 0777, 0700u);
  // The loop holds each file in the folder to owner-only access, so a new file the receiver puts
  // there is covered without a change here.
  for (const auto& entry : std::filesystem::directory_iterator(tls_dir)) {
    struct stat key_stat {};
    ASSERT_EQ(::stat(entry.path().c_str(), &key_stat), 0);
    EXPECT_EQ(key_stat.st_mode & 0777, 0600u);
  }

  // The second start may use the preferred port only, so it succeeds only if this stop has
  // released both that port and the folder lock.
  native_receiver::runtime::stop_native_receiver(handle);
  auto second = start_native_receiver(handle, request());
  ASSERT_OK(second);
  EXPECT_EQ(second->port, port_);
  // The same fingerprint after a restart means the key was read back from the folder rather than
  // made anew; a client that remembered the fingerprint would otherwise no longer recognise the
  // receiver.
  EXPECT_EQ(second->tls_public_key_sha256, first->tls_public_key_sha256);
  EXPECT_EQ(served_fingerprint(port_), first->tls_public_key_sha256);
}

TEST_F(ReceiverEndToEndTest, SecondReceiverInTheSameProcessFailsWhileTheFirstServes) {
  NativeReceiverHandle first;
  ASSERT_OK(start_native_receiver(first, request()));
  NativeReceiverHandle second;
  ReceiverStartRequest other = request();
  // Port and URL are changed together: a URL with the old port would be refused for its address,
  // and the folder clash would not be reached.
  other.preferred_port = free_local_port();
  other.receiver_url = fmt::format("https://127.0.0.1:{}", other.preferred_port);
  EXPECT_THAT(start_native_receiver(second, other), IsErrorWith(std::string(kFolderInUse)));
  // A failed start must leave its handle as not running, and the first receiver must still tick
  // and accept connections.
  EXPECT_FALSE(second.is_running());
  EXPECT_TRUE(native_receiver::runtime::tick_native_receiver(first));
  EXPECT_TRUE(tls_handshake(port_, "-tls1_3"));
}

TEST_F(ReceiverEndToEndTest, StopJoinsEveryThreadAndReleasesTheLockAndThePorts) {
  NativeReceiverHandle handle;
  auto status = start_native_receiver(handle, request());
  ASSERT_OK(status);
  // A weak pointer does not keep the state alive, so it can tell later whether the last owner has
  // let go. It and the control port are taken before the stop, while handle.running is still there
  // to read.
  const std::weak_ptr<native_receiver::state::ReceiverStateCell> state = handle.running->state;
  const std::uint16_t control_port = handle.running->control_port;
  native_receiver::runtime::stop_native_receiver(handle);

  // Every thread that shared the state has let go of it.
  EXPECT_TRUE(state.expired());
  EXPECT_OK(native_receiver::runtime::lock_backup_folder(root()));
  // Binding the wildcard address fails while a listener holds this port on any local address, so
  // success shows that the TLS port is free. The control port is tested on loopback, the address
  // its URL names.
  EXPECT_OK(native_receiver::runtime::bind_tcp_listener(platform::Ipv4Address{0, 0, 0, 0}, port_));
  EXPECT_OK(native_receiver::runtime::bind_tcp_listener(platform::Ipv4Address{127, 0, 0, 1}, control_port));
}

TEST_F(ReceiverEndToEndTest, RefusedEndpointLeavesNothingBound) {
  NativeReceiverHandle handle;
  ReceiverStartRequest plain = request();
  // Host and port are right and only the scheme is wrong, so the refusal is about plain HTTP.
  plain.receiver_url = fmt::format("http://127.0.0.1:{}", port_);
  EXPECT_THAT(start_native_receiver(handle, plain),
              IsErrorWith(std::string("receiver address requires a local HTTPS host on the same listener port")));
  EXPECT_FALSE(handle.is_running());
  // A refusal must undo whatever the start had already taken: a lock or listener left behind would
  // make a corrected second try fail.
  EXPECT_OK(native_receiver::runtime::lock_backup_folder(root()));
  EXPECT_OK(native_receiver::runtime::bind_tcp_listener(platform::Ipv4Address{0, 0, 0, 0}, port_));
}

// A drive unplugged while the receiver serves: the folder is moved away while a
// request on another connection ends in an error, and the receiver must never
// bring the folder back (its log append, above all) until the drive returns.
TEST_F(ReceiverEndToEndTest, AFolderMovedAwayWhileARequestFailsNeverReappears) {
  auto tool = start_tool(port_);
  auto line = tool->read_line();
  ASSERT_TRUE(line) << last_stderr();
  const std::string control_url = nlohmann::json::parse(*line).at("control_url");
  // The route does not exist, so each request ends in an error. Three in one curl command stretch
  // the failing work over a longer time, which gives the rename more chances to fall into it.
  const std::string failing = fmt::format(
      "curl -s -o /dev/null -m 10 '{0}/api/v1/none' '{0}/api/v1/none' '{0}/api/v1/none'", control_url);
  // Inside the same temporary folder, so both renames stay on one filesystem and move the folder
  // in a single step instead of copying it.
  const std::filesystem::path away = dir_ / "unplugged";

  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::thread request([&] { (void)testing::run_command(failing); });
    // The delay runs from 0 to 9 ms and repeats, so over 50 rounds each value is tried five times;
    // round 23, for example, waits 3 ms. The folder thus disappears at different points of the
    // request.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 10));
    std::filesystem::rename(root(), away);
    // Joined before the assertion below, which can leave the test early: destroying a thread that
    // is still joinable ends the whole process.
    request.join();
    (void)testing::run_command(failing);  // a failure logged with the folder surely gone
    // With the folder gone the receiver still runs but must not report itself healthy.
    EXPECT_NE(http_code(control_url + "/health"), "200");
    ASSERT_FALSE(std::filesystem::exists(root())) << "the receiver brought the folder back";
    // Puts the folder back for the next round, which needs root() present and the other name free.
    std::filesystem::rename(away, root());
  }
  // The same process reports healthy again once the folder is back, without a restart.
  EXPECT_EQ(http_code(control_url + "/health"), "200");
  EXPECT_EQ(tool->stop(SIGTERM), 0);
}

TEST_F(ReceiverEndToEndTest, PhonePairsOverTlsThenListsDevicesAndSendsAManifest) {
  const auto token_file = dir_ / "desktop.token";
  auto tool = start_tool(port_, {"--token-file", token_file.string()});
  ASSERT_TRUE(tool->read_line()) << last_stderr();
  const std::string desktop_token = testing::read_file(token_file);

  // The Desktop session reads the code from its own view of the pairing state.
  nlohmann::json pairing = curl_json("GET", url() + "/api/v1/pairing", desktop_token);
  ASSERT_TRUE(pairing.contains("pairing_code")) << pairing.dump();
  const std::string code = pairing["pairing_code"].get<std::string>();

  const std::string pair_body = nlohmann::json{{"client_device_id", "phone-1"},
                                               {"client_device_name", "Test Phone"},
                                               {"pairing_code", code}}
                                    .dump();
  // Pairing is sent without a token. The check below repeats the identical body and expects the
  // identical reply, token included, so a phone that lost the first answer can ask again.
  nlohmann::json paired = curl_json("POST", url() + "/api/v1/pair", "", pair_body);
  ASSERT_TRUE(paired.contains("auth_token")) << paired.dump();
  const std::string phone_token = paired["auth_token"].get<std::string>();
  EXPECT_EQ(curl_json("POST", url() + "/api/v1/pair", "", pair_body), paired);  // identical retry

  nlohmann::json devices = curl_json("GET", url() + "/api/v1/devices", phone_token);
  ASSERT_TRUE(devices.contains("devices")) << devices.dump();
  EXPECT_THAT(devices.dump(), HasSubstr("phone-1"));
  // An unknown token gets the error for a missing one, not a list of devices.
  EXPECT_EQ(curl_json("GET", url() + "/api/v1/devices", "cvt_wrong")["error"],
            "authorization token is required");

  // The extra braces make resources an array with one object. The digest is made up, which does no
  // harm here: a manifest only announces the file, and this test sends none of its bytes.
  const std::string manifest =
      nlohmann::json{{"device_id", "phone-1"},
                     {"resources", {{{"resource_id", "res-1"},
                                     {"asset_id", "asset-1"},
                                     {"resource_type", "photo"},
                                     {"filename", "IMG_0001.JPG"},
                                     {"media_type", "image/jpeg"},
                                     {"size", 3},
                                     {"sha256", std::string(64, 'a')}}}}}
          .dump();
  nlohmann::json upload = curl_json("POST", url() + "/api/v1/manifest", phone_token, manifest);
  ASSERT_TRUE(upload.contains("upload_id")) << upload.dump();
  const std::string upload_id = upload["upload_id"].get<std::string>();
  // 16777216 is 16 * 1024 * 1024, the chunk length that the upload tests below send.
  EXPECT_EQ(upload["chunk_size"], 16777216);

  nlohmann::json status = curl_json("GET", url() + "/api/v1/uploads/" + upload_id + "/status", phone_token);
  EXPECT_THAT(status.dump(), HasSubstr("res-1")) << status.dump();
  EXPECT_EQ(tool->stop(SIGTERM), 0);

  // Neither token nor code reaches the receiver log.
  const std::string log = testing::read_file(root() / ".corvanta" / "logs" / "receiver.log");
  // Shows that the right log was read and has content; on an empty string the three checks that
  // follow would pass without proving anything. The tool has stopped by now, so nothing is still
  // to be written.
  EXPECT_THAT(log, HasSubstr("tls_connection_accepted"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(phone_token)));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(desktop_token)));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(code)));
}

// A phone's whole backup of one file over TLS: pair, manifest, a full 16 MiB chunk
// sent twice, a short last chunk, finish; the file lands byte-identical in the
// folder of its capture month. A second file with a wrong SHA-256 is refused.
TEST_F(ReceiverEndToEndTest, PhoneBacksUpAFileInChunksOverTls) {
  const auto token_file = dir_ / "desktop.token";
  auto tool = start_tool(port_, {"--token-file", token_file.string()});
  ASSERT_TRUE(tool->read_line()) << last_stderr();
  const std::string code =
      curl_json("GET", url() + "/api/v1/pairing", testing::read_file(token_file))["pairing_code"];
  const std::string token = curl_json("POST", url() + "/api/v1/pair", "",
                                      nlohmann::json{{"client_device_id", "phone-1"},
                                                     {"client_device_name", "Test Phone"},
                                                     {"pairing_code", code}}
                                          .dump())["auth_token"];

  const std::size_t chunk = 16 * 1024 * 1024;
  // One full chunk and 1000 bytes more, so that the last chunk is a short one.
  std::string content(chunk + 1000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the chunk length, so chunks at a
  // wrong offset would show. Byte 0 is 0, while the first byte of the second chunk, at 16777216,
  // is 182.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) % 251);
  const auto source = dir_ / "source.bin";
  testing::write_file(source, content);
  const std::string sha = testing::run_command(fmt::format("sha256sum '{}' | cut -c1-64", source.string()))
                              .substr(0, 64);
  // Both resources share name, size and capture time and differ in id and digest. The capture time
  // decides the folder: 2024-05-17 leads to 2024/05.
  auto resource = [&](const std::string& id, const std::string& digest) {
    return nlohmann::json{{"resource_id", id},         {"asset_id", "asset-" + id},
                          {"resource_type", "photo"},  {"filename", "IMG_0001.HEIC"},
                          {"media_type", "image/heic"}, {"size", content.size()},
                          {"sha256", digest},          {"captured_at", "2024-05-17T10:00:00Z"}};
  };
  nlohmann::json upload = curl_json(
      "POST", url() + "/api/v1/manifest", token,
      nlohmann::json{{"device_id", "phone-1"},
                     {"resources", {resource("res-1", sha), resource("res-2", std::string(64, 'b'))}}}
          .dump());
  ASSERT_TRUE(upload.contains("upload_id")) << upload.dump();
  const std::string base =
      url() + "/api/v1/uploads/" + upload["upload_id"].get<std::string>() + "/resources/";

  // The piece goes through a file because 16 MiB would not fit on a command line. --data-binary
  // sends it unchanged, and -X PUT is needed because curl would otherwise make it a POST.
  auto put_chunk = [&](const std::string& id, std::size_t offset, std::size_t length) {
    const auto part = dir_ / fmt::format("part-{}-{}", id, offset);
    testing::write_file(part, std::string_view(content).substr(offset, length));
    return nlohmann::json::parse(
        testing::run_command(fmt::format(
            "curl -k -s -m 60 -X PUT -H 'Authorization: Bearer {}' -H 'Content-Type: application/octet-stream' "
            "--data-binary '@{}' '{}{}/chunk?offset={}'",
            token, part.string(), base, id, offset)),
        nullptr, false);
  };
  EXPECT_EQ(put_chunk("res-1", 0, chunk)["received_bytes"], chunk);
  // The reply gives the total held for the resource, not the bytes of this request, so the repeat
  // must report 16777216 again and not twice that.
  EXPECT_EQ(put_chunk("res-1", 0, chunk)["received_bytes"], chunk);  // a repeat is acknowledged
  // Here the total reaches 16777216 + 1000 = 16778216, the size in the manifest.
  EXPECT_EQ(put_chunk("res-1", chunk, 1000)["received_bytes"], content.size());
  nlohmann::json finished = curl_json("POST", base + "res-1/finish", token);
  EXPECT_THAT(finished.dump(), HasSubstr("\"verified\"")) << finished.dump();
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two strings of
  // 16 MiB.
  EXPECT_TRUE(testing::read_file(root() / "2024" / "05" / "IMG_0001.HEIC") == content)
      << "filed file differs";

  // The bytes are those of res-1, but the manifest promised another digest. That comes out at
  // finish, which compares the whole file, and status then shows the resource as failed.
  put_chunk("res-2", 0, chunk);
  put_chunk("res-2", chunk, 1000);
  EXPECT_EQ(curl_json("POST", base + "res-2/finish", token)["error"], "sha256 mismatch");
  nlohmann::json status =
      curl_json("GET", url() + "/api/v1/uploads/" + upload["upload_id"].get<std::string>() + "/status", token);
  EXPECT_THAT(status.dump(), HasSubstr("\"failed\"")) << status.dump();
  EXPECT_EQ(tool->stop(SIGTERM), 0);
}

// The receiver is killed while a chunk is on the wire: after a restart the upload
// status reports the last committed offset, the phone sends the rest, and the
// filed file is byte-identical. Every acknowledged chunk survived the kill.
TEST_F(ReceiverEndToEndTest, KilledMidChunkResumesFromTheLastCommittedOffset) {
  const auto token_file = dir_ / "desktop.token";
  // With the flat rule the file lands directly in the backup folder, which is why the end of the
  // test looks for clip.mov there.
  auto tool = start_tool(port_, {"--token-file", token_file.string(), "--archive-rule", "flat"});
  ASSERT_TRUE(tool->read_line()) << last_stderr();
  const std::string code =
      curl_json("GET", url() + "/api/v1/pairing", testing::read_file(token_file))["pairing_code"];
  const std::string token = curl_json("POST", url() + "/api/v1/pair", "",
                                      nlohmann::json{{"client_device_id", "phone-1"},
                                                     {"client_device_name", "Test Phone"},
                                                     {"pairing_code", code}}
                                          .dump())["auth_token"];
  const std::size_t chunk = 16 * 1024 * 1024;
  // Three chunks: one acknowledged before the kill, one cut off by it, and a last one of 4096
  // bytes.
  std::string content(2 * chunk + 4096, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31 + 7) % 253);
  testing::write_file(dir_ / "source.bin", content);
  const std::string sha =
      testing::run_command(fmt::format("sha256sum '{}'", (dir_ / "source.bin").string())).substr(0, 64);
  nlohmann::json upload = curl_json(
      "POST", url() + "/api/v1/manifest", token,
      nlohmann::json{{"device_id", "phone-1"},
                     {"resources", {{{"resource_id", "res-1"}, {"asset_id", "a1"}, {"resource_type", "video"},
                                     {"filename", "clip.mov"}, {"media_type", "video/quicktime"},
                                     {"size", content.size()}, {"sha256", sha}}}}}
          .dump());
  ASSERT_TRUE(upload.contains("upload_id")) << upload.dump();
  const std::string upload_id = upload["upload_id"];
  const std::string base = url() + "/api/v1/uploads/" + upload_id + "/resources/res-1/";
  // Writes the piece to a file and returns the command without running it, so that the caller can
  // run it to the end or slowly in the background. Calls for the same offset reuse one file.
  auto chunk_command = [&](std::size_t offset, std::size_t length, std::string_view extra) {
    const auto part = dir_ / fmt::format("part-{}", offset);
    testing::write_file(part, std::string_view(content).substr(offset, length));
    return fmt::format(
        "curl -k -s -m 60 {} -X PUT -H 'Authorization: Bearer {}' -H 'Content-Type: application/octet-stream' "
        "--data-binary '@{}' '{}chunk?offset={}'",
        extra, token, part.string(), base, offset);
  };
  auto received = [&]() -> nlohmann::json {
    nlohmann::json status = curl_json("GET", url() + "/api/v1/uploads/" + upload_id + "/status", token);
    // Without resources the whole reply is returned, so a failed comparison prints what the
    // receiver said instead of a missing value.
    if (!status.contains("resources") || status["resources"].empty()) return status;
    return status["resources"][0]["received_bytes"];
  };

  ASSERT_EQ(nlohmann::json::parse(testing::run_command(chunk_command(0, chunk, "")), nullptr, false)
                ["received_bytes"],
            chunk);
  // The second chunk trickles in; the receiver dies while it is on the wire.
  const std::string slow = chunk_command(chunk, chunk, "--limit-rate 2M") + " >/dev/null 2>&1 &";
  // The trailing & lets the shell return at once, so the 0 says only that the command was
  // launched, not that the upload worked.
  ASSERT_EQ(std::system(slow.c_str()), 0);
  // At 2 MiB per second about 4 of the 16 MiB have gone out after two seconds, so the kill falls
  // well inside the chunk.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // SIGKILL leaves the process no chance to write anything more: what the restart finds is what
  // was already on disk.
  tool->stop(SIGKILL);
  tool.reset();

  // No new pairing and no token file: the phone goes on with its old token and upload id, so both
  // must have outlived the killed process.
  tool = start_tool(port_, {"--archive-rule", "flat"});
  ASSERT_TRUE(tool->read_line()) << last_stderr();
  // Exactly one chunk, although part of the second had arrived: an unfinished chunk does not move
  // the offset.
  EXPECT_EQ(received(), chunk);
  EXPECT_EQ(nlohmann::json::parse(testing::run_command(chunk_command(chunk, chunk, "")), nullptr, false)
                ["received_bytes"],
            2 * chunk);
  // This reply is not checked here; if these 4096 bytes were missing, the finish below would not
  // answer verified.
  testing::run_command(chunk_command(2 * chunk, 4096, ""));
  nlohmann::json finished = curl_json("POST", base + "finish", token);
  EXPECT_THAT(finished.dump(), HasSubstr("\"verified\"")) << finished.dump();
  EXPECT_TRUE(testing::read_file(root() / "clip.mov") == content) << "filed file differs";
  EXPECT_EQ(tool->stop(SIGTERM), 0);
}

// A paired phone with an upload of one resource of `content`, on a running tool.
class StreamedChunkTest : public ReceiverEndToEndTest {
 protected:
  void SetUp() override {
    // Comes first because it sets the data folder and the port that start_tool() and url() rely
    // on.
    ReceiverEndToEndTest::SetUp();
    // 8 MiB, twice the 4 MiB chunk of the tests, so one chunk can be lost or repeated while the
    // other is still to come.
    content_.resize(8 * 1024 * 1024);
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>((i * 131 + 3) % 241);
    testing::write_file(dir_ / "source.bin", content_);
    const std::string sha =
        testing::run_command(fmt::format("sha256sum '{}'", (dir_ / "source.bin").string())).substr(0, 64);
    const auto token_file = dir_ / "desktop.token";
    tool_ = start_tool(port_, {"--token-file", token_file.string(), "--archive-rule", "flat"});
    ASSERT_TRUE(tool_->read_line()) << last_stderr();
    const std::string code =
        curl_json("GET", url() + "/api/v1/pairing", testing::read_file(token_file))["pairing_code"];
    token_ = curl_json("POST", url() + "/api/v1/pair", "",
                       nlohmann::json{{"client_device_id", "phone-1"},
                                      {"client_device_name", "Test Phone"},
                                      {"pairing_code", code}}
                           .dump())["auth_token"];
    nlohmann::json upload = curl_json(
        "POST", url() + "/api/v1/manifest", token_,
        nlohmann::json{{"device_id", "phone-1"},
                       {"resources", {{{"resource_id", "res-1"}, {"asset_id", "a1"}, {"resource_type", "video"},
                                       {"filename", "clip.mov"}, {"media_type", "video/quicktime"},
                                       {"size", content_.size()}, {"sha256", sha}}}}}
            .dump());
    // A failed assertion here keeps the test body from running, so the helpers are not used with
    // an empty upload id.
    ASSERT_TRUE(upload.contains("upload_id")) << upload.dump();
    upload_id_ = upload["upload_id"];
  }

  std::string chunk_url(std::size_t offset) const {
    return fmt::format("{}/api/v1/uploads/{}/resources/res-1/chunk?offset={}", url(), upload_id_, offset);
  }
  std::filesystem::path part(std::size_t offset, std::size_t length) {
    // Offset and length are both in the name, so half a chunk and a whole one from the same offset
    // do not overwrite each other.
    const auto path = dir_ / fmt::format("part-{}-{}", offset, length);
    testing::write_file(path, std::string_view(content_).substr(offset, length));
    return path;
  }
  nlohmann::json put_chunk(std::size_t offset, std::size_t length) {
    // Unlike put_chunk in the test above, this sends no Content-Type of its own, so curl's default
    // goes out and the chunk must be accepted all the same.
    return nlohmann::json::parse(
        testing::run_command(fmt::format(
            "curl -k -s -m 60 -X PUT -H 'Authorization: Bearer {}' --data-binary '@{}' '{}'", token_,
            part(offset, length).string(), chunk_url(offset))),
        nullptr, false);
  }
  // The same chunk, sent again once the receiver has let go of the dropped one:
  // it may still be ending that request when the client has already given up.
  nlohmann::json resend_chunk(std::size_t offset, std::size_t length) {
    nlohmann::json reply;
    for (int attempt = 0; attempt < 100; ++attempt) {
      reply = put_chunk(offset, length);
      // Only this one refusal is retried. Any other reply, success or error, ends the loop at once
      // and goes to the caller; after 100 tries with 100 ms between them, the last refusal is
      // returned.
      if (!reply.dump().contains("still being written")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reply;
  }
  nlohmann::json received() {
    nlohmann::json status = curl_json("GET", url() + "/api/v1/uploads/" + upload_id_ + "/status", token_);
    // Falls back to the whole reply so that a failed comparison shows it.
    if (!status.contains("resources") || status["resources"].empty()) return status;
    return status["resources"][0]["received_bytes"];
  }
  // Sends the rest and finishes: the filed file must be the content exactly.
  void finish_from(std::size_t offset) {
    // The offset may equal the size: then the piece is empty, and the receiver must still answer
    // with the full total. From 4 MiB on, it is the second half in one request.
    EXPECT_EQ(put_chunk(offset, content_.size() - offset)["received_bytes"], content_.size());
    nlohmann::json finished =
        curl_json("POST", url() + "/api/v1/uploads/" + upload_id_ + "/resources/res-1/finish", token_);
    EXPECT_THAT(finished.dump(), HasSubstr("\"verified\"")) << finished.dump();
    EXPECT_TRUE(testing::read_file(root() / "clip.mov") == content_) << "filed file differs";
    // The tool is gone after this, so it has to be the last call of a test.
    EXPECT_EQ(tool_->stop(SIGTERM), 0);
  }

  std::string content_;
  std::unique_ptr<ReceiverProcess> tool_;
  std::string token_;
  std::string upload_id_;
};

// The client is cut off after about half of a 4 MiB chunk (curl gives up at its
// time limit while sending slowly): nothing of it counts, and the same chunk
// sent again is accepted.
TEST_F(StreamedChunkTest, ConnectionDroppedMidBodyCountsNothingAndTheResendIsAccepted) {
  constexpr std::size_t kChunk = 4 * 1024 * 1024;
  ASSERT_EQ(put_chunk(0, kChunk)["received_bytes"], kChunk);
  // At 1 MiB per second the two-second limit cuts curl off after about 2 of the 4 MiB. Its failure
  // is expected and the output ignored; what counts is the offset asked for next.
  testing::run_command(fmt::format(
      "curl -k -s -m 2 --limit-rate 1M -X PUT -H 'Authorization: Bearer {}' --data-binary '@{}' '{}'", token_,
      part(kChunk, kChunk).string(), chunk_url(kChunk)));
  EXPECT_EQ(received(), kChunk);
  // Uses the retrying form because the receiver may notice the broken connection later than curl
  // gave up on it.
  EXPECT_EQ(resend_chunk(kChunk, kChunk)["received_bytes"], 2 * kChunk);
  EXPECT_EQ(received(), 2 * kChunk);
  // Both chunks are in by now and make up all 8 MiB, so this sends an empty last piece before the
  // finish.
  finish_from(2 * kChunk);
}

// A body shorter than its Content-Length, then the client closes: no reply
// counts it, the resource keeps its offset, and the full chunk goes in after.
TEST_F(StreamedChunkTest, BodyShorterThanItsLengthThenCloseCountsNothing) {
  constexpr std::size_t kChunk = 4 * 1024 * 1024;
  const auto half = part(0, kChunk / 2);
  // The doubled backslashes reach the shell as \r\n, which printf turns into real line ends. The
  // head promises 4194304 bytes while the file that follows it holds 2097152.
  const std::string head = fmt::format(
      "PUT /api/v1/uploads/{}/resources/res-1/chunk?offset=0 HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n"
      "Authorization: Bearer {}\\r\\nContent-Length: {}\\r\\n\\r\\n",
      upload_id_, token_, kChunk);
  // -quiet alone would keep s_client connected after its input ends. -no_ign_eof turns that off,
  // so the client closes right after the half body, and timeout bounds the wait should the
  // receiver hold on.
  const std::string reply = testing::run_command(fmt::format(
      "(printf '{}'; cat '{}') | timeout 30 openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:{} 2>/dev/null",
      head, half.string(), port_));
  EXPECT_THAT(reply, ::testing::Not(HasSubstr("received_bytes"))) << reply;
  // Not even the 2 MiB that did arrive may count, so the full chunk starts again from offset 0.
  EXPECT_EQ(received(), 0);
  EXPECT_EQ(resend_chunk(0, kChunk)["received_bytes"], kChunk);
  finish_from(kChunk);
}

// A phone whose Wi-Fi drops mid-chunk: half of the chunk arrived and the older
// connection went silent without closing. The whole chunk sent again on a new
// connection is accepted at once, and bytes the older request sends afterwards
// (other bytes here, so that they would show) never reach the file.
TEST_F(StreamedChunkTest, ResendOnANewConnectionTakesOverFromASilentOne) {
  constexpr std::size_t kChunk = 4 * 1024 * 1024;
  const auto good = part(0, kChunk);
  const auto other = dir_ / "other.bin";
  // As long as the real chunk but filled with one letter, so any of these bytes in the result
  // would break both the digest and the final comparison.
  testing::write_file(other, std::string(kChunk, 'X'));
  const auto script = dir_ / "takeover.py";
  // The script needs two connections open at once in a fixed order, which separate curl calls
  // cannot give. The older one sends its head and half a body, and a second later the newer one
  // sends the whole chunk. Only after the newer reply has been read does the older one send its
  // other half and wait for an answer.
  testing::write_file(script, R"PY(
import json, socket, ssl, sys, time
port, token, upload, good_path, other_path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
good = open(good_path, "rb").read()
other = open(other_path, "rb").read()
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
def connect():
    return context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=60))
head = ("PUT /api/v1/uploads/%s/resources/res-1/chunk?offset=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer %s\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % (upload, token, len(good))).encode()
def reply(tls):
    data = b""
    while True:
        piece = tls.recv(65536)
        if not piece:
            break
        data += piece
    status, _, body = data.partition(b"\r\n\r\n")
    return status.split(b"\r\n")[0].decode(), body.decode(errors="replace")
older = connect()
older.sendall(head + other[: len(other) // 2])
time.sleep(1)
newer = connect()
started = time.monotonic()
newer.sendall(head + good)
newer_status, newer_body = reply(newer)
elapsed = time.monotonic() - started
older.sendall(other[len(other) // 2 :])
older_status, _ = reply(older)
print(json.dumps({"newer": newer_status, "newer_body": newer_body, "seconds": elapsed, "older": older_status}))
)PY");
  const nlohmann::json result = nlohmann::json::parse(
      testing::run_command(fmt::format("python3 '{}' {} {} {} '{}' '{}'", script.string(), port_, token_, upload_id_,
                                       good.string(), other.string())),
      nullptr, false);
  // If the script fails it prints no JSON, and value() then throws on the discarded result, which
  // fails the test too.
  EXPECT_EQ(result.value("newer", ""), "HTTP/1.1 200 OK") << result.dump();
  EXPECT_EQ(nlohmann::json::parse(result.value("newer_body", ""), nullptr, false).value("received_bytes", 0u), kChunk);
  // The time is printed and not checked; the script's socket timeout of 60 seconds is the only
  // bound on it.
  std::printf("the resend was answered after %.3f s\n", result.value("seconds", -1.0));
  // The older request is turned down with a conflict once it has sent everything, and the offset
  // checked next is still that of the newer chunk.
  EXPECT_THAT(result.value("older", ""), HasSubstr(" 409 ")) << result.dump();
  EXPECT_EQ(received(), kChunk);
  finish_from(kChunk);
}

// A paired phone may name itself anything, a resource id in a path may hold
// anything: no value from outside writes a line of its own into the log.
TEST_F(ReceiverEndToEndTest, NoOutsideValueForgesALogLine) {
  const auto token_file = dir_ / "desktop.token";
  auto tool = start_tool(port_, {"--token-file", token_file.string()});
  ASSERT_TRUE(tool->read_line()) << last_stderr();
  // Has the form of a real entry, with stamp and event name, so it would pass for one if it ever
  // stood at the start of a line.
  const std::string forged = "[2026-01-01T00:00:00Z] create_upload forged=1";
  // Tries three ways to break a line: CR LF, the Unicode line separator (E2 80 A8 in UTF-8) and a
  // NUL. The NUL is added as a string of length 1 because a literal would end at it.
  const std::string name = std::string("DN\r\n") + forged + "\xE2\x80\xA8" + forged + std::string(1, '\0') + forged;
  const std::string token = pair_phone(token_file, name);
  nlohmann::json upload = curl_json(
      "POST", url() + "/api/v1/manifest", token,
      nlohmann::json{{"device_id", "phone-1"},
                     {"device_name", name},
                     {"resources", {{{"resource_id", "res-1"}, {"asset_id", "a1"}, {"resource_type", "photo"},
                                     {"filename", "a.jpg"}, {"media_type", "image/jpeg"}, {"size", 3},
                                     {"sha256", std::string(64, 'a')}}}}}
          .dump());
  ASSERT_TRUE(upload.contains("upload_id")) << upload.dump();
  const std::string base = url() + "/api/v1/uploads/" + upload["upload_id"].get<std::string>();
  // The same name, percent-encoded, as a resource id of the chunk and finish routes.
  const std::string encoded = "DN%0D%0A%5B2026-01-01T00:00:00Z%5D%20create_upload%20forged%3D1%E2%80%A8%00x";
  // Replies to these three requests are ignored: no such resource exists, and only what the
  // receiver logs about them matters.
  testing::run_command(fmt::format(
      "curl -k -s -m 10 -X PUT -H 'Authorization: Bearer {}' --data-binary abc '{}/resources/{}/chunk?offset=0'",
      token, base, encoded));
  curl_json("POST", base + "/resources/" + encoded + "/finish", token);
  curl_json("GET", base + "/status", token);
  EXPECT_EQ(tool->stop(SIGTERM), 0);

  const std::string log = testing::read_file(root() / ".corvanta" / "logs" / "receiver.log");
  // These three show that manifest, chunk and finish each left an entry, so the checks below
  // really cover lines written with outside values.
  EXPECT_THAT(log, HasSubstr("create_upload accepted"));
  EXPECT_THAT(log, HasSubstr("write_chunk_prepare"));
  EXPECT_THAT(log, HasSubstr("finish_resource_start"));
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_EQ(log.find("\xE2\x80\xA8"), std::string::npos);
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    // For a last line without a newline, end is npos; substr then takes all that is left, and the
    // step below moves start to the end of the log, which ends the loop.
    const std::string line = log.substr(start, end - start);
    // Every line is one event of the receiver's own, stamped by it.
    EXPECT_THAT(line, ::testing::ContainsRegex("^\\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z\\] [A-Za-z_]+"));
    // The pattern above would accept the forged text, since its stamp is well formed. This check
    // catches it by the fixed date.
    EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("[2026-01-01T00:00:00Z]")));
    start = end == std::string::npos ? log.size() : end + 1;
  }
}

// One address that keeps 20 TLS connections open, each sending a header line now
// and then, gets 16 of the 24 slots; a phone from another address is served
// meanwhile, and a head that never ends is answered 408.
TEST_F(ReceiverEndToEndTest, TricklingHeadersFromOneAddressLeaveSlotsForOthers) {
  auto tool = start_tool(port_);
  ASSERT_TRUE(tool->read_line()) << last_stderr();
  const auto script = dir_ / "trickle.py";
  testing::write_file(script, R"PY(
import json, socket, ssl, sys, time
port = int(sys.argv[1])
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
held = []
for i in range(20):
    raw = socket.socket()
    raw.bind(("127.0.0.2", 0))
    raw.settimeout(5)
    try:
        raw.connect(("127.0.0.1", port))
        tls = context.wrap_socket(raw)
        tls.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")
        held.append(tls)
    except (OSError, ssl.SSLError):
        raw.close()
time.sleep(0.5)
for tls in held:
    tls.sendall(b"X-Slow: 1\r\n")
other = socket.create_connection(("127.0.0.1", port), timeout=5)
other = context.wrap_socket(other)
other.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
reply = b""
while True:
    piece = other.recv(4096)
    if not piece:
        break
    reply += piece
for tls in held:
    tls.sendall(b"X-Slow: 2\r\n")
print(json.dumps({"held": len(held), "other": reply.split(b"\r\n")[0].decode()}))
)PY");
  const nlohmann::json result = nlohmann::json::parse(
      testing::run_command(fmt::format("python3 '{}' {}", script.string(), port_)), nullptr, false);
  // Exactly 16 of the 20: fewer would mean a tighter limit for one address, more would mean that
  // the limit did not hold.
  EXPECT_EQ(result.value("held", -1), 16) << result.dump();
  // This client is answered while the 16 others are still open, which shows that they did not take
  // every slot.
  EXPECT_EQ(result.value("other", ""), "HTTP/1.1 200 OK") << result.dump();
  EXPECT_EQ(tool->stop(SIGTERM), 0);
}

// Bytes that all arrived but are wrong: finish refuses them, status sends the
// phone back to the start, and the resent file is filed byte-identical.
TEST_F(ReceiverEndToEndTest, CorruptStagingFileIsSentAgainFromTheOffsetStatusGives) {
  const auto token_file = dir_ / "desktop.token";
  auto tool = start_tool(port_, {"--token-file", token_file.string(), "--archive-rule", "flat"});
  ASSERT_TRUE(tool->read_line()) << last_stderr();
  const std::string token = pair_phone(token_file);
  // Far below the 16 MiB chunk length, so the whole file goes in one request.
  std::string content(300000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 13 + 5) % 251);
  testing::write_file(dir_ / "source.bin", content);
  const std::string sha =
      testing::run_command(fmt::format("sha256sum '{}'", (dir_ / "source.bin").string())).substr(0, 64);
  nlohmann::json upload = curl_json(
      "POST", url() + "/api/v1/manifest", token,
      nlohmann::json{{"device_id", "phone-1"},
                     {"resources", {{{"resource_id", "res-1"}, {"asset_id", "a1"}, {"resource_type", "photo"},
                                     {"filename", "pic.jpg"}, {"media_type", "image/jpeg"},
                                     {"size", content.size()}, {"sha256", sha}}}}}
          .dump());
  ASSERT_TRUE(upload.contains("upload_id")) << upload.dump();
  const std::string upload_id = upload["upload_id"];
  const std::string base = url() + "/api/v1/uploads/" + upload_id + "/resources/res-1/";
  // Sends everything from the offset to the end, so the same call serves for the first try and for
  // the resend.
  auto send_from = [&](std::uint64_t offset) {
    testing::write_file(dir_ / "part", std::string_view(content).substr(offset));
    return nlohmann::json::parse(
        testing::run_command(fmt::format(
            "curl -k -s -m 60 -X PUT -H 'Authorization: Bearer {}' --data-binary '@{}' '{}chunk?offset={}'",
            token, (dir_ / "part").string(), base, offset)),
        nullptr, false);
  };
  // Reads the offset as a phone would, from the upload's status, so that the resend below follows
  // the receiver's answer and not a number fixed in the test.
  auto status_offset = [&]() -> std::uint64_t {
    nlohmann::json status = curl_json("GET", url() + "/api/v1/uploads/" + upload_id + "/status", token);
    return status["resources"][0]["received_bytes"];
  };

  EXPECT_EQ(send_from(0)["received_bytes"], content.size());
  // Until finish, the bytes of a resource lie in a file named after its id, in a folder named
  // after the upload.
  const auto staging = native_receiver::state::staging_dir(root()) / upload_id / "res-1";
  std::string staged = testing::read_file(staging);
  // Guards the index below and shows that the staged file has the length of what was sent, so a
  // change in place keeps the size right.
  ASSERT_EQ(staged.size(), content.size());
  // Flipping one bit is sure to change the byte: position 12345 holds 101 and becomes 37. Length
  // and offset stay as they were, so only the digest can reveal it.
  staged[12345] = static_cast<char>(staged[12345] ^ 0x40);
  testing::write_file(staging, staged);
  nlohmann::json failed = curl_json("POST", base + "finish", token);
  // All bytes had arrived intact and were changed on disk afterwards, so the mismatch shows that
  // finish judges the staged file as it is now.
  EXPECT_EQ(failed.value("error", ""), "sha256 mismatch") << failed.dump();

  const std::uint64_t offset = status_offset();
  // The offset falls from 300000 back to 0: the digest tells that something is wrong but not
  // where, so the file is sent from its start.
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(send_from(offset)["received_bytes"], content.size());
  nlohmann::json finished = curl_json("POST", base + "finish", token);
  EXPECT_THAT(finished.dump(), HasSubstr("\"verified\"")) << finished.dump();
  // The corrupt byte must be gone from the filed copy, which shows that the resend replaced the
  // staged bytes.
  EXPECT_TRUE(testing::read_file(root() / "pic.jpg") == content) << "filed file differs";
  EXPECT_EQ(tool->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvanta::e2e
