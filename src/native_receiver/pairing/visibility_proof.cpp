#include "native_receiver/pairing/visibility_proof.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "native_receiver/pairing/pairing_constants.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::pairing {
namespace {

using Mac = std::array<std::uint8_t, 32>;

// The proof is 32 bytes in unpadded base64url: 43 characters.
constexpr std::size_t kProofLength = 43;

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
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
       &length);
  return mac;
}

int base64url_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Strict unpadded base64url of exactly 32 bytes: the bits left over after the
// last whole byte must be zero, so that each proof has one spelling.
std::optional<Mac> decode_proof(std::string_view text) {
  if (text.size() != kProofLength) return std::nullopt;
  Mac out{};
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const int digit = base64url_digit(c);
    if (digit < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out[written++] = static_cast<std::uint8_t>(bits >> bit_count);
      bits &= (1u << bit_count) - 1;
    }
  }
  if (bits != 0) return std::nullopt;
  return out;
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::uint8_t byte : bytes) {
    bits = (bits << 8) | byte;
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      out += kAlphabet[(bits >> bit_count) & 0x3F];
    }
  }
  if (bit_count > 0) out += kAlphabet[(bits << (6 - bit_count)) & 0x3F];
  return out;
}

}  // namespace

std::string device_visibility_proof(std::string_view client_device_id,
                                    std::string_view receiver_id,
                                    std::string_view tls_public_key_sha256) {
  const Mac mac =
      hmac_sha256(client_device_id, proof_message(receiver_id, tls_public_key_sha256));
  return encode_base64url(mac);
}

bool verify_device_visibility_proof(const state::NativeReceiverState& receiver,
                                    std::string_view header_value) {
  const auto presented = decode_proof(header_value);
  if (!presented) return false;
  const std::string message = proof_message(receiver.receiver_id, receiver.tls_public_key_sha256);
  for (const auto& [client_device_id, device] : receiver.devices) {
    if (platform::trim_unicode(client_device_id) == state::kDesktopClientId) continue;
    const Mac expected = hmac_sha256(client_device_id, message);
    if (CRYPTO_memcmp(expected.data(), presented->data(), expected.size()) == 0) return true;
  }
  return false;
}

}  // namespace corvanta::native_receiver::pairing
