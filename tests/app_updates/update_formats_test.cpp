// The texts the updater reads and writes without a network: release dates, the
// semantic-version order, channels and channel endpoints, minisign files.
#include <gtest/gtest.h>

#include "app_updates/minisign.h"
#include "app_updates/release_date.h"
#include "app_updates/semantic_version.h"
#include "app_updates/update_channel.h"
#include "app_updates/update_urls.h"
#include "app_updates/update_test_server.h"
#include "support/temp_dir.h"

namespace corvanta::app_updates {
namespace {

// Checks the parsers and formatters as plain functions, mostly through tables of accepted and
// refused texts. The same rules decide the outcome of a check: the date text appears in the
// status, the version order says whether a release is newer, the channel picks the manifest, and
// the signature ties a package to its version. The refused lists matter as much as the accepted
// ones, because a parser that became more lenient would let through what a check must drop.
TEST(ReleaseDateTest, PublishedAtFormsAndTheirTexts) {
  // The output keeps the written offset instead of converting to UTC, and the hour loses its
  // leading zero. Fractions lose trailing zeros but keep one digit, so .120 becomes .12 and .000
  // becomes .0; digits after the ninth are cut, not rounded.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-01-15T09:30:00Z", "2025-01-15 9:30:00.0 +00:00:00"},
      {"2025-01-15T09:30:00.000Z", "2025-01-15 9:30:00.0 +00:00:00"},
      {"2025-01-15T00:00:05.120+02:00", "2025-01-15 0:00:05.12 +02:00:00"},
      {"2025-01-15t23:59:59.000000001z", "2025-01-15 23:59:59.000000001 +00:00:00"},
      {"2025-01-15 09:30:00.5-05:30", "2025-01-15 9:30:00.5 -05:30:00"},
      {"2024-02-29T12:00:00.1234567891+00:00", "2024-02-29 12:00:00.123456789 +00:00:00"},
  };
  for (const auto& [text, shown] : cases) {
    auto date = parse_release_date(text);
    ASSERT_TRUE(date) << text;
    EXPECT_EQ(format_release_date(*date), shown) << text;
  }
  // In turn: no time, no offset, 29 February in a year that is not a leap year, hour 24, a point
  // without digits, an offset without a colon, and another order of fields.
  for (std::string_view bad : {"2025-01-15", "2025-01-15T09:30:00", "2025-02-29T09:30:00Z", "2025-01-15T24:00:00Z",
                               "2025-01-15T09:30:00.Z", "2025-01-15T09:30:00+0200", "15.01.2025 09:30"}) {
    EXPECT_FALSE(parse_release_date(bad)) << bad;
  }
}

TEST(SemanticVersionTest, PrecedenceOrder) {
  // Neighbours differ by one rule each: alpha comes before alpha.1 because it has fewer fields, a
  // number sorts before a word, beta.2 comes before beta.11 because numbers are not compared as
  // text, and a pre-release comes before its release.
  const std::vector<std::string> ascending = {"1.0.0",       "1.0.1-alpha",   "1.0.1-alpha.1", "1.0.1-alpha.beta",
                                              "1.0.1-beta.2", "1.0.1-beta.11", "1.0.1-rc.1",    "1.0.1",
                                              "1.0.2",       "1.1.0",         "10.0.0"};
  // Compares each neighbouring pair, ten for these eleven versions. Writing i + 1 < size() avoids
  // subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_semantic_version(ascending[i]);
    auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i];
    EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less) << ascending[i];
  }
  // Build metadata has no part in the order, so 1.0.1+build.7 is not newer than 1.0.1.
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.1+build.7"), *parse_semantic_version("1.0.1")),
            std::strong_ordering::equal);
  for (std::string_view bad : {"1.0", "1.0.01", "v1.0.2", "1.0.2-", "1.0.2-01", "1.0.2+", " 1.0.2"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(UpdateChannelTest, ExactValuesOnly) {
  // Anything that is not exactly a known name falls back to the stable file instead of failing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"beta", "beta.json"}, {"canary", "canary.json"}, {" beta", "stable.json"},
      {"BETA", "stable.json"}, {"", "stable.json"},     {"stable", "stable.json"}};
  for (const auto& [value, file] : cases) {
    EXPECT_EQ(update_manifest_file_name(update_channel_from_text(value)), file) << value;
  }
}

TEST(ChannelUpdateEndpointTest, ResolvesBesideTheStableManifestAndRefusesTheRest) {
  // Only the last part of the path changes; host, port and folder stay as configured.
  EXPECT_EQ(channel_update_endpoint("https://updates.example.test/updates/stable.json", UpdateChannel::kCanary),
            "https://updates.example.test/updates/canary.json");
  EXPECT_EQ(channel_update_endpoint("https://127.0.0.1:8443/a/stable.json", UpdateChannel::kStable),
            "https://127.0.0.1:8443/a/stable.json");
  // The configured endpoint must name stable.json whatever the channel: beta.json is refused here
  // although beta is the channel asked for. A trailing slash is refused too, since the path then
  // no longer ends in the file name.
  for (std::string_view bad :
       {"http://updates.example.test/updates/stable.json", "https://user@updates.example.test/updates/stable.json",
        "https://:secret@updates.example.test/updates/stable.json",
        "https://updates.example.test/updates/stable.json?x=1", "https://updates.example.test/updates/stable.json#top",
        "https://updates.example.test/updates/beta.json", "https://updates.example.test/updates/stable.json/",
        "/updates/stable.json", "not a url"}) {
    EXPECT_EQ(channel_update_endpoint(bad, UpdateChannel::kBeta), std::unexpected(std::string("update_failed")))
        << bad;
  }
}

TEST(MinisignTest, ReadsTheToolsFilesAndChecksKeyCommentAndBytes) {
  testing::TempDir dir;
  auto keys = testing::make_minisign_keys(dir.path(), "a");
  auto other = testing::make_minisign_keys(dir.path(), "b");
  auto key = decode_minisign_public_key(keys.pubkey_base64);
  auto other_key = decode_minisign_public_key(other.pubkey_base64);
  ASSERT_TRUE(key && other_key);
  // 152 characters are 38 groups of four, or 112 to 114 bytes. That is the whole key file with its
  // comment line, not the key alone.
  EXPECT_EQ(keys.pubkey_base64.size(), 152u);
  const std::string bytes = "package";
  const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Both signature forms have to pass: the legacy one signs the bytes themselves, the other signs
  // a hash of them.
  for (bool legacy : {false, true}) {
    auto signature = decode_minisign_signature(
        testing::minisign_sign(keys, dir.path(), bytes, "timestamp:1\tversion:1.0.2\tfile:x", legacy));
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_TRUE(verify_signed_version(*signature, *key, "1.0.2"));
    EXPECT_FALSE(verify_signed_version(*signature, *key, "1.0.3"));
    // The version has to match in full; 1.0 is only the beginning of the signed 1.0.2.
    EXPECT_FALSE(verify_signed_version(*signature, *key, "1.0"));
    EXPECT_FALSE(verify_signed_version(*signature, *other_key, "1.0.2"));
    EXPECT_TRUE(verify_signed_file(*signature, *key, file));
    std::string flipped = bytes;
    // Flips the lowest bit of the fourth byte, which turns the k of "package" into a j.
    flipped[3] ^= 1;
    EXPECT_FALSE(verify_signed_file(*signature, *key,
                                    {reinterpret_cast<const std::uint8_t*>(flipped.data()), flipped.size()}));
    // A trusted comment changed after signing no longer verifies.
    auto forged = *signature;
    forged.trusted_comment = "timestamp:1\tversion:9.9.9";
    // The comment now does say 9.9.9, so only the signature over the comment can cause this
    // refusal.
    EXPECT_FALSE(verify_signed_version(forged, *key, "9.9.9"));
  }
  EXPECT_FALSE(decode_minisign_signature(""));
  // The base64 and the comment line are well formed, but RWQ= decodes to two bytes, too few for a
  // key.
  EXPECT_FALSE(decode_minisign_public_key(testing::base64_text("untrusted comment: x\nRWQ=\n")));
}

}  // namespace
}  // namespace corvanta::app_updates
