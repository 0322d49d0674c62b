/*
 * Creates a backup space at a phone's request: a new folder beside the receiver's own folder, and
 * an entry for it in the desktop settings. The request passes its checks in a fixed order, from
 * the pairing state and code through the name to the parent, storage and collisions, and the
 * folder is made only after they all succeed. The settings write lock is held from reading the
 * settings until they are written, so another holder's edit cannot be lost in between. If the
 * entry cannot be saved, the new folder is removed again.
 */
#include "desktop/phone_created_space.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "desktop/backup_folder_checks.h"
#include "desktop/settings_file.h"
#include "desktop/settings_normalization.h"
#include "native_receiver/pairing/pairing_code_state.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/log_line.h"
#include "native_receiver/state/path_containment.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/env.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::desktop {
namespace {

namespace api = native_receiver::api;
namespace pairing = native_receiver::pairing;
namespace state = native_receiver::state;

constexpr std::string_view kPersistFailed = "backup_space_persist_failed";
constexpr std::string_view kCreateFailed = "backup_space_create_failed";
constexpr std::string_view kSpaceExists = "backup_space_exists";

api::ApiError refusal(std::uint16_t status, std::string message, std::optional<std::string_view> code) {
  return api::ApiError{.message = std::move(message), .code = code, .status = status};
}

// A missing or non-string member becomes empty text, which the code and name checks then reject,
// so a malformed body needs no error of its own.
std::string text_member(const nlohmann::json& body, std::string_view key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Requires: `text` is well-formed UTF-8 (a parsed JSON string).
bool holds_refused_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // In UTF-8 every byte of a multi-byte character is at least 0x80, so these ASCII tests cannot
    // match inside one. A slash would also turn the name into more than one path component.
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') return true;
    // Bytes past the end read as 0, which matches none of the sequences below. C2 85 (U+0085) is
    // refused, while C3 A9 ("é") passes.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return true;                    // C1 controls
    if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) return true;  // U+2028, U+2029
  }
  return false;
}

// The parent of the receiver's canonical folder when it lies outside every
// configured space's canonical folder; a receiver on "/" has none.
std::optional<std::filesystem::path> available_parent(const std::filesystem::path& backup_root,
                                                      const DesktopSettings& settings) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(backup_root, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
  std::filesystem::path parent = folder.parent_path();
  if (parent == folder) return std::nullopt;
  for (const BackupSpace& space : settings.backup_spaces) {
    const std::filesystem::path other = std::filesystem::canonical(std::filesystem::path(space.path), ec);
    // A space whose folder is missing cannot be canonicalised and does not rule out the parent;
    // the next call resets the error code.
    if (ec) continue;
    // With a space at /data/photos and the receiver on /data/photos/phone, the parent lies inside
    // the space and is refused. With the receiver on /data/photos itself, the parent /data is
    // outside and is accepted.
    if (state::path_is_within(parent, other)) return std::nullopt;
  }
  return parent;
}

// The receiver's own folder must still be on the volume it recorded; the parent
// must be a folder.
std::expected<void, api::ApiError> check_parent_storage(const state::NativeReceiverState& receiver,
                                                        const std::filesystem::path& parent) {
  // The first test only decides; the second call on the same folder supplies the error for the
  // reply. The parent is checked without an expected volume because it may lie on a different one.
  if (receiver.backup_volume_identity &&
      !backup_folder_is_available(receiver.backup_root, receiver.backup_volume_identity)) {
    return check_backup_storage_available(receiver.backup_root, receiver.backup_volume_identity);
  }
  return check_backup_storage_available(parent, std::nullopt);
}

// Anything at the path (a link included) takes it; a path that cannot be looked
// at is left to the folder creation to report.
bool path_is_taken(const std::filesystem::path& path, const DesktopSettings& settings) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) == 0) return true;
  // A configured space keeps its path even while its folder is missing, so a new space cannot take
  // it over.
  return std::ranges::any_of(settings.backup_spaces, [&](const BackupSpace& space) { return space.path == path.native(); });
}

// "space-" and the first 8 bytes of SHA-256 over "{path}|{unix seconds}".
std::string phone_space_id(std::string_view path, std::uint64_t now) {
  // Eight bytes are 16 hex digits, so an id has 22 characters. The time is part of the input so
  // that a path used again later normally gets a new id.
  return "space-" + state::sha256_hex(fmt::format("{}|{}", path, now)).substr(0, 16);
}

// Counts with the pair request's failures: from the 12th since the code was
// installed, the code is replaced and pairing locked.
api::ApiError refuse_wrong_code(state::NativeReceiverState& receiver) {
  // The counter stops at 65535: wrapping to 0 would bring it back below the limit.
  if (receiver.pairing_failure_count < std::numeric_limits<std::uint16_t>::max()) ++receiver.pairing_failure_count;
  if (receiver.pairing_failure_count >= pairing::kPairingTotalFailuresLimit) {
    if (auto rotated = pairing::rotate_pairing_code(receiver); !rotated) {
      return api::api_error_internal_from_string(std::move(rotated.error()));
    }
    // The attempt that reaches the limit is still answered with 401; the 429 can begin only with a
    // later request, which finds this flag set. If the rotation fails, the function returns before
    // setting it.
    receiver.pairing_locked = true;
  }
  state::append_receiver_log(receiver, state::LogLine("ios_create_backup_space_rejected reason=invalid_pairing_code"));
  return refusal(401, "pairing code is invalid", "pairing_code_invalid");
}

}  // namespace

