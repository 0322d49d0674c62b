/*
 * Keeps the receiver session's URL, token, ids and library roots behind one lock, so a reader
 * never sees the token of one receiver beside the URL of another. Slow or fallible checks run
 * before the lock is taken.
 */
#include "desktop/receiver_session.h"

#include <algorithm>
#include <system_error>

#include "native_receiver/api/receiver_url.h"

namespace corvanta::desktop {

std::expected<void, std::string> record_desktop_session(
    ReceiverSession& session, const native_receiver::pairing::DesktopAuthorization& record, bool force) {
  auto url = native_receiver::api::validate_receiver_url(record.base_url);
  if (!url) return std::unexpected(std::move(url.error()));
  auto fields = session.fields.lock();
  if (!fields) return std::unexpected(std::string(kReceiverSessionStateLockFailed));
  ReceiverSessionFields& held = **fields;
  // With a token held for space A, an unforced record for space B is dropped and still reported as
  // success, so success alone does not prove that the record was stored.
  if (!force && held.desktop_token && held.backup_space_id != record.backup_space_id) return {};
  held.receiver_url = std::move(url->text);
  held.desktop_token = record.desktop_token;
  held.client_device_id = record.client_device_id;
  held.backup_space_id = record.backup_space_id;
  return {};
}

void remember_library_root(ReceiverSession& session, const std::filesystem::path& path) {
  std::error_code error;
  // Canonicalising needs an existing path and resolves symbolic links, so two spellings of one
  // folder compare equal below. It touches the file system, hence before the lock.
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return;
  auto fields = session.fields.lock();
  if (!fields) return;
  auto& roots = (*fields)->known_library_roots;
  // path's == compares component by component.
  if (std::find(roots.begin(), roots.end(), canonical) == roots.end()) roots.push_back(std::move(canonical));
}

std::expected<void, std::string> clear_receiver_session(ReceiverSession& session) {
  auto fields = session.fields.lock();
  if (!fields) return std::unexpected(std::string(kReceiverSessionStateLockFailed));
  **fields = ReceiverSessionFields{};
  return {};
}

}  // namespace corvanta::desktop
