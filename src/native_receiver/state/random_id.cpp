/*
 * Draws bytes from the platform's secure random source and spells them as hex or base64url text.
 * Both text makers go through secure_random_bytes and hand its error on unchanged.
 */
#include "native_receiver/state/random_id.h"

#include "native_receiver/state/base64url.h"
#include "native_receiver/state/hex_text.h"
#include "platform/env.h"

namespace corvanta::native_receiver::state {

std::expected<std::vector<std::uint8_t>, std::string> secure_random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // The vector has its full size before the call; on failure it is dropped, so callers get either
  // `count` bytes or an error.
  if (!platform::env().secure_random(bytes)) {
    return std::unexpected(std::string(kSecureRandomUnavailable));
  }
  return bytes;
}

std::expected<std::string, std::string> new_random_id(std::string_view prefix) {
  auto bytes = secure_random_bytes(16);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string id(prefix);
  id += '-';
  id += lower_hex(*bytes);
  return id;
}

std::expected<std::string, std::string> new_secret_token() {
  auto bytes = secure_random_bytes(32);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return encode_base64url(*bytes);
}

}  // namespace corvanta::native_receiver::state
