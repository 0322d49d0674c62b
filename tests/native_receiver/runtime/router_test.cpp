/*
 * Sends requests through the router against a receiver state on a real temporary folder and
 * compares the answers. A request is judged in a fixed order: lock, backup folder, target, route,
 * token, body, handler, and an earlier refusal hides the later ones. Most requests are built in
 * memory; one test runs curl over a loopback socket to cover the connection loop as well. A second
 * table with echoing handlers shows what the dispatch hands over. Requests of one test share the
 * fixture's state, so a pairing or presence left by one is seen by the next.
 */
#include "native_receiver/runtime/listeners.h"
#include "native_receiver/runtime/router.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/http_connection.h"
#include "native_receiver/runtime/plain_socket_stream.h"
#include "native_receiver/runtime/request_helpers.h"
#include "native_receiver/runtime/route_table.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/device_token.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kHealthBody =
    "{\n  \"service\": \"corvanta-native-receiver\",\n  \"status\": \"ok\"\n}";
constexpr std::string_view kPhoneToken = "cvt_phone-token-0123456789abcdefghijklmnopqrstu";
constexpr std::string_view kDesktopToken = "cvt_desktop-token-0123456789abcdefghijklmnopqr";

std::string body_text(const api::ReceiverResponse& response) {
  return {response.body.begin(), response.body.end()};
}

nlohmann::json body_json(const api::ReceiverResponse& response) {
  return nlohmann::json::parse(body_text(response));
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A receiver state over a real backup folder with one phone and the Desktop session paired.
class RouterTest : public ::testing::Test {
 protected:
  // The guard lives only until the constructor ends; were it kept, the first request could not
  // take the lock. The folder is really created, since requests are answered with 503 without it.
  RouterTest() : shared_(std::make_shared<state::ReceiverStateCell>()) {
    auto guard = shared_->lock();
    state::NativeReceiverState& s = **guard;
    s.backup_root = dir_.path() / "space";
    std::filesystem::create_directories(s.backup_root);
    s.receiver_id = "receiver-1";
    // The state knows a token only by its hash and maps that to a client id, so the router has to
    // hash what the header carries. phone-1 gets no entry among the devices here.
    s.token_hashes[state::hash_device_token(kPhoneToken)] = "phone-1";
    s.token_hashes[state::hash_device_token(kDesktopToken)] =
        std::string(state::kDesktopClientId);
  }

  // An absent token sends no authorization header, while an empty one sends "Bearer " with nothing
  // behind it; the two are answered differently, as the health tests show.
  api::ReceiverResponse route(std::string method, std::string target,
                         std::optional<std::string_view> token = {}, std::string_view body = {}) {
    api::ReceiverRequest request{std::move(method), std::move(target), {}, bytes(body)};
    if (token) request.headers["authorization"] = "Bearer " + std::string(*token);
    return route_request(std::move(request), shared_, "192.168.1.20:50000");
  }

  // Returns a copy and drops the lock at the end of the statement, so it can be called between
  // requests, though not once the cell is poisoned.
  std::filesystem::path backup_root() { return (*shared_->lock())->backup_root; }

  testing::TempDir dir_;
  state::SharedReceiverState shared_;
};

TEST_F(RouterTest, HealthAnswersByteExact) {
  const api::ReceiverResponse response = route("GET", "/health");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.content_type, api::kJsonContentType);
  EXPECT_TRUE(response.headers.empty());
  EXPECT_EQ(body_text(response), kHealthBody);
  // A query does not change the path; a valid token of either kind is accepted.
  EXPECT_EQ(body_text(route("GET", "/health?x=1")), kHealthBody);
  EXPECT_EQ(body_text(route("GET", "/health", kPhoneToken)), kHealthBody);
  EXPECT_EQ(body_text(route("GET", "/health", kDesktopToken)), kHealthBody);
}

