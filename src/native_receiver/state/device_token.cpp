/*
 * Builds a token as a fixed prefix plus encoded random bytes, and hashes the text given to it
 * unchanged, so a token stripped of its prefix or carrying extra white space gives a different
 * digest.
 */
#include "native_receiver/state/device_token.h"

#include <cstdint>
#include <span>

#include "native_receiver/state/base64url.h"
#include "native_receiver/state/device_constants.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/random_id.h"

namespace corvanta::native_receiver::state {

std::expected<std::string, std::string> generate_device_token() {
  auto bytes = state::secure_random_bytes(kDeviceTokenRandomBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::string(kDeviceTokenPrefix) + encode_base64url(*bytes);
}

std::string hash_device_token(std::string_view token) { return state::sha256_hex(token); }

}  // namespace corvanta::native_receiver::state
