#include "native_receiver/state/device_token.h"

#include <cstdint>
#include <span>

#include <openssl/evp.h>

#include "native_receiver/state/device_constants.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/random_id.h"

namespace corvanta::native_receiver::state {
namespace {

// RFC 4648 section 5, without padding.
std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                               static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> generate_device_token() {
  auto bytes = state::secure_random_bytes(kDeviceTokenRandomBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::string(kDeviceTokenPrefix) + base64url(*bytes);
}

std::string hash_device_token(std::string_view token) { return state::sha256_hex(token); }

}  // namespace corvanta::native_receiver::state
