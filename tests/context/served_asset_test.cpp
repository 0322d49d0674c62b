/*
 * Checks what the desktop window is given: the embedded web assets with their content security
 * policy, and the application record with its icon. The asset tests recompute values from the
 * served bytes and look for them in the policy, so page, scripts and policy cannot drift apart
 * unnoticed. The policy travels with the page and not with the scripts, and it differs per load
 * through the nonce and per call through the media origin. The record tests build the context on
 * its own thread and read back a selection of its fields.
 */
#include "context/served_asset.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "context/app_context.h"
#include "context/content_security_policy.h"
#include "context/embedded_assets.h"

namespace corvanta::context {
namespace {

// Builds a policy source in the form 'sha256-...'. For the 32 digest bytes the buffer has 4 * 11 +
// 1 = 45 characters: 44 of base64 and the terminating NUL that EVP_EncodeBlock also writes. It
// returns 44, so the resize drops the NUL.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string base64(4 * ((sizeof digest + 2) / 3) + 1, '\0');
  base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                                         sizeof digest)));
  return "'sha256-" + base64 + "'";
}

// The outer value tells whether serving worked, the inner one whether the path exists. The checks
// do not stop the test before both are dereferenced, so pass a path that is known to be embedded.
ServedAsset serve(std::string_view path) {
  auto served = serve_embedded_asset(path);
  EXPECT_TRUE(served.has_value());
  EXPECT_TRUE(served->has_value()) << path;
  return std::move(**served);
}

// One digest per served script file, each over the bytes the page receives.
TEST(ServedAssetTest, ThePagePolicyHoldsTheDigestOfEveryServedScript) {
  std::vector<std::string> digests;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (!asset.path.ends_with(".js")) continue;
    const ServedAsset script = serve(asset.path);
    EXPECT_EQ(script.body.size(), asset.served_size);
    EXPECT_LT(asset.brotli.size(), asset.served_size) << "stored as brotli";
    digests.push_back(sha256_source(script.body));
  }
  // Guards against an empty pass: with no scripts found, the comparison below would accept a
  // policy without digests.
  ASSERT_GE(digests.size(), 2u);
  const ServedAsset page = serve("/index.html");
  ASSERT_TRUE(page.content_security_policy);
  const std::string& policy = *page.content_security_policy;
  // Cuts the directive from its name up to the next semicolon. Comparing it whole also catches an
  // extra source or digests in another order than the asset list.
  const std::string scripts = policy.substr(policy.find("script-src"), policy.find(';', policy.find("script-src")) -
                                                                          policy.find("script-src"));
  std::string expected = "script-src 'self'";
  for (const std::string& digest : digests) expected += " " + digest;
  EXPECT_EQ(scripts, expected);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
}

TEST(ServedAssetTest, EveryLoadHasItsOwnNonceInThePageAndThePolicy) {
  constexpr std::string_view kOpening = "<style nonce=\"";
  std::set<std::string> nonces;
  for (int load = 0; load < 3; ++load) {
    const ServedAsset page = serve("/index.html");
    const std::size_t at = page.body.find(kOpening);
    ASSERT_NE(at, std::string::npos);
    const std::string nonce = page.body.substr(at + kOpening.size(), page.body.find('"', at + kOpening.size()) -
                                                                          (at + kOpening.size()));
    // The nonce uses the URL-safe base64 alphabet without padding, so it needs no escaping in the
    // attribute or the policy.
    EXPECT_EQ(nonce.size(), 22u);
    EXPECT_EQ(nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(page.body.find(kStyleNoncePlaceholder), std::string::npos);
    // The browser accepts the style element by this match, so the policy must carry the nonce of
    // the same load.
    EXPECT_NE(page.content_security_policy->find("style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'"),
              std::string::npos);
    nonces.insert(nonce);
  }
  EXPECT_EQ(nonces.size(), 3u);
}

// The window's media origin joins media-src only; the policy's own text stays.
TEST(ServedAssetTest, ThePagePolicyAdmitsMediaFromTheGivenOriginOnly) {
  // Takes everything from media-src to the end, so the comparisons also require it to be the last
  // directive.
  const auto media = [](const std::string& policy) { return policy.substr(policy.find("media-src")); };
  auto page = serve_embedded_asset("/index.html", "http://127.0.0.1:40123");
  ASSERT_TRUE(page.has_value() && page->has_value());
  EXPECT_EQ(media(*(*page)->content_security_policy),
            "media-src 'self' asset: http://asset.localhost http://127.0.0.1:40123");
  EXPECT_EQ(media(*serve("/index.html").content_security_policy), "media-src 'self' asset: http://asset.localhost");
  const std::string& policy = *(*page)->content_security_policy;
  // Equal first and last positions mean that the origin occurs exactly once in the policy.
  EXPECT_EQ(policy.find("127.0.0.1"), policy.rfind("127.0.0.1")) << "the origin went into another directive";
}

// An unknown path is an empty result and not an error. Paths match with their leading slash, so
// "index.html" is unknown while "/index.html" is served.
TEST(ServedAssetTest, AnUnknownPathHasNoAssetAndScriptsGetNoPolicy) {
  auto missing = serve_embedded_asset("/assets/missing.js");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto relative = serve_embedded_asset("index.html");
  ASSERT_TRUE(relative.has_value());
  EXPECT_FALSE(relative->has_value());
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path.ends_with(".js")) {
      EXPECT_FALSE(serve(asset.path).content_security_policy);
    }
  }
}

TEST(AppContextTest, TheRecordAndItsIconAreBuiltOnTheLargeStackThread) {
  auto context = run_app_context_thread(embedded_asset_set());
  ASSERT_TRUE(context.has_value()) << context.error();
  const AppContext& record = **context;
  EXPECT_EQ(record.identifier, "app.corvanta.desktop");
  EXPECT_EQ(record.package.version, "1.0.1");
  EXPECT_EQ(record.window.label, "main");
  EXPECT_EQ(record.window.width, 1440);
  EXPECT_EQ(record.window.min_height, 620);
  EXPECT_FALSE(record.window.visible);
  EXPECT_FALSE(record.window.decorations);
  EXPECT_EQ(record.security.content_security_policy, kContentSecurityPolicy);
  // Compares the update address from its last slash on, which leaves the host and folders free to
  // change.
  EXPECT_EQ(record.plugins.at("updater").at("endpoints").at(0).get<std::string>().substr(
                record.plugins.at("updater").at("endpoints").at(0).get<std::string>().rfind('/')),
            "/stable.json");
  ASSERT_NE(record.default_window_icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(record.default_window_icon.get()), 256);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(record.default_window_icon.get()));
}

TEST(AppContextTest, AnIconThatDoesNotDecodeIsAnError) {
  const unsigned char not_png[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decode_window_icon(not_png).has_value());
}

}  // namespace
}  // namespace corvanta::context
