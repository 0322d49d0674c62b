/*
 * Draws pairing codes from secure random bytes, starting over when a draw would skew the
 * distribution or repeat the current code.
 */
#include "native_receiver/pairing/pairing_code.h"

#include <cstdint>

#include <fmt/format.h>

#include "native_receiver/state/random_id.h"

namespace corvanta::native_receiver::pairing {
namespace {

constexpr std::uint32_t kCodeSpace = 1'000'000;
// Values above the last whole multiple of kCodeSpace would favour low codes.
constexpr std::uint32_t kLargestUnbiasedDraw = 4'293'999'999;

}  // namespace

std::expected<std::string, std::string> generate_pairing_code(std::string_view current) {
  while (true) {
    auto bytes = state::secure_random_bytes(4);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto& b = *bytes;
    std::uint32_t draw = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                         std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    // Accepted draws form exactly 4294 blocks of 1,000,000, so each code is equally likely; the
    // top 967,296 values are drawn again.
    if (draw > kLargestUnbiasedDraw) continue;
    // Padding keeps six digits: 42 becomes "000042".
    std::string code = fmt::format("{:06}", draw % kCodeSpace);
    if (code != current) return code;
  }
}

}  // namespace corvanta::native_receiver::pairing
