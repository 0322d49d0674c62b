/*
 * Reduces the updater's errors to the codes that the commands answer with, and gives each code its
 * fixed text. update_error_code looks only at the kind and drops the message;
 * app_update_error_text then turns the resulting code into text.
 */
#include "app_updates/update_errors.h"

namespace corvanta::app_updates {

std::string_view app_update_error_text(AppUpdateErrorCode code) {
  switch (code) {
    case AppUpdateErrorCode::kNotConfigured: return "not_configured";
    case AppUpdateErrorCode::kNoPendingUpdate: return "no_pending_update";
    case AppUpdateErrorCode::kTransferActive: return "transfer_active";
    case AppUpdateErrorCode::kNetworkError: return "network_error";
    case AppUpdateErrorCode::kServiceUnavailable: return "service_unavailable";
    case AppUpdateErrorCode::kUpdateFailed: return "update_failed";
    case AppUpdateErrorCode::kStateUnavailable: return "state_unavailable";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new code lacks a case.
  return "update_failed";
}

AppUpdateErrorCode update_error_code(const UpdaterError& error) {
  switch (error.kind) {
    case UpdaterErrorKind::kNoValidRelease: return AppUpdateErrorCode::kServiceUnavailable;
    case UpdaterErrorKind::kHttpClient:
    case UpdaterErrorKind::kNetwork: return AppUpdateErrorCode::kNetworkError;
    case UpdaterErrorKind::kOther: break;
  }
  return AppUpdateErrorCode::kUpdateFailed;
}

}  // namespace corvanta::app_updates
