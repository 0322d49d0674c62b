/*
 * Hands out a body held in memory piece by piece: 10 bytes read through a 4-byte buffer come as 4,
 * 4, 2 and then 0.
 */
#include "native_receiver/api/request_body.h"

#include <algorithm>
#include <cstring>

namespace corvanta::native_receiver::api {

std::expected<std::size_t, ApiError> MemoryRequestBody::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), bytes_.size() - position_);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(out.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace corvanta::native_receiver::api