bool is_valid_phone_space_name(std::string_view trimmed) {
  // The length is counted in Unicode scalar values, not bytes, so "é" counts as one. "." and ".."
  // are refused because they would name the parent folder or the one above it.
  const std::size_t length = state::count_scalar_values(trimmed);
  return length >= 1 && length <= kPhoneSpaceNameLimit && trimmed != "." && trimmed != ".." &&
         !holds_refused_character(trimmed);
}

std::expected<nlohmann::json, api::ApiError> handle_ios_create_backup_space(state::NativeReceiverState& receiver,
                                                                           const nlohmann::json& body) {
  const std::string name_text = text_member(body, "name");
  const std::string code_text = text_member(body, "pairing_code");

  // Expiry is handled before the lock flag, the invitation and the code are read, so that an
  // expired code is not the one compared below.
  if (auto fresh = pairing::rotate_expired_pairing_code(receiver); !fresh) {
    return std::unexpected(api::api_error_internal_from_string(std::move(fresh.error())));
  }
  if (receiver.pairing_locked) {
    return std::unexpected(refusal(429, "too many pairing attempts", "pairing_rate_limited"));
  }
  if (!pairing::is_pairing_invitation_open(receiver)) {
    return std::unexpected(refusal(404, "no active pairing invitation", std::nullopt));
  }
  const std::string_view code = platform::trim_unicode(code_text);
  // Empty input is refused explicitly, so it cannot match even if the stored code were empty. It
  // counts as a failed attempt like any wrong code.
  if (code.empty() || code != receiver.pairing_code) {
    return std::unexpected(refuse_wrong_code(receiver));
  }

  const std::string name(platform::trim_unicode(name_text));
  // The name is judged after the code, so only a phone with the right code learns that its name is
  // invalid, and a bad name adds no pairing failure.
  if (!is_valid_phone_space_name(name)) {
    return std::unexpected(refusal(400, "invalid backup space name", "invalid_space_name"));
  }

  auto write_lock = desktop_settings_write_lock().lock();
  if (!write_lock) return std::unexpected(refusal(500, std::string(kDesktopSettingsWriteLockFailed), kPersistFailed));
  auto settings = read_desktop_settings(desktop_settings_path());
  if (!settings) return std::unexpected(refusal(500, std::move(settings.error()), kPersistFailed));

  const std::optional<std::filesystem::path> parent = available_parent(receiver.backup_root, *settings);
  if (!parent) {
    return std::unexpected(
        refusal(500, "no available parent directory outside the existing backup spaces", kCreateFailed));
  }
  if (auto storage = check_parent_storage(receiver, *parent); !storage) return std::unexpected(storage.error());

  // The name check has ruled out separators and dot names, so this is a direct child of the
  // parent.
  const std::filesystem::path folder = *parent / name;
  const std::string path_text = folder.native();
  if (path_is_taken(folder, *settings)) {
    return std::unexpected(refusal(409, "backup space already exists", kSpaceExists));
  }
  if (auto made = platform::env().make_directory(AT_FDCWD, folder, 0755); !made) {
    // The folder can still appear between path_is_taken and this call. Creation settles that race,
    // and the phone gets the same 409 as from the earlier check.
    if (made.error().os_code == EEXIST) {
      return std::unexpected(refusal(409, "backup space already exists", kSpaceExists));
    }
    return std::unexpected(
        refusal(500, "unable to create backup space folder: " + made.error().to_string(), kCreateFailed));
  }

  const std::string now = platform::format_utc_now();
  BackupSpace space{
      .id = phone_space_id(path_text, platform::unix_now_seconds()),
      .name = name,
      .path = path_text,
      // The new folder's own volume: the receiver's folder may be a mount root
      // whose parent lies on another file system.
      .volume_uuid = std::nullopt,
      .created_at = now,
      .updated_at = now,
  };
  // If the volume cannot be identified, the space is still created, with no volume recorded.
  if (auto identity = platform::env().volume_identity(folder)) space.volume_uuid = *identity;
  // Copied first, because the space is moved into the settings while the log line and the reply
  // still need its id.
  const std::string space_id = space.id;
  settings->backup_spaces.push_back(std::move(space));
  if (auto written = write_desktop_settings(normalize_desktop_settings(std::move(*settings))); !written) {
    std::error_code ignored;
    // remove() deletes a directory only when it is empty, so files placed there in the meantime
    // survive. Its own error is ignored in order to report the failed write.
    std::filesystem::remove(folder, ignored);
    return std::unexpected(refusal(500, "unable to persist backup space: " + written.error(), kPersistFailed));
  }

  // Success is logged only after the settings have been written, so the line does not appear for a
  // space that was rolled back.
  state::append_receiver_log(receiver, state::LogLine("ios_create_backup_space_created space_id={} name={}",
                                                      state::log_text(space_id), state::log_text(name)));
  nlohmann::json reply = nlohmann::json::object();
  reply["name"] = name;
  reply["path"] = path_text;
  reply["space_id"] = space_id;
  reply["status"] = "created";
  return reply;
}

}  // namespace corvanta::desktop
