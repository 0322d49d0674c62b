/*
 * Pins the byte format behind the pairing digests. A JSON value is flattened into a tagged,
 * length-prefixed stream, and that stream is hashed together with a key and a context string.
 * Equal requests must give equal bytes whatever their key order or spacing, while values of
 * different kinds must not. Expected streams are built by hand with be64, so a change to the
 * format shows up here before it shows up as digests that no longer match.
 */
#include "native_receiver/pairing/pairing_digest.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/device_token.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::pairing {
namespace {

using namespace std::string_literals;
using nlohmann::json;

// A big-endian u64 length followed by nothing; callers append the field.
std::string be64(std::uint8_t low) { return std::string(7, '\0') + static_cast<char>(low); }

std::string canonical(const json& value) {
  std::string stream;
  digest_canonical_json(stream, value);
  return stream;
}

TEST(PairingDigestTest, LengthPrefixIsEightBytesBigEndian) {
  std::string stream;
  digest_length_prefixed(stream, "");
  digest_length_prefixed(stream, "abc");
  EXPECT_EQ(stream, be64(0) + be64(3) + "abc");

  // 258 bytes long, so the length fills two bytes with different values and a swapped byte order
  // would be noticed.
  std::string long_field(0x0102, 'x');
  stream.clear();
  digest_length_prefixed(stream, long_field);
  // The s suffix keeps the leading zero bytes; as a plain C string the literal would end at the
  // first one.
  EXPECT_EQ(stream.substr(0, 8), "\0\0\0\0\0\0\x01\x02"s);
  EXPECT_EQ(stream.size(), 8 + long_field.size());
}

// The expected bytes are a std::string because they contain zero bytes; the JSON text has none and
// can stay a plain pointer.
struct CanonicalCase {
  const char* json_text;
  std::string bytes;
};

class CanonicalJsonTest : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalJsonTest, TagsAndContent) {
  EXPECT_EQ(canonical(json::parse(GetParam().json_text)), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CanonicalJsonTest,
    ::testing::Values(
        CanonicalCase{"null", "n"}, CanonicalCase{"true", "b\x01"},
        CanonicalCase{"false", "b\x00"s}, CanonicalCase{"\"\"", "s" + be64(0)},
        CanonicalCase{"{}", "o" + be64(0)}, CanonicalCase{"[]", "a" + be64(0)},
        CanonicalCase{"1", "d" + be64(1) + "1"}, CanonicalCase{"-42", "d" + be64(3) + "-42"},
        CanonicalCase{"18446744073709551615", "d" + be64(20) + "18446744073709551615"},
        CanonicalCase{"1.0", "d" + be64(3) + "1.0"}, CanonicalCase{"1e0", "d" + be64(3) + "1.0"},
        CanonicalCase{"0.1", "d" + be64(3) + "0.1"},
        CanonicalCase{"\"h\\u00e9\"", "s" + be64(3) + "h\xC3\xA9"},
        CanonicalCase{R"(["x", [1]])",
                      "a" + be64(2) + "s" + be64(1) + "x" + "a" + be64(1) + "d" + be64(1) + "1"},
        // Keys in byte order, a prefix before its extensions, upper case before lower.
        CanonicalCase{R"({"b":null,"ab":true,"a":false,"B":null})",
                      "o" + be64(4) + be64(1) + "B" + "n" + be64(1) + "a" + "b\x00"s + be64(2) +
                          "ab" + "b\x01" + be64(1) + "b" + "n"}));

TEST(PairingDigestTest, ObjectStorageOrderPlaysNoPart) {
  // ordered_json keeps insertion order, so the two dumps differ as text before they are parsed.
  nlohmann::ordered_json forward = {{"zeta", 1}, {"alpha", 2}};
  nlohmann::ordered_json backward = {{"alpha", 2}, {"zeta", 1}};
  EXPECT_EQ(canonical(json::parse(forward.dump())), canonical(json::parse(backward.dump())));
  // Here the order differs in the nested object as well, along with the spacing.
  EXPECT_EQ(pairing_request_digest("k", json::parse(R"({"b":1,"a":{"y":2,"x":3}})")),
            pairing_request_digest("k", json::parse(R"({"a":{"x":3,"y":2}, "b":1})")));
}

// The integer is written as "1" and the double as "1.0", so they digest differently. The spellings
// 1.0 and 1e0 parse to one double and cannot be told apart.
TEST(PairingDigestTest, NumberKindChangesTheRequestDigest) {
  auto integer = json::parse(R"({"client_device_id":"phone","extra":1})");
  auto floating = json::parse(R"({"client_device_id":"phone","extra":1.0})");
  auto exponent = json::parse(R"({"client_device_id":"phone","extra":1e0})");
  EXPECT_NE(pairing_request_digest("k", integer), pairing_request_digest("k", floating));
  EXPECT_EQ(pairing_request_digest("k", floating), pairing_request_digest("k", exponent));
}

TEST(PairingDigestTest, DeeplyNestedRequestDoesNotExhaustTheStack) {
  // A walk that recursed once per level would need 200000 stack frames here. Each array adds one
  // tag byte and an eight-byte count, so the stream is 200000 * 9 = 1800000 bytes.
  constexpr int kDepth = 200000;
  std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto nested = json::parse(text);
  std::string stream = canonical(nested);
  EXPECT_EQ(stream.size(), static_cast<std::size_t>(kDepth) * 9);
  EXPECT_EQ(pairing_request_digest("k", nested).size(), 64u);
}

// Fixtures computed outside this code: SHA-256 over the label, the key and the
// context as length-prefixed fields, the payload, and the key again.
TEST(PairingDigestTest, MatchesIndependentFixtures) {
  // These values hold the format still: a change to the label, context, framing or number text
  // alters them, and digests made before the change would stop matching.
  EXPECT_EQ(pairing_code_digest("cvt_fixture-key", "123456"),
            "96ab585ef4c23d08d96b1dc9fee5bc795f71a6cca59d0391a5cbf30688e73d57");
  EXPECT_EQ(
      pairing_request_digest("cvt_fixture-key", json::parse(R"({"b":1,"a":[true,null,1.0]})")),
      "de6283d1a6e3168a0658a8757da691362cee05c5241d241a31314231579bc0c3");
}

TEST(PairingDigestTest, CodeAndRequestDigestsAreSeparatedByContext) {
  // The same payload bytes under the two contexts must not collide.
  std::string payload;
  // The code is hashed as a length-prefixed field, not as bare digits, so the payload is framed
  // the same way to reproduce pairing_code_digest.
  digest_length_prefixed(payload, "123456");
  EXPECT_EQ(keyed_pairing_digest("k", "pairing-code-v1", payload),
            pairing_code_digest("k", "123456"));
  EXPECT_NE(keyed_pairing_digest("k", "pairing-request-canonical-v01", payload),
            pairing_code_digest("k", "123456"));
}

TEST(PairingDigestTest, FreshKeyGivesAFreshCodeDigest) {
  auto first_key = state::generate_device_token();
  auto second_key = state::generate_device_token();
  ASSERT_OK(first_key);
  ASSERT_OK(second_key);
  // The digest has to be repeatable under one key, or a later attempt could not be compared with
  // it. Under another key the same six digits give an unrelated value. The result is SHA-256 as 64
  // lower-case hex digits.
  EXPECT_EQ(pairing_code_digest(*first_key, "123456"), pairing_code_digest(*first_key, "123456"));
  EXPECT_NE(pairing_code_digest(*first_key, "123456"), pairing_code_digest(*second_key, "123456"));
  EXPECT_THAT(pairing_code_digest(*first_key, "123456"), ::testing::MatchesRegex("[0-9a-f]{64}"));
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
