/*
 * Checks that a lock is refused for good once a holder has left by an exception, and that a guard
 * can release early.
 */
#include "native_receiver/state/poisonable_mutex.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace corvanta::native_receiver::state {
namespace {

TEST(PoisonableTest, AHolderThatThrowsPoisonsTheLock) {
  Poisonable<int> counter;
  {
    auto guard = counter.lock();
    ASSERT_TRUE(guard);
    **guard = 1;
  }
  EXPECT_FALSE(counter.is_poisoned());
  try {
    auto guard = counter.lock();
    **guard = 2;
    // Unwinding destroys the guard while the exception is in flight, which poisons the lock; the
    // normal scope exit above does not.
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(counter.is_poisoned());
  EXPECT_FALSE(counter.lock().has_value());
}

TEST(PoisonableTest, EarlyUnlockLetsOthersIn) {
  Poisonable<int> counter;
  auto guard = counter.lock();
  guard->unlock();
  EXPECT_TRUE(counter.lock().has_value());
}

}  // namespace
}  // namespace corvanta::native_receiver::state
