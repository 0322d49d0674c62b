// The updater's errors, in the three groups the commands tell apart, and the
// error codes that the commands answer with.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::app_updates {

enum class AppUpdateErrorCode {
  kNotConfigured,  // reserved: every build carries the updater
  kNoPendingUpdate,
  kTransferActive,
  kNetworkError,
  kServiceUnavailable,
  kUpdateFailed,
  kStateUnavailable,
};

std::string_view app_update_error_text(AppUpdateErrorCode code);

inline constexpr std::string_view kRedirectRefused =
    "The update service redirected to an unsupported URL or too many times.";

enum class UpdaterErrorKind {
  kNoValidRelease,  // the endpoint offered nothing this program can use
  kHttpClient,      // connection, TLS, time-out, refused redirect, reading the body
  kNetwork,         // a download answered with a status outside 200 to 299
  kOther,           // configuration, signatures, size bound, installing
};

// The updater's own texts stay inside the updater: only the code of the kind
// reaches the interface.
struct UpdaterError {
  UpdaterErrorKind kind;
  std::string message;
};

AppUpdateErrorCode update_error_code(const UpdaterError& error);

}  // namespace corvanta::app_updates
