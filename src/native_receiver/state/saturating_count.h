// Unsigned counters that never wrap: additions stop at the largest value,
// subtractions at 0.
#pragma once

#include <cstdint>
#include <limits>

namespace corvanta::native_receiver::state {

constexpr void saturating_add(std::uint64_t& total, std::uint64_t amount) {
  total = amount > std::numeric_limits<std::uint64_t>::max() - total
              ? std::numeric_limits<std::uint64_t>::max()
              : total + amount;
}

constexpr void saturating_sub(std::uint64_t& total, std::uint64_t amount) {
  total = amount > total ? 0 : total - amount;
}

}  // namespace corvanta::native_receiver::state
