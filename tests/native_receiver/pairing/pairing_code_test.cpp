/*
 * Checks how 32-bit random draws become six-digit codes: which draws are thrown away, how the rest
 * are reduced, and what happens when the source runs dry.
 */
#include "native_receiver/pairing/pairing_code.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripted_random_env.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::pairing {
namespace {

TEST(PairingCodeTest, SixDigitsWithLeadingZeros) {
  // No scripted source is installed here, so only the shape of the code can be checked.
  auto code = generate_pairing_code("");
  ASSERT_OK(code);
  EXPECT_THAT(*code, ::testing::MatchesRegex("[0-9]{6}"));
}

// 4'294'000'000 is the largest multiple of a million within 32 bits. Draws from there up are
// skipped, since reducing them would favour low codes; 4'293'999'999 is the last accepted one and
// gives 999999.
TEST(PairingCodeTest, DrawsAboveTheLastWholeMillionAreDiscarded) {
  ScriptedRandomEnv random;
  random.add_u32(4'294'967'295);
  random.add_u32(4'294'000'000);
  random.add_u32(4'293'999'999);
  random.add_u32(1'000'000);
  random.add_u32(1'000'042);
  platform::ScopedEnv scope(random);
  EXPECT_THAT(generate_pairing_code(""), IsOkAndHolds("999999"));
  EXPECT_THAT(generate_pairing_code(""), IsOkAndHolds("000000"));
  EXPECT_THAT(generate_pairing_code(""), IsOkAndHolds("000042"));
}

TEST(PairingCodeTest, ADrawOfTheCurrentCodeIsRepeated) {
  ScriptedRandomEnv random;
  random.add_u32(123'456);
  // Also reduces to 123456, so the comparison is made on the finished code, not on the raw draw.
  random.add_u32(7'123'456);
  random.add_u32(654'321);
  platform::ScopedEnv scope(random);
  EXPECT_THAT(generate_pairing_code("123456"), IsOkAndHolds("654321"));
}

TEST(PairingCodeTest, FailingRandomSourceAlsoAfterDiscardedDraws) {
  ScriptedRandomEnv random;
  random.add_u32(4'294'500'000);
  // Yields 000005, the current code, so a third draw is needed and finds the queue empty.
  random.add_u32(5);
  platform::ScopedEnv scope(random);
  EXPECT_THAT(generate_pairing_code("000005"),
              IsErrorWith("system secure random source is unavailable"));
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
