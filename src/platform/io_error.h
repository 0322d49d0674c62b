// I/O errors as values: the kind that callers branch on, the system's error code
// and the display text "<system message> (os error <code>)". errno is mapped to
// a kind once, here, and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::platform {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  Other,
  Uncategorized,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_code = 0;      // errno, or 0 when the error did not come from the system
  std::string message;  // display text

  const std::string& to_string() const { return message; }
};

// The kind of an errno value; a code without a kind is Uncategorized.
IoErrorKind io_error_kind_from_errno(int code);

// The CamelCase name used in log fields (`error_kind`, `io_kind`).
std::string_view io_error_kind_name(IoErrorKind kind);

// An error from the system: "<strerror> (os error <code>)".
IoError io_error_from_errno(int code);

// An error raised by our own code, with a text of our own and no system code.
IoError io_error_custom(IoErrorKind kind, std::string message);

}  // namespace corvanta::platform
