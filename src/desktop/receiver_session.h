// The desktop's own session with one receiver: which receiver the window's client
// is authorized with, its Desktop token (in memory only, never written to a file)
// and the library folders the window may show files from.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_receiver/pairing/desktop_session.h"
#include "native_receiver/state/poisonable_mutex.h"

namespace corvanta::desktop {

inline constexpr std::string_view kReceiverSessionStateLockFailed = "receiver session lock failed";

struct ReceiverSessionFields {
  std::vector<std::filesystem::path> known_library_roots;  // canonical, in the order added, no two equal
  std::optional<std::string> receiver_url;                  // validated, without trailing "/"
  std::optional<std::string> desktop_token;
  std::optional<std::string> client_device_id;
  std::optional<std::string> backup_space_id;
};

struct ReceiverSession {
  native_receiver::state::Poisonable<ReceiverSessionFields> fields;
};

// Checks the record's base URL first (its text is the failure, nothing stored);
// stores URL, token, client id and space id when `force` is set, when no token is
// held, or when the record's space id equals the held one (two absent ids are
// equal). Otherwise changes nothing and succeeds. "receiver session lock failed".
[[nodiscard]] std::expected<void, std::string> record_desktop_session(
    ReceiverSession& session, const native_receiver::pairing::DesktopAuthorization& record, bool force);

// Adds the canonical form of `path` unless an equal path (component by component)
// is held. A path that cannot be canonicalised, or a poisoned lock, adds nothing.
void remember_library_root(ReceiverSession& session, const std::filesystem::path& path);

// Clears every field at once (the backup folder changed). "receiver session lock failed".
[[nodiscard]] std::expected<void, std::string> clear_receiver_session(ReceiverSession& session);

}  // namespace corvanta::desktop
