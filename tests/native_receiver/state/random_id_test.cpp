/*
 * Checks random ids, raw random bytes and secret tokens, in part by swapping the platform's random
 * source for one that counts and one that fails. The swap is tied to a ScopedEnv, so the
 * replacement source is built first and outlives it.
 */
#include "native_receiver/state/random_id.h"

#include <numeric>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::MatchesRegex;

// A source that yields 0, 1, 2, … so the byte order of the text is visible.
class CountingRandomEnv : public platform::EnvWrapper {
 public:
  CountingRandomEnv() : EnvWrapper(platform::posix_env()) {}
  std::expected<void, platform::IoError> secure_random(std::span<std::uint8_t> out) override {
    // The count restarts at 0 on each call, so a result does not depend on earlier calls in the
    // same test.
    std::iota(out.begin(), out.end(), std::uint8_t{0});
    return {};
  }
};

class FailingRandomEnv : public platform::EnvWrapper {
 public:
  FailingRandomEnv() : EnvWrapper(platform::posix_env()) {}
  std::expected<void, platform::IoError> secure_random(std::span<std::uint8_t>) override {
    return std::unexpected(platform::io_error_from_errno(ENOSYS));
  }
};

TEST(RandomIdTest, PrefixDashAndThirtyTwoLowerHexDigits) {
  auto id = new_random_id("audit");
  ASSERT_OK(id);
  // Five letters and the dash, then 16 bytes as 32 hex digits: 38.
  EXPECT_EQ(id->size(), 38u);
  EXPECT_THAT(*id, MatchesRegex("audit-[0-9a-f]{32}"));
  EXPECT_THAT(new_random_id("audit"), IsOkAndHolds(::testing::Ne(*id)));
}

TEST(RandomIdTest, SpellsTheBytesInOrder) {
  CountingRandomEnv counting;
  platform::ScopedEnv scope(counting);
  EXPECT_THAT(new_random_id("upload"), IsOkAndHolds("upload-000102030405060708090a0b0c0d0e0f"));
  EXPECT_THAT(secure_random_bytes(3), IsOkAndHolds(std::vector<std::uint8_t>{0, 1, 2}));
  // 32 bytes, unpadded base64url: safe in a URL path as it stands.
  EXPECT_THAT(new_secret_token(), IsOkAndHolds("AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3"));
}

TEST(RandomIdTest, FailingSourceHasNoFallback) {
  FailingRandomEnv failing;
  platform::ScopedEnv scope(failing);
  // The error has to reach the caller in all three functions, with no id or token made some other
  // way.
  EXPECT_THAT(new_random_id("cleanup"), IsErrorWith("system secure random source is unavailable"));
  EXPECT_THAT(secure_random_bytes(32), IsErrorWith("system secure random source is unavailable"));
  EXPECT_THAT(new_secret_token(), IsErrorWith("system secure random source is unavailable"));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
