// Turning a failed disk or index step of the upload road into the reply the
// phone acts on: a full disk (507 insufficient_storage), a backup folder that
// cannot be written (503 backup_storage_unavailable), or any other fault (500).
#pragma once

#include <string>
#include <string_view>

#include "native_receiver/api/api_error.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::uploads {

// `context` names the failed step and begins "unable to" ("unable to write
// chunk"). Full: errno ENOSPC or EDQUOT. Not writable: kind PermissionDenied
// (EACCES, EPERM) or ReadOnlyFilesystem (EROFS). Anything else is judged by
// its display text as in classify_storage_error_text.
api::ApiError classify_storage_io_error(std::string_view context, platform::IoError error);

// The same for a failure that arrives as text (index store, serialization):
// matched after lowering ASCII letters only, the full phrases first ("no
// space", "disk full", "database or disk is full"), then the not-writable ones
// ("readonly database", "read-only file system"); otherwise a 500 with
// "<context>: <text>".
api::ApiError classify_storage_error_text(std::string_view context, std::string error_text);

}  // namespace corvanta::native_receiver::uploads
