// The desktop receiver client against scripted listeners on 127.0.0.1: the
// failure texts, the strict health reading, where the Desktop token may go and
// what each request carries.
#include "desktop/receiver_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/receiver_url_aliases.h"
#include "support/expected_matchers.h"
#include "support/scoped_env_var.h"
#include "support/scripted_http_server.h"

namespace corvanta::desktop {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::ScriptedHttpServer;

// A public receiver address that only the alias map leads to.
constexpr std::string_view kPublicUrl = "https://192.168.77.5:8765";

// Holds one scripted listener at a time and keeps the alias from the public address to it in step,
// so requests to kPublicUrl end up on loopback.
class ReceiverClientTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the listener's URL can still be read. Without it the
  // alias would leak into the next test and point at a closed port.
  ~ReceiverClientTest() override {
    if (server_) unregister_receiver_url_alias(kPublicUrl, server_->url());
  }

  // Serves `reply` as the control listener of kPublicUrl.
  ScriptedHttpServer& control(std::string reply) {
    // The new listener is built before the old one is destroyed, so both never share a port.
    // References returned by earlier calls dangle from here on; read what an earlier listener
    // received before calling this again.
    server_ = std::make_unique<ScriptedHttpServer>(std::move(reply));
    EXPECT_TRUE(server_->listening());
    // Registering the same public address again has to replace its target, since tests call this
    // several times without unregistering in between.
    receiver_url_aliases().register_alias(kPublicUrl, server_->url());
    return *server_;
  }

  std::unique_ptr<ScriptedHttpServer> server_;
};

TEST_F(ReceiverClientTest, HealthRepliesAreReadStrictly) {
  struct Row {
    std::string body;
    std::string failure;  // empty: accepted
  };
  // Key order, surrounding blanks and unknown fields are tolerated. A missing service, one of the
  // wrong type, a repeated key and a bare string are refused, each with a text that points to the
  // cause.
  const Row rows[] = {
      {R"({"status":"ok","service":"corvanta-native-receiver"})", ""},
      {R"( {"service":"svc","extra":[1,{"x":2}],"status":"ok"} )", ""},
      {R"({"status":"ok"})", "service"},
      {R"({"status":"ok","service":7})", "string"},
      {R"({"status":"ok","status":"ok","service":"svc"})", "status"},
      {R"("ok")", "struct ReceiverHealthResponse"},
      {"not json", ""},
  };
  for (const Row& row : rows) {
    control(ScriptedHttpServer::json_reply("200 OK", row.body));
    auto health = get_receiver_health(kPublicUrl);
    // An empty failure normally means success, but "not json" must fail as well, with no
    // particular detail expected. HasSubstr with an empty string matches any text, so only the
    // fixed prefix is checked for that row.
    if (row.failure.empty() && row.body != "not json") {
      ASSERT_OK(health);
      EXPECT_EQ(health->status, "ok");
      EXPECT_FALSE(health->service.empty());
    } else {
      EXPECT_THAT(health, IsErrorWith(AllOf(StartsWith("receiver JSON was invalid: Failed to read JSON: "),
                                            HasSubstr(row.failure))))
          << row.body;
    }
    // Health is asked for without a token, whether or not the reply turns out to be usable.
    EXPECT_THAT(server_->received(), AllOf(StartsWith("GET /health HTTP/1.1\r\n"), Not(HasSubstr("Authorization"))));
  }
}

TEST_F(ReceiverClientTest, AFailingStatusNamesTheRequestUrl) {
  // The expected text is built from the listener's URL: the message names the address really
  // contacted, not the public one the caller passed.
  auto& server = control(ScriptedHttpServer::json_reply("401 Unauthorized", R"({"error":"unauthorized"})"));
  EXPECT_THAT(get_receiver_json(kPublicUrl, "/api/v1/devices", "cvt_secret"),
              IsErrorWith("receiver request failed: " + server.url() + "/api/v1/devices: status code 401"));
  EXPECT_THAT(server.received(), HasSubstr("\r\nAuthorization: Bearer cvt_secret\r\n"));
}

TEST_F(ReceiverClientTest, AuthorizedRequestsCarryTheirMethodBodyAndToken) {
  auto& server = control(ScriptedHttpServer::json_reply("200 OK", R"({"b":1,"a":[true]})"));
  auto posted = post_receiver_json(kPublicUrl, "/api/v1/library/audit", "cvt_t",
                                   nlohmann::json{{"cancel", false}, {"audit_id", nullptr}}, kReceiverActionTimeout);
  ASSERT_OK(posted);
  // Compares parsed values, so the different key order in the two texts does not matter.
  EXPECT_EQ(*posted, nlohmann::json::parse(R"({"a":[true],"b":1})"));
  const std::string request = server.received();
  EXPECT_THAT(request, StartsWith("POST /api/v1/library/audit HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nAuthorization: Bearer cvt_t\r\n"));
  // nlohmann::json keeps object keys sorted, so "audit_id" goes out before "cancel" although it
  // was given second. The null is sent and not dropped.
  EXPECT_THAT(request, HasSubstr("\r\n\r\n{\"audit_id\":null,\"cancel\":false}"));
  EXPECT_THAT(request, Not(HasSubstr("Cookie")));

  auto& second = control(ScriptedHttpServer::json_reply("200 OK", R"({"removed":true})"));
  // The slash at the end of the base must neither defeat the alias lookup nor produce a double
  // slash in the request path.
  ASSERT_OK(delete_receiver_json(std::string(kPublicUrl) + "/", "/api/v1/devices/phone-1", "cvt_t"));
  EXPECT_THAT(second.received(), StartsWith("DELETE /api/v1/devices/phone-1 HTTP/1.1\r\n"));

  // A 200 status with a body cut off in the middle is still a failure. The single connection shows
  // that the request is not repeated.
  auto& third = control(ScriptedHttpServer::json_reply("200 OK", "[1,2"));
  EXPECT_THAT(get_receiver_json(kPublicUrl, "/api/v1/library/summary", "cvt_t"),
              IsErrorWith(StartsWith("receiver JSON was invalid: Failed to read JSON: ")));
  EXPECT_EQ(third.connections(), 1);
}

