/*
 * Builds the JSON status that tells a caller which receiver answers and how to pair with it,
 * narrowed to what that caller may see. pairing_status_for_request picks the view from the client
 * id, the header flag and the proof, and every view ends in build_pairing_status, which replaces
 * an expired code before it reads the state. The two flags and the mode text decide which values
 * are filled in. Withheld values become null, or a fixed name for receiver_name, so the set of
 * keys is the same in each view.
 */
#include "native_receiver/pairing/pairing_status.h"

#include <fmt/format.h>

#include "native_receiver/api/api_error.h"
#include "native_receiver/pairing/authorization_texts.h"
#include "native_receiver/pairing/pairing_code_state.h"
#include "native_receiver/pairing/receiver_pairing_metadata.h"
#include "native_receiver/pairing/visibility_proof.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::pairing {
namespace {

constexpr std::string_view kServiceName = "corvanta-native-receiver";
constexpr std::string_view kAnonymousReceiverName = "Corvanta";

// The first record, in map order, that is not the Desktop session.
const state::NativeDevice* find_paired_phone(const state::NativeReceiverState& receiver) {
  for (const auto& [id, device] : receiver.devices) {
    // The map key is tested, not the record's own id field, and trimming makes a padded "
    // desktop-ui " count as the Desktop session too.
    if (platform::trim_unicode(id) != state::kDesktopClientId) return &device;
  }
  return nullptr;
}

nlohmann::json text_or_null(bool present, std::string_view text) {
  return present ? nlohmann::json(text) : nlohmann::json(nullptr);
}

}  // namespace

std::string build_pairing_url(const state::NativeReceiverState& receiver,
                              std::optional<std::string_view> code,
                              std::string_view expires_at_text) {
  // The four-argument overload takes owned optional strings, so the view is copied; an absent code
  // stays absent and the link then has no code key.
  std::optional<std::string> code_text;
  if (code) code_text.emplace(*code);
  return build_pairing_url(receiver.base_url, receiver.tls_public_key_sha256, code_text,
                           std::string(expires_at_text));
}

std::expected<nlohmann::json, std::string> build_pairing_status(
    state::NativeReceiverState& receiver, bool include_code, bool include_owner_details,
    std::string_view mode) {
  // This has to come before the expiry and the code are read, because a rotation replaces both and
  // the link must carry a matching pair.
  if (auto fresh = rotate_expired_pairing_code(receiver); !fresh) {
    return std::unexpected(std::move(fresh.error()));
  }
  const std::string expires_at = platform::format_utc_timestamp(receiver.pairing_code_expires_at);
  std::optional<std::string> code;
  // Without include_code the code is missing from the link as well as from the pairing_code
  // member, so the link does not reveal what the member withholds.
  if (include_code) code = receiver.pairing_code;
  const std::string url = build_pairing_url(
      receiver, code ? std::optional<std::string_view>(*code) : std::nullopt, expires_at);
  // A null phone means either that owner details are withheld or that no phone is paired; the
  // paired_at and paired_device_name members look the same in both cases.
  const state::NativeDevice* phone = include_owner_details ? find_paired_phone(receiver) : nullptr;

  nlohmann::json status = nlohmann::json::object();
  status["backup_space_id"] = receiver.backup_space_id ? nlohmann::json(*receiver.backup_space_id)
                                                       : nlohmann::json(nullptr);
  status["backup_space_name"] = text_or_null(include_owner_details, receiver.backup_space_name);
  status["base_url"] = receiver.base_url;
  status["desktop_name"] =
      text_or_null(include_owner_details || mode == "invitation", receiver.desktop_name);
  status["discovery_mode"] = mode;
  status["paired_at"] = phone ? nlohmann::json(phone->paired_at) : nlohmann::json(nullptr);
  // The hidden view gives this fixed word whether or not a phone is paired, so it says nothing
  // about the pairing.
  status["paired_device_digest"] = text_or_null(mode == "hidden", "private");
  status["paired_device_name"] =
      phone ? nlohmann::json(phone->client_device_name) : nlohmann::json(nullptr);
  status["pairing_code"] = code ? nlohmann::json(*code) : nlohmann::json(nullptr);
  status["pairing_code_expires_at"] = expires_at;
  status["pairing_url"] = url;
  status["protocol_version"] = kPairingProtocolVersion;
  status["receiver_id"] = receiver.receiver_id;
  status["receiver_name"] =
      include_owner_details ? receiver.receiver_name : std::string(kAnonymousReceiverName);
  status["service"] = kServiceName;
  status["tls_public_key_sha256"] = receiver.tls_public_key_sha256;
  return status;
}

std::expected<nlohmann::json, std::string> build_unpaired_pairing_status(
    state::NativeReceiverState& receiver) {
  const bool invitation = is_pairing_invitation_open(receiver);
  return build_pairing_status(receiver, false, false, invitation ? "invitation" : "hidden");
}

std::expected<nlohmann::json, api::ApiError> pairing_status_for_request(
    state::NativeReceiverState& receiver, const std::optional<std::string>& client,
    bool authorization_sent, std::optional<std::string_view> proof) {
  std::expected<nlohmann::json, std::string> status;
  // A header that led to no client is refused before the proof is looked at, so a rejected token
  // never falls back to the owned or anonymous view.
  if (authorization_sent && !client) {
    return std::unexpected(api::ApiError{.message = std::string(kAuthorizationTokenInvalid),
                                             .code = std::nullopt,
                                             .status = 401});
  }
  // The id is compared without trimming: "desktop-ui " would get the owned view, which has no
  // code.
  if (client && *client == state::kDesktopClientId) {
    status = build_pairing_status(receiver, true, true, "desktop");
  } else if (client || (proof && verify_device_visibility_proof(receiver, *proof))) {
    status = build_pairing_status(receiver, false, true, "owned");
  } else {
    status = build_unpaired_pairing_status(receiver);
  }
  if (!status) return std::unexpected(api::api_error_internal_from_string(status.error()));
  return std::move(*status);
}

}  // namespace corvanta::native_receiver::pairing
