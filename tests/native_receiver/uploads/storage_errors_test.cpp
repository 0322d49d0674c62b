/*
 * Checks how storage failures become API errors, from a system error and from plain error text. A
 * full disk gives 507 and an unwritable folder 503, each with a code and a fixed message, while
 * the rest stays a 500 with no code and keeps its cause. The two table tests cover errno values
 * and phrases, and the single tests cover errors without an errno and the exact messages. The
 * functions depend only on their arguments, so there is no fixture state.
 */
#include "native_receiver/uploads/storage_errors.h"

#include <cerrno>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::native_receiver::uploads {
namespace {

using platform::IoErrorKind;

// The full text for the context "unable to write chunk", which appears in brackets at the end. The
// cause is left out of it.
constexpr const char* kFull =
    "the computer backup space is full; free space and resume the preserved upload (unable to "
    "write chunk)";
constexpr const char* kNotWritable = "the backup folder is not writable (unable to write chunk)";

// The parts of an error a client can act on. An absent code means that the error must carry none,
// not that the code goes unchecked.
struct Expected {
  std::uint16_t status;
  std::optional<std::string_view> code;
};

constexpr Expected kFullOutcome{507, "insufficient_storage"};
constexpr Expected kNotWritableOutcome{503, "backup_storage_unavailable"};
constexpr Expected kOtherOutcome{500, std::nullopt};

// Leaves the message out, because the wording depends on the context and on the cause; the tests
// check it separately where it matters.
void expect_outcome(const api::ApiError& error, Expected expected) {
  EXPECT_EQ(error.status, expected.status);
  EXPECT_EQ(error.code, expected.code);
}

// The errno that is fed in and the outcome it must lead to. The message is worked out from the
// status in the test body.
struct ErrnoCase {
  int code;
  Expected outcome;
};

class StorageIoErrorTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(StorageIoErrorTest, ClassifiesSystemErrors) {
  auto error = classify_storage_io_error("unable to write chunk",
                                         platform::io_error_from_errno(GetParam().code));
  expect_outcome(error, GetParam().outcome);
  // A 500 is expected to read as context, colon and system message. The system message is taken
  // from the same errno conversion, so the test does not depend on the wording of the C library.
  // The two fixed texts replace it for 507 and 503.
  std::string expected_message =
      "unable to write chunk: " + platform::io_error_from_errno(GetParam().code).message;
  if (GetParam().outcome.status == 507) expected_message = kFull;
  if (GetParam().outcome.status == 503) expected_message = kNotWritable;
  EXPECT_EQ(error.message, expected_message);
}

// A drive that vanished or fails (ENOENT, ENODEV, ENXIO, EIO, ESTALE,
// ENOTCONN) is neither full nor refused by permissions: it is a fault.
INSTANTIATE_TEST_SUITE_P(
    Errnos, StorageIoErrorTest,
    ::testing::Values(ErrnoCase{ENOSPC, kFullOutcome}, ErrnoCase{EDQUOT, kFullOutcome},
                      ErrnoCase{EACCES, kNotWritableOutcome}, ErrnoCase{EPERM, kNotWritableOutcome},
                      ErrnoCase{EROFS, kNotWritableOutcome}, ErrnoCase{ENOENT, kOtherOutcome},
                      ErrnoCase{ENODEV, kOtherOutcome}, ErrnoCase{ENXIO, kOtherOutcome},
                      ErrnoCase{EIO, kOtherOutcome}, ErrnoCase{ESTALE, kOtherOutcome},
                      ErrnoCase{ENOTCONN, kOtherOutcome}, ErrnoCase{EFBIG, kOtherOutcome},
                      ErrnoCase{EISDIR, kOtherOutcome}));

TEST(StorageErrorsTest, KindsWithoutSystemCodeAndTextFallback) {
  // Our own errors carry a kind but no errno.
  expect_outcome(
      classify_storage_io_error("unable to open chunk file",
                                platform::io_error_custom(IoErrorKind::PermissionDenied, "denied")),
      kNotWritableOutcome);
  // The kind says nothing here, so the message decides. "NO Space here" contains "no space" once
  // case is ignored, which is enough to count as full.
  expect_outcome(
      classify_storage_io_error("unable to open chunk file",
                                platform::io_error_custom(IoErrorKind::Other, "NO Space here")),
      kFullOutcome);
  // A write that stored nothing may look like a full disk, but neither its kind nor its text says
  // so. It stays a 500 and keeps its cause in the message.
  auto zero = classify_storage_io_error(
      "unable to write chunk",
      platform::io_error_custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
  expect_outcome(zero, kOtherOutcome);
  EXPECT_EQ(zero.message, "unable to write chunk: failed to write whole buffer");
}

// A piece of error text, as a database or system call might word it, and the outcome its phrases
// must lead to.
struct TextCase {
  const char* text;
  Expected outcome;
};

class StorageErrorTextTest : public ::testing::TestWithParam<TextCase> {};

// The text alone is passed, with no errno or kind to help, so this covers the phrase matching by
// itself.
TEST_P(StorageErrorTextTest, ClassifiesByPhrase) {
  auto error = classify_storage_error_text("unable to save chunk checkpoint", GetParam().text);
  expect_outcome(error, GetParam().outcome);
}

// When a text has phrases of both sorts, full wins whichever comes first. Matching is literal
// apart from ASCII case, so two spaces in "no  space" break the phrase. "disk quota exceeded" is
// not a known phrase either, although the errno EDQUOT does count as full in the table above.
INSTANTIATE_TEST_SUITE_P(
    Phrases, StorageErrorTextTest,
    ::testing::Values(TextCase{"database or disk is full", kFullOutcome},
                      TextCase{"sqlite: DATABASE OR DISK IS FULL (13)", kFullOutcome},
                      TextCase{"No Space left on device (os error 28)", kFullOutcome},
                      TextCase{"nO sPaCe", kFullOutcome}, TextCase{"Disk Full", kFullOutcome},
                      TextCase{"attempt to write a readonly database", kNotWritableOutcome},
                      TextCase{"Read-only file system (os error 30)", kNotWritableOutcome},
                      TextCase{"disk full and read-only file system", kFullOutcome},
                      TextCase{"read-only file system, no space", kFullOutcome},
                      // Only ASCII is lowered: a dotted capital I (U+0130) never becomes "i".
                      TextCase{"N\xC3\x96 SPACE", kOtherOutcome},
                      TextCase{"READONLY DATABAS\xC4\xB0", kOtherOutcome},
                      TextCase{"no  space", kOtherOutcome},
                      TextCase{"disk quota exceeded", kOtherOutcome}, TextCase{"", kOtherOutcome}));

TEST(StorageErrorsTest, MessagesNameTheContextOnly) {
  // For 507 and 503 the cause decides the class and is then dropped, so the database's own wording
  // does not reach the message.
  auto full =
      classify_storage_error_text("unable to save chunk checkpoint", "database or disk is full");
  EXPECT_EQ(full.message,
            "the computer backup space is full; free space and resume the preserved upload "
            "(unable to save chunk checkpoint)");
  auto readonly = classify_storage_error_text("unable to persist upload manifest",
                                              "attempt to write a readonly database");
  EXPECT_EQ(readonly.message,
            "the backup folder is not writable (unable to persist upload manifest)");
  // The cause keeps its case in the 500 text; an empty cause leaves ": ".
  EXPECT_EQ(classify_storage_error_text("unable to open chunk file", "Bad Thing").message,
            "unable to open chunk file: Bad Thing");
  // The separator is added even when there is nothing to follow it, so the message ends in a colon
  // and a space.
  EXPECT_EQ(classify_storage_error_text("unable to open chunk file", "").message,
            "unable to open chunk file: ");
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