TEST_F(RouterTest, HealthWithATokenThatNamesNoDeviceIsRefused) {
  // The health route asks for no token, but one that is sent must name a device. An empty token
  // and the Basic scheme below are refused too instead of being treated as absent.
  for (const std::string_view token : {std::string_view("cvt_unknown"), std::string_view("")}) {
    const api::ReceiverResponse response = route("GET", "/health", token);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(body_json(response), (nlohmann::json{{"error", "authorization token is required"}}));
  }
  api::ReceiverRequest request{"GET", "/health", {{"authorization", "Basic abc"}}, {}};
  EXPECT_EQ(route_request(std::move(request), shared_, "p").status, 401);
}

TEST_F(RouterTest, UnknownPathsAndMethodsAreNotFound) {
  struct Case {
    std::string method;
    std::string target;
  };
  // A known path with another method is 404 as well, not 405. Methods and paths are compared with
  // case, and HEAD is not answered by the GET route.
  const Case cases[] = {
      {"POST", "/health"},         {"get", "/health"},  {"HEAD", "/health"},
      {"GET", "/health/"},         {"GET", "/nothing"}, {"GET", "/api/v1/pairing/"},
      {"OPTIONS", "/api/v1/pair"}, {"GET", ""},         {"GET", "/HEALTH"},
  };
  for (const Case& c : cases) {
    const api::ReceiverResponse response = route(c.method, c.target);
    EXPECT_EQ(response.status, 404) << c.method << " " << c.target;
    EXPECT_EQ(body_json(response), (nlohmann::json{{"error", "endpoint not found"}})) << c.target;
  }
}

// Routes whose handlers are not in this build answer as no route, token or not.
TEST_F(RouterTest, RoutesWithoutHandlerYetAreNotFound) {
  // Walks the real table, so a route drops out of this test by itself once it gets a handler.
  for (const Route& r : route_table()) {
    if (r.handler != nullptr) continue;
    std::string target(r.path);
    for (std::size_t open; (open = target.find('{')) != std::string::npos;) {
      // Swaps a placeholder with both its braces for x, so /uploads/{upload_id}/status is asked
      // for as /uploads/x/status; the loop ends when no opening brace is left.
      target.replace(open, target.find('}', open) - open + 1, "x");
    }
    EXPECT_EQ(route(std::string(r.method), target).status, 404) << target;
    EXPECT_EQ(route(std::string(r.method), target, kDesktopToken).status, 404) << target;
  }
}

TEST_F(RouterTest, TargetsThatDoNotParseAreRefused) {
  // Without a leading slash the text lands right behind the host: :99999 is a port above 65535, :x
  // is no number, @ leaves the host empty and the bracket is not allowed in a host name.
  for (const std::string target : {":99999/health", ":x/health", "@/health", "[::1/health"}) {
    const api::ReceiverResponse response = route("GET", target);
    EXPECT_EQ(response.status, 400) << target;
    EXPECT_EQ(body_text(response), "{\n  \"error\": \"invalid request URL\"\n}") << target;
  }
}

// Dot segments (also escaped) and backslashes resolve like any URL path; a target
// without a leading slash runs into the placeholder host name.
TEST_F(RouterTest, TargetsResolveAsUrlPaths) {
  // A backslash counts as a slash, %2e as a dot in either letter case, and the fragment is cut
  // off, so all of these end up as /health.
  const std::string resolved[] = {
      "/api/v1/../../health", "/x/./../health", "/x/%2e%2E/health", "/x/.%2e/health", "\\health",
      "/x\\..\\health",       "/health#frag",   "/%2e/health",
  };
  for (const std::string& target : resolved) {
    EXPECT_EQ(body_text(route("GET", target)), kHealthBody) << target;
  }
  // Escapes other than dots stay escaped, so %68ealth is not /health.
  EXPECT_EQ(route("GET", "/%68ealth").status, 404);
  EXPECT_EQ(route("GET", "health").status, 404);
  EXPECT_EQ(route("GET", "//health").status, 404);  // exact paths are compared untrimmed
  EXPECT_EQ(route("GET", ".health").status, 404);
}

