// The backup libraries whose files the window may open or show: the effective
// backup root and the library roots that the ReceiverSession remembers. A path
// inside a configured backup space whose folder is unavailable is never served.
// Paths are compared in canonical form, component by component.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "desktop/receiver_session.h"

namespace corvanta::desktop {

// True when `root` is a leading run of the components of `path` (a folder lies
// inside itself; "Lib" does not hold "Library/x").
[[nodiscard]] bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The known library root that holds `path`: the canonical effective backup root,
// or a remembered root (canonical, or as stored when it no longer canonicalises).
// The settings are read before the session lock; a poisoned lock leaves only the
// effective backup root. Never fails.
[[nodiscard]] std::optional<std::filesystem::path> find_known_library_root(const std::filesystem::path& path,
                                                                         ReceiverSession& session);
[[nodiscard]] bool is_inside_known_library(const std::filesystem::path& path, ReceiverSession& session);

// Remembers the `backup_root` that a library summary reports when it is an
// existing folder that is the effective backup root, or whose name reads as a
// Corvanta library ("corvanta" first, "library" anywhere, letters and digits
// only, lower-cased, at least 8) and that holds a `corvanta_index.sqlite3`.
// Anything else stores nothing; never fails.
void remember_reported_library_root(ReceiverSession& session, const nlohmann::json& summary);

}  // namespace corvanta::desktop
