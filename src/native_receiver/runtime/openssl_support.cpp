/*
 * Turns OpenSSL errors and SHA-256 digests into text for the rest of the runtime.
 */
#include "native_receiver/runtime/openssl_support.h"

#include <array>

#include <openssl/err.h>
#include <openssl/sha.h>

namespace corvanta::native_receiver::runtime {

std::string take_openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  // Entries left behind could be taken for the cause of a later failure on this thread.
  ERR_clear_error();
  // ERR_get_error gives 0 for an empty queue.
  if (code == 0) return std::string(fallback);
  std::array<char, 256> buffer{};
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return std::string(buffer.data());
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    // High half first: 0xa7 becomes "a7".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

std::string sha256_hex(std::string_view text) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace corvanta::native_receiver::runtime