TEST_F(RouterTest, EveryRequestIsRefusedWhileTheBackupFolderIsGone) {
  std::filesystem::remove_all(backup_root());
  // The folder is checked ahead of the target and the route: /nothing would otherwise give a 404
  // and :99999 a 400.
  for (const auto& [method, target] :
       {std::pair{"GET", "/health"}, std::pair{"GET", "/nothing"}, std::pair{"GET", ":99999"},
        std::pair{"PUT", "/api/v1/uploads/u/resources/r/chunk"}}) {
    const api::ReceiverResponse response = route(method, target);
    EXPECT_EQ(response.status, 503) << target;
    EXPECT_EQ(response.reason, "Service Unavailable");
    EXPECT_EQ(
        body_text(response),
        "{\n  \"error\": \"The backup folder is unavailable. Connect the original drive or choose "
        "another folder.\",\n  \"error_code\": \"backup_storage_unavailable\"\n}");
  }
  // A file where the folder was is not a folder either.
  testing::write_file(backup_root(), "x");
  EXPECT_EQ(route("GET", "/health").status, 503);
  std::filesystem::remove(backup_root());
  std::filesystem::create_directories(backup_root());
  // The folder is looked at anew for each request, so the receiver recovers without a restart.
  EXPECT_EQ(route("GET", "/health").status, 200);
}

TEST_F(RouterTest, BackupFolderReachedThroughALinkIsAvailable) {
  const auto real = dir_.path() / "real";
  std::filesystem::create_directories(real);
  std::filesystem::remove_all(backup_root());
  std::filesystem::create_directory_symlink(real, backup_root());
  EXPECT_EQ(route("GET", "/health").status, 200);
}

TEST_F(RouterTest, PoisonedLockAnswersLockFailed) {
  shared_->poison_for_test();
  // The lock comes before everything else: :bad would otherwise be a 400 and /nothing a 404.
  for (const std::string target : {"/health", "/nothing", ":bad"}) {
    const api::ReceiverResponse response = route("GET", target);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.reason, "Internal Server Error");
    EXPECT_EQ(body_text(response), "{\n  \"error\": \"receiver lock failed\"\n}");
  }
}

// Handlers of a test table that report what the router handed them.
api::ReceiverResponse echo_locked(RouteCall& call) {
  // client is null for a request without identity, and body is added only for a parsed value other
  // than null, so a missing key means there was none to show.
  nlohmann::json seen{{"client", call.client_id ? nlohmann::json(*call.client_id) : nullptr},
                      {"segments", call.segments},
                      {"locked", call.state != nullptr},
                      {"peer", call.peer}};
  if (!call.body.is_null()) seen["body"] = call.body;
  return api::json_response(200, std::move(seen));
}

api::ReceiverResponse echo_own(RouteCall& call) {
  // The router does not hold the lock: the handler takes it itself.
  auto guard = call.shared->lock();
  // An absent or blank parameter becomes an empty string, which reads as 0.
  const std::uint64_t offset =
      parse_offset_query(query_parameter(call.url, "offset").value_or(std::string()));
  return api::json_response(200,
                       {{"locked", call.state != nullptr},
                        {"lock_free", guard.has_value()},
                        {"offset", offset},
                        {"authorization", call.authorization.value_or("none")},
                        {"body", std::string(call.request.body.begin(), call.request.body.end())}});
}

// Each row pairs a method and path with who takes the lock, what token is asked for and how the
// body is read; the null handler makes /t/later answer as no route.
constexpr Route kTestRoutes[] = {
    {"GET", "/t/required/{id}", RouteLock::kLocked, TokenRule::kRequired, BodyKind::kNoBody,
     echo_locked},
    {"GET", "/t/desktop", RouteLock::kLocked, TokenRule::kDesktop, BodyKind::kNoBody, echo_locked},
    {"POST", "/t/json", RouteLock::kLocked, TokenRule::kRequired, BodyKind::kJson, echo_locked},
    {"POST", "/t/open", RouteLock::kLocked, TokenRule::kNone, BodyKind::kJson, echo_locked},
    {"PUT", "/t/{id}/chunk", RouteLock::kOwn, TokenRule::kHandler, BodyKind::kRaw, echo_own},
    {"GET", "/t/later", RouteLock::kLocked, TokenRule::kNone, BodyKind::kNoBody, nullptr},
};

