/*
 * Finds a running receiver and reads or changes its pairing state, giving back metadata that has
 * passed the same validation whichever way it was obtained. Reading the metadata matches a public
 * URL to a receiver, copies out its control URL and token, and then asks over HTTP. Refreshing a
 * code and opening or closing an invitation work directly on the receiver's state in this process,
 * under its lock. The space functions find the slot by id and hold the sessions lock while the
 * slot is in use.
 */
#include "desktop/receiver_pairing.h"

#include <utility>

#include <fmt/format.h>

#include "desktop/receiver_client.h"
#include "desktop/receiver_url_aliases.h"
#include "native_receiver/api/receiver_url.h"
#include "native_receiver/pairing/pairing_code_state.h"
#include "native_receiver/pairing/pairing_status.h"
#include "native_receiver/pairing/phone_selection.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/state/log_line.h"
#include "native_receiver/state/receiver_log.h"
#include "platform/text_trim.h"

namespace corvanta::desktop {
namespace {

namespace pairing = native_receiver::pairing;
namespace runtime = native_receiver::runtime;

using Metadata = pairing::ReceiverPairingMetadata;

constexpr std::string_view kPairingPath = "/api/v1/pairing";

// The receiver to ask and how: its own control URL and its Desktop token.
struct PairingTarget {
  std::string control_url;
  std::string token;
};

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The slot's receiver when its public URL is `url`: none when it does not run,
// has stopped (it is stopped now) or answers elsewhere.
std::optional<std::expected<PairingTarget, std::string>> match_receiver(runtime::NativeReceiverHandle& slot,
                                                                        std::string_view url) {
  // The tick comes first so that a receiver which has already stopped is not matched by its old
  // address. Only the slot's URL is stripped of slashes; `url` is compared as it stands.
  auto status = tick_receiver_slot(slot);
  if (!status || without_trailing_slashes(status->receiver_url) != url) return std::nullopt;
  auto session = runtime::running_receiver_desktop_session(slot);
  // The address has matched by now, so a missing session is reported as an error instead of
  // nullopt, which would let the search go on and end in a misleading "no local receiver".
  if (!session) return std::unexpected(std::move(session.error()));
  return PairingTarget{status->control_url, std::move(session->desktop_token)};
}

// Returns copies of the control URL and token, so the result stays usable after both locks are
// released. The inner block ends the sessions lock before the single-folder lock is taken.
std::expected<PairingTarget, std::string> find_pairing_target(std::string_view url,
                                                              BackupSpaceReceiverSessions& sessions,
                                                              SingleFolderReceiver& receiver) {
  {
    auto slots = sessions.slots.lock();
    if (!slots) return std::unexpected(std::string(kReceiverSessionLockFailed));
    for (auto& [id, slot] : **slots) {
      // The first match ends the search, whether it holds a target or an error. Nullopt alone
      // moves on to the next slot.
      if (auto target = match_receiver(slot, url)) return std::move(*target);
    }
  }
  auto handle = receiver.handle.lock();
  if (!handle) return std::unexpected(std::string("receiver lock failed"));
  if (auto target = match_receiver(**handle, url)) return std::move(*target);
  return std::unexpected(std::string(kNoLocalPairingSession));
}

// A pairing status built in this process, read and checked as one from the wire.
std::expected<Metadata, std::string> checked_status(const nlohmann::json& status) {
  // Takes the JSON value directly, with no round trip through text, and then applies the same
  // validation as a reply from the control listener, so callers get equally checked metadata from
  // both.
  auto response = pairing::read_receiver_pairing_value(status);
  if (!response) return std::unexpected("invalid receiver pairing metadata: " + response.error());
  return pairing::validate_receiver_pairing(std::move(*response));
}

}  // namespace

std::expected<Metadata, std::string> receiver_pairing_metadata(std::string_view base_url,
                                                               BackupSpaceReceiverSessions& sessions,
                                                               SingleFolderReceiver& receiver,
                                                               const ControlListenerGet& get) {
  auto validated = native_receiver::api::validate_receiver_url(base_url);
  if (!validated) return std::unexpected(std::move(validated.error()));
  // The validator's text is used for the match, not the caller's spelling. Both locks are free
  // again when this returns; otherwise a slow reply, up to 4 s with the default getter, would
  // block everyone who needs the sessions.
  auto target = find_pairing_target(validated->text, sessions, receiver);
  if (!target) return std::unexpected(std::move(target.error()));
  // The Desktop token goes to this computer's control listener of the matched
  // receiver only, never to whatever answers at the public address.
  auto body = get(target->control_url, kPairingPath, target->token);
  if (!body) return std::unexpected(std::move(body.error()));
  auto response = pairing::read_receiver_pairing_response(*body);
  if (!response) return std::unexpected(fmt::format("{}{}", kReceiverJsonInvalid, response.error()));
  return pairing::validate_receiver_pairing(std::move(*response));
}

std::expected<Metadata, std::string> receiver_pairing_metadata(std::string_view base_url,
                                                               BackupSpaceReceiverSessions& sessions,
                                                               SingleFolderReceiver& receiver) {
  return receiver_pairing_metadata(base_url, sessions, receiver, get_control_listener_body);
}

// Works on the slot as given and takes only the receiver's own lock, so a caller whose slot lies
// in the sessions map must already hold the sessions lock.
std::expected<nlohmann::json, std::string> refresh_receiver_pairing_code(runtime::NativeReceiverHandle& slot) {
  if (!slot.running) return std::unexpected(std::string(kBackupSpaceReceiverNotRunning));
  runtime::reannounce_receiver_bonjour(slot);
  auto guard = slot.running->state->lock();
  if (!guard) return std::unexpected(std::string("receiver lock failed"));
  native_receiver::state::NativeReceiverState& receiver = **guard;
  const std::vector<std::string> phones = pairing::collect_phone_device_ids(receiver.devices);
  // On failure the function leaves before the rebind below, so no phone is authorised for a code
  // that was never drawn.
  if (auto rotated = pairing::rotate_pairing_code(receiver); !rotated) return std::unexpected(rotated.error());
  // With one phone, the next pairing with this code may take its place.
  if (phones.size() == 1) receiver.rebind_authorized = phones.front();
  // An expiry is present only while an invitation has been opened, and setting it active again
  // gives it a new one. A closed invitation stays closed: a new code alone does not invite.
  if (receiver.pairing_invitation_expires_at) {
    if (auto moved = pairing::set_pairing_invitation_active(receiver, true); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }
  native_receiver::state::append_receiver_log(receiver, native_receiver::state::LogLine(
                                                            "pairing credentials refreshed from Corvanta Desktop"));
  // Built while the guard is still held, so the status shows the code and expiry set above and not
  // those of a concurrent refresh.
  return pairing::build_pairing_status(receiver, true, true, "desktop");
}

std::expected<Metadata, std::string> refresh_backup_space_pairing(std::string_view space_id,
                                                                  BackupSpaceReceiverSessions& sessions) {
  // The map is keyed by std::string, so the trimmed view is copied. An id of blanks alone becomes
  // empty and is refused before any lock is taken.
  const std::string id(platform::trim_unicode(space_id));
  if (id.empty()) return std::unexpected(std::string(kBackupSpaceIdRequired));
  // Declared outside the block so that the result survives the sessions lock. The status is a
  // separate JSON value, which can be checked after the lock is gone.
  std::expected<nlohmann::json, std::string> status;
  {
    auto slots = sessions.slots.lock();
    if (!slots) return std::unexpected(std::string(kReceiverSessionLockFailed));
    auto found = (*slots)->find(id);
    if (found == (*slots)->end()) return std::unexpected(std::string(kBackupSpaceReceiverNotRunning));
    status = refresh_receiver_pairing_code(found->second);
  }
  if (!status) return std::unexpected(std::move(status.error()));
  return checked_status(*status);
}

// Has three outcomes: an error, nullopt after closing, and a status after opening. Closing a slot
// that does not run succeeds, which lets a caller close a whole map of slots without first asking
// which of them run.
std::expected<std::optional<nlohmann::json>, std::string> set_receiver_pairing_invitation(
    runtime::NativeReceiverHandle& slot, bool active) {
  if (!slot.running) {
    if (active) return std::unexpected(std::string(kBackupSpaceReceiverNotRunning));
    return std::nullopt;
  }
  if (active) runtime::reannounce_receiver_bonjour(slot);
  auto guard = slot.running->state->lock();
  if (!guard) return std::unexpected(std::string("receiver lock failed"));
  if (auto set = pairing::set_pairing_invitation_active(**guard, active); !set) {
    return std::unexpected(std::move(set.error()));
  }
  // Closing ends here because its callers need no status; only opening builds one, under the same
  // guard that set the invitation.
  if (!active) return std::nullopt;
  auto status = pairing::build_pairing_status(**guard, true, true, "desktop");
  if (!status) return std::unexpected(std::move(status.error()));
  return std::optional<nlohmann::json>(std::move(*status));
}

std::expected<std::optional<Metadata>, std::string> set_backup_space_pairing_invitation(
    std::string_view space_id, bool active, BackupSpaceReceiverSessions& sessions) {
  // Held to the end, so closing the others and opening this one form a single step. Two
  // simultaneous openings through this function run one after the other, and the later one closes
  // the earlier.
  auto slots = sessions.slots.lock();
  if (!slots) return std::unexpected(std::string(kReceiverSessionLockFailed));
  // With slots a, b and c, opening b closes a and c first. A failed closing returns at once,
  // before b is opened, though slots already visited stay closed.
  if (active) {
    for (auto& [id, slot] : **slots) {
      if (id == space_id) continue;
      if (auto closed = set_receiver_pairing_invitation(slot, false); !closed) {
        return std::unexpected(std::move(closed.error()));
      }
    }
  }
  // The lookup follows the closing loop, so opening an unknown id still closes the other
  // invitations before it fails. Closing an unknown id is no failure.
  auto found = (*slots)->find(std::string(space_id));
  if (found == (*slots)->end()) {
    if (active) return std::unexpected(std::string(kBackupSpaceReceiverNotRunning));
    return std::nullopt;
  }
  auto status = set_receiver_pairing_invitation(found->second, active);
  if (!status) return std::unexpected(std::move(status.error()));
  // The inner optional is empty after closing, which leaves nothing to check; the metadata check
  // below is reached only after opening.
  if (!*status) return std::nullopt;
  auto metadata = checked_status(**status);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return std::optional<Metadata>(std::move(*metadata));
}

}  // namespace corvanta::desktop
