// Reading and checking a receiver's pairing status on the desktop, and the link
// built from the checked form.
#include "native_receiver/pairing/receiver_pairing_metadata.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/expected_matchers.h"

namespace corvanta::native_receiver::pairing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// 64 hex digits, the only length the check accepts.
const std::string kFingerprint(64, 'a');

// A complete status that passes, used as the base for variations. The last three members are not
// part of the checked form; pairing_url in particular is rebuilt and never taken from the
// receiver.
nlohmann::json status() {
  return nlohmann::json{{"protocol_version", 2},
                        {"receiver_name", "Study PC"},
                        {"desktop_name", "Desk"},
                        {"backup_space_name", "Photos"},
                        {"backup_space_id", "space-1"},
                        {"base_url", "https://192.168.1.20:8765"},
                        {"tls_public_key_sha256", kFingerprint},
                        {"pairing_code", "123456"},
                        {"pairing_code_expires_at", "2026-01-02T03:04:05Z"},
                        {"service", "corvanta-native-receiver"},
                        {"discovery_mode", "desktop"},
                        {"pairing_url", "corvanta://ignored"}};
}

// Runs both stages as one. Reading deals with JSON syntax, missing fields and types; validation
// then looks at the values. Either can fail, and both report a plain string, so callers need not
// know which stage refused.
std::expected<ReceiverPairingMetadata, std::string> check(const nlohmann::json& value) {
  auto response = read_receiver_pairing_response(value.dump());
  if (!response) return std::unexpected(response.error());
  return validate_receiver_pairing(std::move(*response));
}

TEST(ReceiverPairingMetadataTest, TheCheckedFormIsWrittenInItsOrderWithALinkOfItsOwn) {
  auto metadata = check(status());
  ASSERT_OK(metadata);
  // Compared as raw text because member order is part of the result; parsing it back into json
  // would hide the order. In the link, the colons and slashes of the URL and of the timestamp are
  // percent-encoded.
  EXPECT_EQ(write_receiver_pairing_metadata(*metadata).value(),
            R"({"protocol_version":2,"receiver_name":"Study PC","desktop_name":"Desk","backup_space_name":"Photos",)"
            R"("backup_space_id":"space-1","base_url":"https://192.168.1.20:8765","tls_public_key_sha256":")" +
                kFingerprint +
                R"(","pairing_code":"123456","pairing_code_expires_at":"2026-01-02T03:04:05Z","pairing_url":)"
                R"("corvanta://pair?v=2&base_url=https%3A%2F%2F192.168.1.20%3A8765&tls_public_key_sha256=)" +
                kFingerprint + R"(&code=123456&expires_at=2026-01-02T03%3A04%3A05Z"})");
  EXPECT_EQ(write_receiver_pairing_metadata(std::nullopt).value(), "null");
}

struct Case {
  std::string name;
  nlohmann::json patch;  // merged into status(); a null member removes the key
  std::string failure;   // empty: passes
};