// Sends requests through the same dispatch with kTestRoutes in place of the real table, over the
// state and tokens set up by RouterTest.
class DispatchTest : public RouterTest {
 protected:
  api::ReceiverResponse dispatch(std::string method, std::string target,
                            std::optional<std::string_view> token = {},
                            std::string_view body = {}) {
    api::ReceiverRequest request{std::move(method), std::move(target), {}, bytes(body)};
    if (token) request.headers["authorization"] = "Bearer " + std::string(*token);
    return route_request_with(kTestRoutes, std::move(request), shared_, "192.168.1.20:50000");
  }
};

TEST_F(DispatchTest, TokenRules) {
  const nlohmann::json required = {{"error", "authorization token is required"}};
  EXPECT_EQ(body_json(dispatch("GET", "/t/required/a")), required);
  EXPECT_EQ(body_json(dispatch("GET", "/t/required/a", "cvt_wrong")), required);
  EXPECT_EQ(dispatch("GET", "/t/required/a", "cvt_wrong").status, 401);
  // The trailing slash is trimmed before matching and the escape reaches the handler undecoded, so
  // a handler that wants A must decode %41 itself.
  const nlohmann::json phone = body_json(dispatch("GET", "/t/required/%41/", kPhoneToken));
  EXPECT_EQ(phone["client"], "phone-1");
  EXPECT_EQ(phone["segments"], (nlohmann::json{"t", "required", "%41"}));
  EXPECT_EQ(phone["locked"], true);
  EXPECT_EQ(phone["peer"], "192.168.1.20:50000");
  EXPECT_EQ(body_json(dispatch("GET", "/t/required/a", kDesktopToken))["client"], "desktop-ui");

  EXPECT_EQ(dispatch("GET", "/t/desktop").status, 401);
  const api::ReceiverResponse refused = dispatch("GET", "/t/desktop", kPhoneToken);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(
      body_json(refused),
      (nlohmann::json{{"error", "only the local Desktop session can audit the backup library"}}));
  EXPECT_EQ(body_json(dispatch("GET", "/t/desktop", kDesktopToken))["client"], "desktop-ui");
}

