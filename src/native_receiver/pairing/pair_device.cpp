/*
 * Handles a phone's pairing request and changes the receiver to match. pair_device checks the
 * client id, replaces an expired code, refuses on a lock or an exhausted source, and only then
 * compares the code. A code that is not the current one is checked against the stored reply of an
 * earlier success before it counts as a failure. With the right code, the token, the next code,
 * the backup and the state copy are made before any device record changes, so that a failed store
 * can be rolled back. The helpers derive the failure-count key and gather former names.
 */
#include "native_receiver/pairing/pair_device.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <arpa/inet.h>

#include <fmt/format.h>

#include "native_receiver/pairing/device_change.h"
#include "native_receiver/pairing/device_listing.h"
#include "native_receiver/pairing/pairing_code.h"
#include "native_receiver/pairing/pairing_code_state.h"
#include "native_receiver/pairing/pairing_constants.h"
#include "native_receiver/pairing/pairing_digest.h"
#include "native_receiver/pairing/pairing_status.h"
#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/device_constants.h"
#include "native_receiver/state/device_info.h"
#include "native_receiver/state/device_token.h"
#include "native_receiver/state/identifier.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/log_line.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/state/receiver_persist.h"
#include "platform/env.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::pairing {
namespace {

using api::ApiError;

constexpr std::string_view kRateLimited = "pairing_rate_limited";
constexpr std::string_view kCodeInvalid = "pairing_code_invalid";
constexpr std::string_view kPayloadInvalid = "pairing_payload_invalid";
constexpr std::string_view kInvalidCodeMessage = "invalid pairing code";
constexpr std::string_view kTooManyAttempts =
    "too many pairing attempts; refresh the pairing code on Corvanta Desktop";

ApiError refusal(std::uint16_t status, std::string_view code, std::string_view message) {
  return ApiError{.message = std::string(message), .code = code, .status = status};
}

void log_line(const state::NativeReceiverState& receiver, const state::LogLine& line) {
  state::append_receiver_log(receiver, line);
}

// The trimmed text of a string member, or empty for anything else.
std::string trimmed_string_member(const nlohmann::json& body, std::string_view key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return {};
  return std::string(platform::trim_unicode(it->get_ref<const std::string&>()));
}

// Parses the address and prints it back, so that different spellings give one key:
// "0:0:0:0:0:0:0:1" comes back as "::1". The copy into a std::string is needed because inet_pton
// expects a terminating null, which a string_view does not promise.
std::optional<std::string> parse_ip(std::string_view host, int family) {
  const std::string text(host);
  // Sized for the larger of the two families; an IPv4 address fills only the first four bytes.
  unsigned char address[sizeof(in6_addr)];
  if (::inet_pton(family, text.c_str(), address) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  if (::inet_ntop(family, address, out, sizeof out) == nullptr) return std::nullopt;
  return std::string(out);
}

// The length and digit tests come first so that std::stoul gets one to five digits and cannot
// throw. "65535" passes, "65536" does not, and leading zeros are accepted.
bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoul(std::string(text)) <= 65535;
}

// The device record fields a phone leaves behind when it is replaced or pairs
// again: its earlier names, then its current name when that differs.
void carry_names(std::vector<std::string>& names, const state::NativeDevice& old_device,
                 std::string_view effective_name, bool include_history) {
  // History goes in before the last name. With history ["A"], last name "B" and new name "C", an
  // empty list becomes ["A", "B"]; if the new name is "B" too, it becomes ["A"].
  if (include_history) {
    for (const auto& name : old_device.previous_device_names) push_unique_name(names, name);
  }
  const std::string_view old_name = platform::trim_unicode(old_device.client_device_name);
  if (!old_name.empty() && old_name != effective_name) push_unique_name(names, old_name);
}

}  // namespace

