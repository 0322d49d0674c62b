/*
 * Checks that a device token is "cvt_" followed by 32 random bytes in unpadded base64url, and that
 * its hash is a fixed hexadecimal digest. Scripted random bytes, installed through a ScopedEnv,
 * make the encoding predictable.
 */
#include "native_receiver/state/device_token.h"

#include <numeric>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/pairing/scripted_random_env.h"
#include "native_receiver/state/device_constants.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

// Counts upwards from the first byte. 0xE0 is the highest start that does not wrap, as it ends at
// 0xFF.
std::vector<std::uint8_t> bytes_from(std::uint8_t first) {
  std::vector<std::uint8_t> bytes(32);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(DeviceTokenTest, PrefixAndUnpaddedBase64urlOfThirtyTwoRandomBytes) {
  auto token = state::generate_device_token();
  ASSERT_OK(token);
  EXPECT_EQ(token->size(), kDeviceTokenLength);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, plus 4 for the prefix.
  EXPECT_EQ(token->size(), 47u);
  EXPECT_THAT(*token, ::testing::MatchesRegex("cvt_[-_A-Za-z0-9]{43}"));
  EXPECT_THAT(state::generate_device_token(), IsOkAndHolds(::testing::Ne(*token)));
}

TEST(DeviceTokenTest, EncodesTheDrawnBytesWithTheUrlAlphabet) {
  pairing::ScriptedRandomEnv random;
  // The blocks are used in the order they are added, one for each token.
  random.add_bytes(bytes_from(0x00));
  random.add_bytes(bytes_from(0xE0));  // ends in bytes that spell "-" and "_"
  platform::ScopedEnv scope(random);
  EXPECT_THAT(state::generate_device_token(),
              IsOkAndHolds("cvt_AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"));
  EXPECT_THAT(state::generate_device_token(),
              IsOkAndHolds("cvt_4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8"));
}

TEST(DeviceTokenTest, FailingRandomSource) {
  // No bytes are scripted, so the draw fails and must be reported instead of yielding a token.
  pairing::ScriptedRandomEnv random;
  platform::ScopedEnv scope(random);
  EXPECT_THAT(state::generate_device_token(), IsErrorWith("system secure random source is unavailable"));
}

TEST(DeviceTokenTest, HashIsTheSha256OfTheWholeToken) {
  EXPECT_EQ(state::hash_device_token("cvt_AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"),
            "ca37a95d56bb11cd33013e4e8d1ca27cdf78bba25c0e255ef615c697f55ec70e");
}

}  // namespace
}  // namespace corvanta::native_receiver::state
