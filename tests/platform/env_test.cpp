/*
 * Exercises the replaceable layer over system calls. Small wrappers around the real environment
 * inject faults, and a scope object makes one of them current until it ends, so that write_all and
 * env() use it. The last test runs the real rename that refuses to overwrite.
 */
#include "platform/env.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::platform {
namespace {

// Accepts at most `chunk` bytes per write, and reports EINTR once.
class ShortWriteEnv : public EnvWrapper {
 public:
  ShortWriteEnv() : EnvWrapper(posix_env()) {}
  std::expected<std::size_t, IoError> write(int fd, std::span<const std::byte> data) override {
    // The first call fails before any byte is written, so the caller has to repeat it with the
    // same data.
    if (!interrupted_) {
      interrupted_ = true;
      return std::unexpected(io_error_from_errno(EINTR));
    }
    // Three bytes at most: the 11 bytes of "hello world" need writes of 3, 3, 3 and 2 after the
    // interrupted call.
    return target().write(fd, data.first(std::min<std::size_t>(data.size(), 3)));
  }

 private:
  bool interrupted_ = false;
};

// Reports success but takes no bytes. A loop that merely repeated short writes would never end on
// this, hence the error kind of its own.
class ZeroWriteEnv : public EnvWrapper {
 public:
  ZeroWriteEnv() : EnvWrapper(posix_env()) {}
  std::expected<std::size_t, IoError> write(int, std::span<const std::byte>) override { return 0; }
};

TEST(EnvTest, WriteAllRepeatsShortAndInterruptedWrites) {
  testing::TempDir dir;
  UniqueFd fd(::open((dir / "f").c_str(), O_CREAT | O_WRONLY, 0600));
  ShortWriteEnv faulty;
  ScopedEnv scope(faulty);
  std::string text = "hello world";
  ASSERT_OK(write_all(fd.get(), std::as_bytes(std::span(text))));
  EXPECT_EQ(testing::read_file(dir / "f"), text);
}

TEST(EnvTest, WriteThatAcceptsNothingIsWriteZero) {
  testing::TempDir dir;
  UniqueFd fd(::open((dir / "f").c_str(), O_CREAT | O_WRONLY, 0600));
  ZeroWriteEnv faulty;
  ScopedEnv scope(faulty);
  std::string text = "x";
  auto result = write_all(fd.get(), std::as_bytes(std::span(text)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, IoErrorKind::WriteZero);
}

TEST(EnvTest, ScopesNestAndRestore) {
  ZeroWriteEnv a;
  ShortWriteEnv b;
  {
    ScopedEnv outer(a);
    {
      // Scopes must end in reverse order: leaving the inner one brings back `a`, and leaving the
      // outer one the real environment.
      ScopedEnv inner(b);
      EXPECT_EQ(&env(), &b);
    }
    EXPECT_EQ(&env(), &a);
  }
  EXPECT_EQ(&env(), &posix_env());
}

TEST(EnvTest, RenameNoReplaceRefusesAnExistingTarget) {
  testing::TempDir dir;
  testing::write_file(dir / "a", "new");
  testing::write_file(dir / "b", "old");
  auto result = env().rename_noreplace(dir / "a", dir / "b");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(testing::read_file(dir / "b"), "old");
  // The refused rename left its source in place, so the same file can still move to a free name.
  ASSERT_OK(env().rename_noreplace(dir / "a", dir / "c"));
  EXPECT_EQ(testing::read_file(dir / "c"), "new");
}

}  // namespace
}  // namespace corvanta::platform