// For "[::1]:5" the "]:" is found at index 4, so the host is characters 1 to 3 and the port starts
// at index 6. A bare "::1" takes the other branch, where the last colon leaves ":" as the host;
// that is no IPv4 address, so the whole text is returned. Connections from different ports of one
// host share a key and thus a failure count.
std::string pairing_source(std::string_view remote_address) {
  if (remote_address.starts_with('[')) {
    const auto close = remote_address.find("]:");
    if (close != std::string_view::npos && is_port(remote_address.substr(close + 2))) {
      if (auto ip = parse_ip(remote_address.substr(1, close - 1), AF_INET6)) return *ip;
    }
  } else if (const auto colon = remote_address.rfind(':'); colon != std::string_view::npos) {
    if (is_port(remote_address.substr(colon + 1))) {
      if (auto ip = parse_ip(remote_address.substr(0, colon), AF_INET)) return *ip;
    }
  }
  const std::string_view trimmed = platform::trim_unicode(remote_address);
  return trimmed.empty() ? std::string("unknown") : std::string(trimmed);
}

bool has_other_bound_device(const std::map<std::string, state::NativeDevice>& devices,
                            std::string_view client_device_id,
                            const std::vector<std::string>& replaceable) {
  // With the keys "desktop-ui" and "p1", the client "p1" gets false, and "p2" gets true unless
  // "p1" is in the replaceable list.
  return std::any_of(devices.begin(), devices.end(), [&](const auto& entry) {
    const std::string& key = entry.first;
    return key != client_device_id && key != state::kDesktopClientId &&
           std::find(replaceable.begin(), replaceable.end(), key) == replaceable.end();
  });
}

void push_unique_name(std::vector<std::string>& names, std::string_view name) {
  const std::string_view trimmed = platform::trim_unicode(name);
  if (trimmed.empty()) return;
  if (std::find(names.begin(), names.end(), trimmed) != names.end()) return;
  names.emplace_back(trimmed);
}