TEST_F(DispatchTest, TokenIsCheckedBeforeTheBodyIsParsed) {
  EXPECT_EQ(dispatch("POST", "/t/json", {}, "not json").status, 401);
  const api::ReceiverResponse bad = dispatch("POST", "/t/json", kPhoneToken, "not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(body_json(bad)["error"].get<std::string>(), StartsWith("invalid JSON: "));
  EXPECT_EQ(body_json(dispatch("POST", "/t/json", kPhoneToken, "{\"a\":[1]}"))["body"],
            (nlohmann::json{{"a", {1}}}));
  // Without a token rule the identity is looked up but not needed; an empty body is no JSON.
  EXPECT_THAT(body_json(dispatch("POST", "/t/open"))["error"].get<std::string>(),
              StartsWith("invalid JSON: "));
  EXPECT_EQ(body_json(dispatch("POST", "/t/open", {}, "[]"))["client"], nullptr);
}

TEST_F(DispatchTest, OwnRoutesRunWithoutTheRoutersLock) {
  // %2B decodes to a plus sign and +5 is read as 5. The raw header is handed on because checking
  // the token is left to the handler here.
  const nlohmann::json seen =
      body_json(dispatch("PUT", "/t/u/chunk?offset=%2B5", kPhoneToken, "abc"));
  EXPECT_EQ(seen["locked"], false);
  EXPECT_EQ(seen["lock_free"], true);
  EXPECT_EQ(seen["offset"], 5);
  EXPECT_EQ(seen["authorization"], "Bearer " + std::string(kPhoneToken));
  EXPECT_EQ(seen["body"], "abc");
  // The last case differs from %2B5: a bare + decodes to a blank, and " 5" is refused as a number,
  // which gives 0.
  for (const std::string query : {"?offset=abc", "?offset=-1", "?offset=", "", "?offset=+5"}) {
    EXPECT_EQ(body_json(dispatch("PUT", "/t/u/chunk" + query))["offset"], 0) << query;
  }
}

TEST_F(DispatchTest, RoutesWithoutHandlerAnswerAsNoRoute) {
  EXPECT_EQ(dispatch("GET", "/t/later").status, 404);
  EXPECT_EQ(dispatch("POST", "/t/desktop", kDesktopToken).status, 404);
}

// Every request that reaches the locked dispatch refreshes its token's device, matched or not.
TEST_F(DispatchTest, ValidTokenRefreshesPresenceEvenWithoutRoute) {
  EXPECT_EQ(dispatch("GET", "/nowhere", kPhoneToken).status, 404);
  // The fixture records no presence, so phone-1 can only come from the request above. Each lock is
  // released at the end of its statement, before the next one takes it.
  EXPECT_TRUE((*shared_->lock())->presence.contains("phone-1"));
  EXPECT_FALSE((*shared_->lock())->presence.contains("desktop-ui"));
}

// The connection loop with the real router, on a loopback socket, driven by curl.
TEST_F(RouterTest, CurlReadsHealthTwiceOnOneConnection) {
  auto bound = bind_tcp_listener(platform::Ipv4Address{127, 0, 0, 1}, 0);
  ASSERT_TRUE(bound);
  platform::UniqueFd listener = std::move(*bound);
  auto bound_port = local_port(listener.get());
  ASSERT_TRUE(bound_port);
  const std::string port = std::to_string(*bound_port);

  ConnectionContext context;
  context.peer = "127.0.0.1:1";
  // Refers to the fixture and to context itself; both outlive the server thread because it is
  // joined within the test.
  context.route = [this, &context](api::ReceiverRequest request) {
    return route_request(std::move(request), shared_, context.peer);
  };
  int connections = 0;
  std::thread server([&] {
    // Accepts a single connection. If the loop closed it after the first answer, the second
    // request would find no one accepting and the output would lack a reply.
    platform::UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.valid()) return;
    ++connections;
    PlainSocketStream stream(std::move(fd));
    (void)stream.set_read_timeout(std::chrono::seconds(5));
    (void)serve_http_connection(stream, context);
  });
  const std::string url = "http://127.0.0.1:" + port + "/health";
  // Curl reuses the connection for the second URL; 2>&1 puts its error text into the output, so a
  // failure shows up in the comparison.
  const std::string output = testing::run_command("curl -sS -i --max-time 10 " + url + " " + url +
                                                  " -H 'Connection:' 2>&1");
  ::shutdown(listener.get(), SHUT_RDWR);
  // The shutdown above wakes accept4 if curl never connected, so join does not hang on it. Only
  // after join may connections be read, as the thread writes it without a lock.
  server.join();
  const std::string reply =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/json; charset=utf-8\r\n"
      "Content-Length: 61\r\n"
      "Cache-Control: no-store\r\n"
      "Connection: keep-alive\r\n"
      "\r\n" +
      std::string(kHealthBody);
  EXPECT_EQ(output, reply + reply);
  EXPECT_EQ(connections, 1);
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime

namespace corvanta::native_receiver::runtime {
namespace {

// The pairing routes end to end through the router: the desktop reads the code,
// a phone pairs with it, and the phone's token then lists the devices.
TEST_F(RouterTest, DesktopCodePairsAPhoneWhoseTokenListsDevices) {
  const std::filesystem::path database = state::index_database_path(backup_root());
  (*shared_->lock())->database_path = database;
  EXPECT_EQ(route("GET", "/api/v1/devices").status, 401);
  // A wrong token is refused, while no token at all is answered, but with discovery_mode hidden.
  // The message differs from the one on other routes, which says that a token is required.
  const api::ReceiverResponse unknown = route("GET", "/api/v1/pairing", std::string_view("cvt_x"));
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(body_json(unknown), (nlohmann::json{{"error", "authorization token is invalid"}}));
  EXPECT_EQ(body_json(route("GET", "/api/v1/pairing"))["discovery_mode"], "hidden");

  const api::ReceiverResponse desktop = route("GET", "/api/v1/pairing", kDesktopToken);
  ASSERT_EQ(desktop.status, 200);
  const std::string code = body_json(desktop)["pairing_code"];

  const nlohmann::json pair_body{{"client_device_id", "phone-2"}, {"pairing_code", code}};
  // Sent without a token: the code in the body is what admits the phone, and the token in the
  // answer is its identity from here on.
  const api::ReceiverResponse paired = route("POST", "/api/v1/pair", {}, pair_body.dump());
  ASSERT_EQ(paired.status, 200) << body_text(paired);
  const std::string token = body_json(paired)["auth_token"];

  const api::ReceiverResponse listing = route("GET", "/api/v1/devices", token);
  ASSERT_EQ(listing.status, 200);
  // phone-1 has a token hash but no device entry, so phone-2 comes first.
  EXPECT_EQ(body_json(listing)["devices"][0]["client_device_id"], "phone-2");
  const api::ReceiverResponse owned = route("GET", "/api/v1/pairing", token);
  EXPECT_EQ(body_json(owned)["discovery_mode"], "owned");
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime

namespace corvanta::native_receiver::runtime {
namespace {

// The creation route exists only on a receiver that was handed a creator: without
// one it stays no route, whatever the body; with one the body is parsed first and
// no token is needed.
TEST_F(RouterTest, BackupSpaceCreationNeedsTheCreatorTheDesktopHandsOver) {
  for (std::string_view body : {"{}", "not json"}) {
    const api::ReceiverResponse response = route("POST", "/api/v1/backup-spaces/create", {}, body);
    EXPECT_EQ(response.status, 404) << body;
    EXPECT_EQ(body_json(response)["error"], "endpoint not found");
  }

  nlohmann::json seen;
  // Keeps the body it was given and answers with the receiver's id, which shows that it gets both
  // the parsed body and the live state.
  const BackupSpaceCreator creator = [&seen](state::NativeReceiverState& receiver, const nlohmann::json& body)
      -> std::expected<nlohmann::json, api::ApiError> {
    seen = body;
    return nlohmann::json{{"receiver", receiver.receiver_id}};
  };
  auto call = [&](std::string_view body) {
    api::ReceiverRequest request{"POST", "/api/v1/backup-spaces/create", {}, bytes(body)};
    return route_request(std::move(request), shared_, "192.168.1.20:50000", &creator);
  };
  const api::ReceiverResponse created = call(R"({"name":"Trip"})");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(body_json(created)["receiver"], "receiver-1");
  EXPECT_EQ(seen, nlohmann::json({{"name", "Trip"}}));
  const api::ReceiverResponse broken = call("{");
  EXPECT_EQ(broken.status, 400);
  EXPECT_THAT(body_json(broken)["error"].get<std::string>(), StartsWith("invalid JSON: "));
}

TEST_F(RouterTest, BackupDirectoryRoutesRefuseAPairedPhoneAfterItsToken) {
  for (std::string_view path : {"/api/v1/backup-directories/list", "/api/v1/backup-directories/create"}) {
    // The body is empty here, yet the answers are 401 and 403, not the 400 for invalid JSON:
    // identity is settled first.
    EXPECT_EQ(route("POST", std::string(path)).status, 401) << path;
    const api::ReceiverResponse refused = route("POST", std::string(path), kPhoneToken);
    EXPECT_EQ(refused.status, 403) << path;
    EXPECT_EQ(body_json(refused), nlohmann::json({{"error", "Backup directory access is unavailable"}}));
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