TEST_F(ReceiverClientTest, WithoutAnAliasTheTokenIsSentNowhere) {
  // A listener at the very address the caller names: it must see nothing.
  ScriptedHttpServer direct(ScriptedHttpServer::json_reply("200 OK", "{}"));
  // The listener is really up, so a request sent to it would succeed. The refusals below can
  // therefore come only from the missing alias, not from a failed connection.
  ASSERT_TRUE(direct.listening());
  EXPECT_THAT(get_receiver_json(direct.url(), "/api/v1/devices", "cvt_secret"),
              IsErrorWith("receiver request failed: no local control listener for " + direct.url()));
  EXPECT_THAT(post_receiver_json(direct.url(), "/api/v1/x", "cvt_secret", nlohmann::json::object(),
                                 kReceiverActionTimeout),
              IsErrorWith(StartsWith("receiver request failed: no local control listener for ")));
  EXPECT_THAT(delete_receiver_json(direct.url(), "/api/v1/devices/a", "cvt_secret"),
              IsErrorWith(StartsWith("receiver request failed: no local control listener for ")));
  EXPECT_EQ(direct.connections(), 0);

  // A stopped receiver's entry is gone, so its old control port is not asked either.
  auto& stale = control(ScriptedHttpServer::json_reply("200 OK", "{}"));
  // The listener keeps running after its alias is removed, so zero connections shows that the
  // client did not try it, not that it could not be reached. The destructor later removes the same
  // entry a second time.
  unregister_receiver_url_alias(kPublicUrl, stale.url());
  EXPECT_THAT(get_receiver_json(kPublicUrl, "/api/v1/devices", "cvt_secret"),
              IsErrorWith("receiver request failed: no local control listener for " + std::string(kPublicUrl)));
  EXPECT_EQ(stale.connections(), 0);
}

TEST_F(ReceiverClientTest, ProxyVariablesAreIgnored) {
  // Its reply is a well-formed health answer, so a client that went through the proxy would still
  // succeed. Only the connection counts and the received text tell the two routes apart.
  ScriptedHttpServer proxy(ScriptedHttpServer::json_reply("200 OK", R"({"status":"proxy","service":"proxy"})"));
  ASSERT_TRUE(proxy.listening());
  // libcurl ignores an upper-case HTTP_PROXY, so this variable has to be in lower case to have an
  // effect. The scoped variables are restored when the test ends.
  testing::ScopedEnvVar http("http_proxy", proxy.url().c_str());
  testing::ScopedEnvVar https("HTTPS_PROXY", proxy.url().c_str());
  testing::ScopedEnvVar all("ALL_PROXY", proxy.url().c_str());
  auto& server = control(ScriptedHttpServer::json_reply("200 OK", R"({"status":"ok","service":"svc"})"));
  ASSERT_OK(get_receiver_health(kPublicUrl));
  EXPECT_THAT(server.received(), StartsWith("GET /health"));
  auto& devices = control(ScriptedHttpServer::json_reply("200 OK", R"({"devices":[]})"));
  // Repeated with a token, because a proxied request would hand the Authorization header to the
  // proxy.
  ASSERT_OK(get_receiver_json(kPublicUrl, "/api/v1/devices", "cvt_secret"));
  EXPECT_THAT(devices.received(), StartsWith("GET /api/v1/devices"));
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_EQ(proxy.received(), "");
}

TEST_F(ReceiverClientTest, TransportFailuresCarryCurlsText) {
  // Nothing listens on a port that was just closed.
  std::uint16_t closed = 0;
  {
    // The system picks a port and the block's end releases it, so only the number is left. Another
    // process could take the port in between, though that is unlikely.
    ScriptedHttpServer gone("");
    closed = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(closed);
  // No alias exists here, and the health request still goes to the address given. Only requests
  // that carry the token insist on a control listener.
  EXPECT_THAT(get_receiver_health(url), IsErrorWith(AllOf(StartsWith("receiver request failed: "),
                                                          HasSubstr(std::to_string(closed)))));
  // A self-signed or absent certificate is not accepted over https.
  ScriptedHttpServer plain(ScriptedHttpServer::json_reply("200 OK", "{}"));
  // The listener answers in plain HTTP, so the TLS handshake fails and its "{}" reply is never
  // taken as a health answer.
  EXPECT_THAT(get_receiver_health("https://127.0.0.1:" + std::to_string(plain.port())),
              IsErrorWith(StartsWith("receiver request failed: ")));
}

}  // namespace
}  // namespace corvanta::desktop