// The fingerprint must be exactly 64 hex digits in either case. Versions 1 and 3 are refused with
// the general protocol message, while 256 fails with an error naming the number. A plain http
// address gets the protocol message too, but an https address with a public host gets its own.
TEST(ReceiverPairingMetadataTest, ReadingAndCheckingCases) {
  const std::string protocol(kReceiverPairingProtocol);
  const std::vector<Case> cases = {
      {"upper-case hex passes", {{"tls_public_key_sha256", std::string(64, 'F')}}, ""},
      {"63 hex digits", {{"tls_public_key_sha256", std::string(63, 'a')}}, protocol},
      {"65 hex digits", {{"tls_public_key_sha256", std::string(65, 'a')}}, protocol},
      {"a letter beyond f", {{"tls_public_key_sha256", std::string(63, 'a') + "g"}}, protocol},
      {"protocol 1", {{"protocol_version", 1}}, protocol},
      {"protocol 3", {{"protocol_version", 3}}, protocol},
      {"protocol 256", {{"protocol_version", 256}}, "256"},
      {"plain http", {{"base_url", "http://192.168.1.20:8765"}}, protocol},
      {"public host", {{"base_url", "https://example.com"}},
       "receiver URL must use localhost, a private LAN IP address, or a .local host"},
      {"no receiver_name", {{"receiver_name", nullptr}}, "missing field `receiver_name`"},
      {"receiver_name of the wrong type", {{"receiver_name", 7}}, "invalid type"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one patch cannot leak into the next.
    nlohmann::json value = status();
    value.merge_patch(c.patch);
    auto metadata = check(value);
    if (c.failure.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // a successful result.
      EXPECT_TRUE(metadata.has_value()) << c.name << ": " << metadata.error();
    } else {
      // Has to be an ASSERT, because reading error() from a result that holds a value is
      // undefined.
      ASSERT_FALSE(metadata.has_value()) << c.name;
      EXPECT_THAT(metadata.error(), HasSubstr(c.failure)) << c.name;
    }
  }
}

TEST(ReceiverPairingMetadataTest, ARepeatedKeyAndAShortArrayAreRefused) {
  // Parsing into a json object would silently keep one of the two values, so a repeated key has to
  // be caught while reading.
  EXPECT_THAT(read_receiver_pairing_response(R"({"receiver_name":"a","receiver_name":"b"})"),
              IsErrorWith(HasSubstr("duplicate field `receiver_name`")));
  // An array is accepted in place of an object, with the fields given by position, but it must
  // supply all nine.
  EXPECT_THAT(read_receiver_pairing_response(R"([2,"PC",null])"),
              IsErrorWith(HasSubstr("struct ReceiverPairingResponse with 9 elements")));
  EXPECT_THAT(read_receiver_pairing_response("\"text\""), IsErrorWith(HasSubstr("struct ReceiverPairingResponse")));
  // Anything but whitespace after the JSON value makes the whole response invalid.
  EXPECT_THAT(read_receiver_pairing_response(status().dump() + " x"), IsErrorWith(::testing::_));

  // The nine positions follow the order of the first nine members in status(): version, three
  // names, space id, URL, fingerprint, code and expiry.
  const nlohmann::json array = {2,    "PC", nullptr, nullptr, nullptr, "https://10.0.0.2:8765/", kFingerprint,
                                nullptr, nullptr};
  auto metadata = read_receiver_pairing_response(array.dump());
  ASSERT_OK(metadata);
  auto checked = validate_receiver_pairing(*metadata);
  ASSERT_OK(checked);
  // The desktop name was null, so the receiver name steps in.
  EXPECT_EQ(checked->desktop_name, "PC");
  // The trailing slash is gone from the URL, and the null code and expiry leave their parameters
  // out of the link altogether.
  EXPECT_EQ(checked->pairing_url,
            "corvanta://pair?v=2&base_url=https%3A%2F%2F10.0.0.2%3A8765&tls_public_key_sha256=" + kFingerprint);
}

TEST(ReceiverPairingMetadataTest, DesktopNameFallsBackAndCodesAreTrimmedOnlyInTheLink) {
  // Null, empty and blank names are all treated like a missing one.
  for (const nlohmann::json& name : {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("  \t")}) {
    nlohmann::json value = status();
    value["desktop_name"] = name;
    EXPECT_EQ(check(value)->desktop_name, "Study PC") << name.dump();
  }
  nlohmann::json value = status();
  value.erase("desktop_name");
  EXPECT_EQ(check(value)->desktop_name, "Study PC");
  // Trimming only decides whether the name is blank; one with real content keeps its surrounding
  // spaces.
  value["desktop_name"] = " Desk ";
  // All trailing slashes are removed, not just one, and the link uses the shortened URL as well.
  value["base_url"] = "https://192.168.1.20:8765///";
  // The field is passed on exactly as received, while the link carries the trimmed 654321.
  value["pairing_code"] = " 654321 ";
  auto kept = check(value);
  ASSERT_OK(kept);
  EXPECT_EQ(kept->desktop_name, " Desk ");
  EXPECT_EQ(kept->base_url, "https://192.168.1.20:8765");
  EXPECT_EQ(kept->pairing_code, " 654321 ");
  EXPECT_THAT(kept->pairing_url, HasSubstr("&code=654321&"));
  EXPECT_THAT(kept->pairing_url, StartsWith("corvanta://pair?v=2&base_url=https%3A%2F%2F192.168.1.20%3A8765&"));

  // Trims to nothing, so the link omits the code parameter, yet the field still holds the three
  // spaces.
  value["pairing_code"] = "   ";
  auto blank = check(value);
  ASSERT_OK(blank);
  EXPECT_EQ(blank->pairing_code, "   ");
  EXPECT_THAT(blank->pairing_url, ::testing::Not(HasSubstr("code=")));
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
