/*
 * Computes a proof as text for the phone's side and checks a presented one for the receiver's
 * side. Both directions build the message and the MAC with the same two helpers, so they agree
 * byte for byte. Checking first decodes the header value, then recomputes the MAC with one stored
 * device id after another as the key until one matches. Nothing is kept between calls.
 */
#include "native_receiver/pairing/visibility_proof.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "native_receiver/pairing/pairing_constants.h"
#include "native_receiver/state/base64url.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::pairing {
namespace {

using Mac = std::array<std::uint8_t, 32>;

// The proof is 32 bytes in unpadded base64url: 43 characters.
constexpr std::size_t kProofLength = 43;

// The label, the order of the parts and the colon are all covered by the MAC, so changing one of
// them makes proofs built the old way stop matching.
std::string proof_message(std::string_view receiver_id, std::string_view fingerprint) {
  std::string message(kDeviceVisibilityProofLabel);
  message += receiver_id;
  message += ':';
  message += fingerprint;
  return message;
}

Mac hmac_sha256(std::string_view key, std::string_view message) {
  Mac mac{};
  unsigned int length = 0;
  // SHA-256 yields 32 bytes, which exactly fill the array; a longer digest would write past its
  // end.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
       &length);
  return mac;
}

// Strict unpadded base64url of exactly 32 bytes, so that each proof has one spelling.
std::optional<Mac> decode_proof(std::string_view text) {
  if (text.size() != kProofLength) return std::nullopt;
  const std::optional<std::string> bytes = state::decode_base64url(text);
  // The size check keeps the copy below inside the 32 bytes of `out`.
  if (!bytes || bytes->size() != Mac().size()) return std::nullopt;
  Mac out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

std::string device_visibility_proof(std::string_view client_device_id,
                                    std::string_view receiver_id,
                                    std::string_view tls_public_key_sha256) {
  const Mac mac =
      hmac_sha256(client_device_id, proof_message(receiver_id, tls_public_key_sha256));
  return state::encode_base64url(mac);
}

bool verify_device_visibility_proof(const state::NativeReceiverState& receiver,
                                    std::string_view header_value) {
  const auto presented = decode_proof(header_value);
  if (!presented) return false;
  // Built once, because only the key differs from device to device.
  const std::string message = proof_message(receiver.receiver_id, receiver.tls_public_key_sha256);
  for (const auto& [client_device_id, device] : receiver.devices) {
    // The id is trimmed only for this comparison; the MAC below is keyed with the id exactly as
    // stored.
    if (platform::trim_unicode(client_device_id) == state::kDesktopClientId) continue;
    const Mac expected = hmac_sha256(client_device_id, message);
    if (CRYPTO_memcmp(expected.data(), presented->data(), expected.size()) == 0) return true;
  }
  return false;
}

}  // namespace corvanta::native_receiver::pairing
