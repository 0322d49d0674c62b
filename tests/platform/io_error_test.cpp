/*
 * Checks how system error numbers become error values: each keeps its number and gets a kind with
 * a printable name.
 */
#include "platform/io_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace corvanta::platform {
namespace {

TEST(IoErrorTest, SystemErrorsCarryKindCodeAndDisplayText) {
  struct Case {
    int code;
    IoErrorKind kind;
    std::string_view name;
  };
  // ENOTBLK stands for the numbers without a kind of their own: they become Uncategorized but
  // still keep their code.
  for (const Case& c : {Case{ENOENT, IoErrorKind::NotFound, "NotFound"},
                        Case{EACCES, IoErrorKind::PermissionDenied, "PermissionDenied"},
                        Case{ENOSPC, IoErrorKind::StorageFull, "StorageFull"},
                        Case{EROFS, IoErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem"},
                        Case{EAGAIN, IoErrorKind::WouldBlock, "WouldBlock"},
                        Case{ENETDOWN, IoErrorKind::NetworkDown, "NetworkDown"},
                        Case{ENOTBLK, IoErrorKind::Uncategorized, "Uncategorized"}}) {
    IoError error = io_error_from_errno(c.code);
    EXPECT_EQ(error.kind, c.kind) << c.code;
    EXPECT_EQ(error.os_code, c.code);
    EXPECT_EQ(io_error_kind_name(error.kind), c.name);
  }
  // The display text joins the system's message with the number, which is 2 for ENOENT on Linux.
  EXPECT_EQ(io_error_from_errno(ENOENT).to_string(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvanta::platform