std::expected<nlohmann::json, ApiError> pair_device(state::NativeReceiverState& receiver,
                                                    const nlohmann::json& body,
                                                    std::string_view remote_address) {
  // Client id.
  const auto id_member = body.is_object() ? body.find("client_device_id") : body.end();
  // For a body that is not an object, id_member is an end iterator that must not be dereferenced,
  // so the object test has to come first. A string of nothing but whitespace is refused like a
  // missing member.
  if (!body.is_object() || id_member == body.end() || !id_member->is_string() ||
      platform::trim_unicode(id_member->get_ref<const std::string&>()).empty()) {
    return std::unexpected(
        refusal(400, kPayloadInvalid, "client_device_id must be a non-empty string"));
  }
  auto validated = state::validate_identifier(id_member->get_ref<const std::string&>(),
                                              "client_device_id");
  if (!validated) {
    return std::unexpected(refusal(400, kPayloadInvalid, "client_device_id is invalid"));
  }
  const std::string client_id = std::move(*validated);

  // Has to run before the lock and failure tests: a rotation clears the lock and the counts
  // together with the expired code, so neither outlasts the code they belong to. If no new code
  // can be drawn, the request ends with an internal error.
  if (auto fresh = rotate_expired_pairing_code(receiver); !fresh) {
    return std::unexpected(api::api_error_internal_from_string(std::move(fresh.error())));
  }
  const std::string presented_code = trimmed_string_member(body, "pairing_code");

  // Lowercased so that "Desktop-UI" is refused as well. has_other_bound_device skips the Desktop
  // key, so a phone stored under it would not count as bound.
  if (state::ascii_lowercase(client_id) == state::kDesktopClientId) {
    return std::unexpected(refusal(400, "client_device_id_reserved",
                                   "client device id is reserved for the local Desktop session"));
  }
  // Refuses even the right code and counts nothing. The lock ends when set_pairing_code installs
  // another code.
  if (receiver.pairing_locked) {
    log_line(receiver, state::LogLine("pair_device_failed client_device_id={} "
                                   "reason=pairing_abuse_locked",
                                   state::log_text(client_id)));
    return std::unexpected(refusal(
        429, kRateLimited,
        "pairing is temporarily locked; refresh the pairing code on Corvanta Desktop"));
  }
  const std::string source = pairing_source(remote_address);
  // Uses find rather than operator[] so that a source without failures gets no entry. With the
  // limit of 5, and the total limit not reached, wrong codes one to four get 400 and the fifth
  // gets 429 further down; the sixth request stops here, before its code is compared, and adds
  // nothing to the total.
  if (const auto it = receiver.pairing_failures_by_source.find(source);
      it != receiver.pairing_failures_by_source.end() && it->second >= kPairingSourceFailureLimit) {
    log_line(receiver, state::LogLine("pair_device_failed client_device_id={} source={} "
                                   "reason=pairing_rate_limited",
                                   state::log_text(client_id), state::log_text(source)));
    return std::unexpected(refusal(429, kRateLimited, kTooManyAttempts));
  }

  std::string name = trimmed_string_member(body, "client_device_name");
  if (name.empty()) name = kDefaultPhoneName;
  const auto info_member = body.find("device_info");
  const std::optional<nlohmann::json> device_info =
      state::normalize_device_info(info_member == body.end() ? nullptr : &*info_member);

  // The request digest is taken from cleaned values, so a retry that differs only in the
  // whitespace around its code or name still matches. Other members stay in the copy as they were
  // sent, and device_info is dropped when normalizing it gave nothing.
  nlohmann::json normalized = body;
  normalized["pairing_code"] = presented_code;
  normalized["client_device_id"] = client_id;
  normalized["client_device_name"] = name;
  if (device_info) {
    normalized["device_info"] = *device_info;
  } else {
    normalized.erase("device_info");
  }
  const std::string code_digest =
      pairing_code_digest(receiver.pairing_digest_key, presented_code);
  const std::string request_digest =
      pairing_request_digest(receiver.pairing_digest_key, normalized);

  std::string model = "unknown";
  // Relies on normalize_device_info leaving a string in "model", since get would throw on another
  // type.
  if (device_info && device_info->contains("model")) {
    model = (*device_info)["model"].get<std::string>();
  }
  // Logs the length of the presented code, not the code itself.
  log_line(receiver,
           state::LogLine("pair_device_start client_device_id={} client_device_name={} "
                       "device_model={} system={} code_len={} backup_space={}",
                       state::log_text(client_id), state::log_text(name), state::log_text(model),
                       state::log_text(state::device_system_label(device_info).value_or("unknown")),
                       presented_code.size(), state::log_text(receiver.backup_space_name)));

  const std::uint64_t now = platform::unix_now_seconds();
  // A successful pairing replaces the code at once, so a phone that lost the reply and tries again
  // arrives here with a code that is no longer current. It gets the stored reply if client id,
  // code digest and request digest all match in time. The expiry second still counts: a reply
  // stored at 1000 for 60 seconds is served at 1060 but not at 1061, the same boundary that
  // prune_pairing_replays uses.
  if (presented_code != receiver.pairing_code) {
    if (const auto replay = receiver.pairing_replays.find(client_id);
        replay != receiver.pairing_replays.end() && replay->second.code_digest == code_digest &&
        replay->second.expires_at >= now) {
      if (replay->second.request_digest == request_digest) {
        log_line(receiver, state::LogLine("pair_device_replay client_device_id={} result=accepted",
                                       state::log_text(client_id)));
        return replay->second.reply;
      }
      // The code is the one this client paired with, so the failure counts stay as they are,
      // although the answer is the same as for a wrong code.
      log_line(receiver, state::LogLine("pair_device_replay client_device_id={} result=rejected "
                                     "reason=request_payload_changed",
                                     state::log_text(client_id)));
      return std::unexpected(refusal(400, kCodeInvalid, kInvalidCodeMessage));
    }
    prune_pairing_replays(receiver);
    const PairingFailureCounts counts = record_wrong_pairing_code(receiver, source);
    const std::uint8_t source_count = counts.source;
    const std::uint16_t total_count = counts.total;
    log_line(receiver, state::LogLine("pair_device_failed client_device_id={} source={} "
                                   "reason=invalid_pairing_code source_failures={} "
                                   "total_failures={}",
                                   state::log_text(client_id), state::log_text(source), source_count,
                                   total_count));
    // The total decides first, because reaching it ends the code for every source. Below it, the
    // count of this source alone picks between 400 and 429.
    if (total_count < kPairingTotalFailuresLimit) {
      if (source_count < kPairingSourceFailureLimit) {
        return std::unexpected(refusal(400, kCodeInvalid, kInvalidCodeMessage));
      }
      return std::unexpected(refusal(429, kRateLimited, kTooManyAttempts));
    }
    if (auto rotated = rotate_pairing_code(receiver); !rotated) {
      return std::unexpected(api::api_error_internal_from_string(std::move(rotated.error())));
    }
    // Must follow the rotation, because set_pairing_code clears the lock. The new code is
    // therefore in place but refused until it expires or is replaced. A failed rotation returns
    // above, having set the lock itself.
    receiver.pairing_locked = true;
    log_line(receiver, state::LogLine("pairing_credentials_invalidated reason=global_failure_limit "
                                   "limit={}",
                                   kPairingTotalFailuresLimit));
    return std::unexpected(refusal(
        429, "pairing_credentials_invalidated",
        "pairing code invalidated after too many attempts; refresh it on Corvanta Desktop"));
  }

  // Holds at most one id. An authorization that names the pairing phone itself is left out,
  // because that is an ordinary repeat pairing; one that names an unknown device is skipped, so
  // the extract below always finds a record.
  std::vector<std::string> replaceable;
  if (receiver.rebind_authorized && *receiver.rebind_authorized != client_id &&
      receiver.devices.contains(*receiver.rebind_authorized)) {
    replaceable.push_back(*receiver.rebind_authorized);
  }
  if (has_other_bound_device(receiver.devices, client_id, replaceable)) {
    log_line(receiver, state::LogLine("pair_device_failed client_device_id={} "
                                   "reason=backup_space_already_bound",
                                   state::log_text(client_id)));
    return std::unexpected(refusal(400, "backup_space_already_bound",
                                   "this backup directory is already bound to another iOS device"));
  }

  // Steps that can fail come before the first change to the device records, so an early return
  // leaves those as they were. The next code is drawn to differ from the current one, which sends
  // a retry with the old code to the replay check above.
  auto token = state::generate_device_token();
  if (!token) return std::unexpected(api::api_error_internal_from_string(token.error()));
  auto next_code = generate_pairing_code(receiver.pairing_code);
  if (!next_code) {
    return std::unexpected(api::api_error_internal_from_string(next_code.error()));
  }
  auto backup = capture_device_metadata_backup(receiver);
  if (!backup) return std::unexpected(api::api_error_internal_from_string(backup.error()));
  // Has to be taken before the changes below, since rollback_device_change needs both this copy
  // and the backup if the index cannot be stored.
  ReceiverStateCopy before = copy_receiver_state(receiver);

  prune_pairing_replays(receiver);
  const std::string token_hash = state::hash_device_token(*token);
  const std::string paired_at = platform::format_utc_now();

  std::vector<std::string> previous_names;
  if (const auto existing = receiver.devices.find(client_id); existing != receiver.devices.end()) {
    // The list already starts with the phone's own history, so carry_names is told to add only the
    // last name.
    previous_names = existing->second.previous_device_names;
    carry_names(previous_names, existing->second, name, false);
  }
  for (const std::string& old_id : replaceable) {
    log_line(receiver, state::LogLine("pair_device_rebinding_device old_client_device_id={} "
                                   "new_client_device_id={} "
                                   "authorization=desktop_refreshed_pairing_code",
                                   state::log_text(old_id), state::log_text(client_id)));
    // extract takes the record out of the map but keeps it alive in the node, so its names can
    // still be read.
    auto old_device = receiver.devices.extract(old_id);
    carry_names(previous_names, old_device.mapped(), name, true);
  }
  if (!replaceable.empty()) {
    auto is_replaced = [&](const std::string& id) {
      return std::find(replaceable.begin(), replaceable.end(), id) != replaceable.end();
    };
    // Tokens are found by the device id they map to, so the replaced phone's tokens stop being
    // known here. Its uploads and cleanup events move to the new id instead, while its presence
    // and replay entries are dropped.
    std::erase_if(receiver.token_hashes, [&](const auto& entry) { return is_replaced(entry.second); });
    for (auto& [upload_id, upload] : receiver.uploads) {
      if (is_replaced(upload.device_id)) upload.device_id = client_id;
    }
    for (auto& event : receiver.cleanup_events) {
      if (is_replaced(event.device_id)) event.device_id = client_id;
    }
    for (const std::string& old_id : replaceable) {
      receiver.presence.erase(old_id);
      receiver.pairing_replays.erase(old_id);
    }
  }
  // Runs for a repeat pairing too, and before the new hash is stored; the other way round it would
  // erase the new token as well.
  std::erase_if(receiver.token_hashes, [&](const auto& entry) { return entry.second == client_id; });

  // Replaces the whole record on a repeat pairing: the folder name and directory grant start out
  // empty again, and only the former names carry over.
  receiver.devices[client_id] = state::NativeDevice{
      .client_device_id = client_id,
      .client_device_name = name,
      .device_info = device_info,
      .device_folder_name = std::nullopt,
      .previous_device_names = std::move(previous_names),
      .paired_at = paired_at,
      .last_seen_at = paired_at,
      .directory_grant = std::nullopt,
  };
  receiver.token_hashes[token_hash] = client_id;
  receiver.presence[client_id] = platform::env().steady_now();

  nlohmann::json reply = nlohmann::json::object();
  reply["auth_token"] = *token;
  reply["backup_space_id"] = receiver.backup_space_id ? nlohmann::json(*receiver.backup_space_id)
                                                      : nlohmann::json(nullptr);
  reply["backup_space_name"] = receiver.backup_space_name;
  reply["base_url"] = receiver.base_url;
  reply["client_device_id"] = client_id;
  reply["desktop_name"] = receiver.desktop_name;
  reply["device_info"] = device_info ? *device_info : nlohmann::json(nullptr);
  reply["paired_at"] = paired_at;
  reply["protocol_version"] = kPairingProtocolVersion;
  reply["receiver_id"] = receiver.receiver_id;
  reply["receiver_name"] = receiver.receiver_name;
  reply["storage_layout"] = state::kStorageLayout;
  reply["storage_path_pattern"] = state::receiver_storage_path_pattern(receiver.archive_rule);
  reply["tls_public_key_sha256"] = receiver.tls_public_key_sha256;
  // Keeps the full reply, token included, because token_hashes holds only a hash from which the
  // reply could not be rebuilt for a retry.
  receiver.pairing_replays[client_id] = state::PairingReplay{
      .code_digest = code_digest,
      .request_digest = request_digest,
      .reply = reply,
      .expires_at = now + kPairingReplayLifetimeSeconds,
  };
  // Retires the code just used and, through set_pairing_code, clears the rebind authorization, so
  // one authorization covers one successful pairing. It must come after the authorization has been
  // read into the replaceable list.
  set_pairing_code(receiver, std::move(*next_code));

  // Uploads and cleanup events may have moved to another device id above, so the index is rebuilt
  // from the collections before the state is stored.
  state::rebuild_library_index(receiver.library_index, receiver.resources, receiver.uploads,
                               receiver.cleanup_events);
  if (auto persisted = state::persist_receiver_index(receiver); !persisted) {
    return std::unexpected(api::api_error_internal_from_string(
        rollback_device_change(receiver, std::move(before), *backup, persisted.error())));
  }

  // Reached only once the index is stored; a failed store returns before the invitation is closed
  // here.
  receiver.pairing_invitation_expires_at = std::nullopt;
  log_line(receiver, state::LogLine("pair_device_success client_device_id={} backup_space={} "
                                 "storage_layout={} paired_at={}",
                                 state::log_text(client_id), state::log_text(receiver.backup_space_name),
                                 state::log_text(state::kStorageLayout), state::log_text(paired_at)));
  return reply;
}

}  // namespace corvanta::native_receiver::pairing
