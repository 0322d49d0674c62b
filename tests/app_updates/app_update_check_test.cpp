// The check against a loopback update host: the offered status, channels,
// configured endpoints, offers that are dropped, redirects and the body bound.
#include <gtest/gtest.h>

#include "app_update_fixture.h"
#include "app_updates/update_http.h"
#include "support/scoped_env_var.h"

namespace corvanta::app_updates {
namespace {

using testing::ScopedEnvVar;
using testing::TestReply;

// Each test puts a manifest, redirect or error into the fixture's route table, runs the check with
// a host built at that moment, and reads two results: the reply text and the record left in
// pending_. The two belong together, because a check that offers nothing or fails must also clear
// what an earlier check left there. Several tests therefore make a good offer first and then spoil
// it. The last test skips the check and drives Updater directly, so that it can set a small body
// bound.
class AppUpdateCheckTest : public AppUpdateFixture {
 protected:
  // Unset for the whole test, so a channel in the caller's environment cannot change which
  // manifest is asked for.
  ScopedEnvVar channel_{kUpdateChannelVariable, nullptr};
};

TEST_F(AppUpdateCheckTest, SignedReleaseIsOfferedAndPending) {
  publish({});
  EXPECT_EQ(check_reply(),
            R"({"configured":true,"channel":"stable","currentVersion":"1.0.1","availableVersion":"1.0.2",)"
            R"("notes":"Faster uploads.","publishedAt":"2025-01-15 9:30:00.0 +00:00:00"})");
  auto pending = pending_update();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "1.0.2");
  EXPECT_EQ(pending->download_url, server_.url("/packages/corvanta-desktop-1.0.2"));
  auto requests = server_.requests();
  // The check reads the manifest and nothing else; the package stays unfetched until an install.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/updates/stable.json");
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
}

TEST_F(AppUpdateCheckTest, ReleaseWithoutNotesOrDate) {
  // With nullopt, publish leaves both keys out of the manifest, while the status still carries
  // them as null.
  publish({.notes = std::nullopt, .published_at = std::nullopt});
  EXPECT_EQ(check_reply(),
            R"({"configured":true,"channel":"stable","currentVersion":"1.0.1","availableVersion":"1.0.2",)"
            R"("notes":null,"publishedAt":null})");
}

TEST_F(AppUpdateCheckTest, ChannelValuesAndTheManifestEachAsksFor) {
  struct Case {
    const char* value;
    std::string channel;
    std::string path;
  };
  // Only the exact lower-case names select a channel. A leading space, capitals, an empty value
  // and an unset variable all end at stable.
  const std::vector<Case> cases = {{"beta", "beta", "/updates/beta.json"},
                                   {"canary", "canary", "/updates/canary.json"},
                                   {" beta", "stable", "/updates/stable.json"},
                                   {"BETA", "stable", "/updates/stable.json"},
                                   {"", "stable", "/updates/stable.json"},
                                   {nullptr, "stable", "/updates/stable.json"}};
  for (const Case& c : cases) {
    ScopedEnvVar channel(kUpdateChannelVariable, c.value);
    publish({}, c.path);
    // The server's request log grows over the whole loop, so the count is taken afresh before each
    // check.
    const std::size_t before = server_.requests().size();
    auto status = check_for_app_update(host(), pending_);
    ASSERT_TRUE(status) << (c.value ? c.value : "unset");
    EXPECT_EQ(status->channel, c.channel);
    ASSERT_EQ(server_.requests().size(), before + 1);
    // Manifests from earlier passes are still routed, so a good status alone would not show which
    // file was read; the path of the last request does.
    EXPECT_EQ(server_.requests().back().path, c.path) << (c.value ? c.value : "unset");
  }
}

TEST_F(AppUpdateCheckTest, ConfiguredEndpointsThatFailEveryCheck) {
  publish({});
  // Cuts off the 8 characters of the scheme and keeps host and port, from which the bad endpoints
  // are built.
  const std::string host_port = server_.url("").substr(std::string("https://").size());
  for (const std::string& endpoint :
       {"http://" + host_port + "/updates/stable.json", "https://user@" + host_port + "/updates/stable.json",
        "https://" + host_port + "/updates/stable.json?channel=stable", "https://" + host_port + "/updates/latest.json"}) {
    // host() reads endpoint_ on each call, so the next check_reply already uses this value.
    endpoint_ = endpoint;
    EXPECT_EQ(check_reply(), "update_failed") << endpoint;
  }
  // A valid manifest was being served all along, yet no request arrived: these endpoints are
  // turned down before anything is sent.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AppUpdateCheckTest, NothingOfferedClearsThePendingUpdate) {
  // "204" stands for an empty answer; the other two are versions. 1.0.1 equals the installed
  // version and 1.0.1-rc.1 sorts before it, so neither is an update.
  for (std::string nothing : {"204", "1.0.1", "1.0.1-rc.1"}) {
    publish({});
    ASSERT_TRUE(check_for_app_update(host(), pending_));
    // Without a pending record at this point, the final EXPECT_FALSE would pass even if nothing
    // were ever cleared.
    ASSERT_TRUE(pending_update());
    if (nothing == "204") {
      route("/updates/stable.json", TestReply{204, {}, ""});
    } else {
      publish({.version = nothing});
    }
    EXPECT_EQ(check_reply(),
              R"({"configured":true,"channel":"stable","currentVersion":"1.0.1","availableVersion":null,)"
              R"("notes":null,"publishedAt":null})")
        << nothing;
    EXPECT_FALSE(pending_update()) << nothing;
  }
}

TEST_F(AppUpdateCheckTest, OffersThatAreDroppedAsFailures) {
  // A second, valid key pair that the host's configuration does not name.
  auto stranger = testing::make_minisign_keys(dir_.path(), "stranger");
  struct Case {
    std::string what;
    Release release;
  };
  // The signature cases differ in one point each: none at all, the right text under the wrong key,
  // a trusted comment that says 1.0.3 for a 1.0.2 release, and a trusted comment with no version
  // field. All are rejected during the check, before any package is fetched.
  const std::vector<Case> cases = {
      {"http package URL", {.package_url = "http://127.0.0.1:1/packages/corvanta-desktop-1.0.2"}},
      {"package URL with a user name", {.package_url = "https://user@127.0.0.1:1/packages/corvanta-desktop-1.0.2"}},
      {"missing signature", {.signature = ""}},
      {"signature by another key", {.signature = sign("new program bytes", "1.0.2", &stranger)}},
      {"signature for another version", {.signature = sign("new program bytes", "1.0.3")}},
      {"signature without a version", {.signature = testing::minisign_sign(keys_, dir_.path(), "new program bytes",
                                                                           "timestamp:1\tfile:corvanta-desktop")}},
  };
  for (const Case& c : cases) {
    publish({});
    ASSERT_TRUE(check_for_app_update(host(), pending_));
    publish(c.release);
    EXPECT_EQ(check_reply(), "update_failed") << c.what;
    EXPECT_FALSE(pending_update()) << c.what;
  }
}

TEST_F(AppUpdateCheckTest, AnswersThatAreNoValidRelease) {
  // Here the service's answer itself is unusable, which gives service_unavailable; a readable
  // release that breaks a rule gives update_failed, as in the test above.
  const std::vector<std::pair<std::string, TestReply>> cases = {
      {"not JSON", {200, {}, "<html>"}},
      {"no packages", {200, {}, R"({"version":"1.0.2"})"}},
      {"no package for this system",
       {200, {}, R"({"version":"1.0.2","packages":[{"os":"windows","arch":"x86_64","url":"https://a/b","signature":"x"}]})"}},
      {"not a semantic version", {200, {}, R"({"version":"1.2","packages":[]})"}},
      {"a date that is not RFC 3339", {200, {}, R"({"version":"1.0.2","published_at":"yesterday","packages":[]})"}},
      {"a server error", {500, {}, "{}"}},
  };
  for (const auto& [what, reply] : cases) {
    route("/updates/stable.json", reply);
    EXPECT_EQ(check_reply(), "service_unavailable") << what;
  }
}

TEST_F(AppUpdateCheckTest, RedirectsFollowedOnlyToHttpsAndFewerThanTen) {
  publish({}, "/updates/real.json");
  // Links hops redirects from the stable manifest to last_target. With hops = 3 the path is
  // stable.json, /hop/1, /hop/2, last_target, answered with 302, 307 and 302 in turn, so both
  // status codes are followed.
  auto chain = [&](int hops, const std::string& last_target) {
    for (int i = 0; i < hops; ++i) {
      const std::string from = i == 0 ? "/updates/stable.json" : "/hop/" + std::to_string(i);
      const std::string to = i + 1 == hops ? last_target : server_.url("/hop/" + std::to_string(i + 1));
      route(from, TestReply{i % 2 == 0 ? 302 : 307, {{"Location", to}}, ""});
    }
  };
  chain(1, server_.url("/updates/real.json"));
  EXPECT_EQ(pending_update(), std::nullopt);
  EXPECT_NE(check_reply(), "network_error");
  EXPECT_TRUE(pending_update());

  chain(9, server_.url("/updates/real.json"));  // ten URLs in all: the last redirect is the ninth
  EXPECT_TRUE(check_for_app_update(host(), pending_));
  EXPECT_TRUE(pending_update());

  // One redirect more would need an eleventh URL. The check fails, and the record from the
  // nine-redirect check is dropped with it.
  chain(10, server_.url("/updates/real.json"));
  EXPECT_EQ(check_reply(), "network_error");
  EXPECT_FALSE(pending_update());

  const std::string host_port = server_.url("").substr(std::string("https://").size());
  // The port and path are those of the redirect that worked above; only the scheme or the user
  // part differs.
  for (const std::string& target : {"http://" + host_port + "/updates/real.json",
                                    "https://user:pw@" + host_port + "/updates/real.json"}) {
    chain(1, target);
    EXPECT_EQ(check_reply(), "network_error") << target;
  }
}

TEST_F(AppUpdateCheckTest, PackageBodyIsBoundedWhileItIsRead) {
  // Built by hand to pass a bound of 64 * 1024 = 65536 bytes, the number that the error message
  // below repeats.
  UpdaterSettings settings{server_.url("/updates/stable.json"), keys_.pubkey_base64, true, "1.0.1",
                           server_.ca_file(), 64 * 1024};
  auto updater = Updater::build(settings);
  ASSERT_TRUE(updater);
  UpdateRecord record{"1.0.2", {}, {}, server_.url("/endless"), sign("x", "1.0.2")};
  // 8 MiB of body is 128 times the bound.
  route("/endless", TestReply{200, {}, "", false, 8 * 1024 * 1024});
  auto endless = updater->download(record);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind, UpdaterErrorKind::kOther);
  EXPECT_EQ(endless.error().message, "the update service sent a body larger than 65536 bytes");

  // The body is just the five bytes of "short", but the length given with it is 65537, one above
  // the bound, and that is enough to fail the download.
  route("/endless", TestReply{200, {}, "short", true, 0, 64 * 1024 + 1});
  auto declared = updater->download(record);
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().kind, UpdaterErrorKind::kOther);

  route("/endless", TestReply{404, {}, "gone"});
  auto missing = updater->download(record);
  ASSERT_FALSE(missing);
  // A package that is not there counts as a network error, unlike a manifest answered with an
  // error status.
  EXPECT_EQ(update_error_code(missing.error()), AppUpdateErrorCode::kNetworkError);
}

}  // namespace
}  // namespace corvanta::app_updates
