// A secure random source for tests that hands out scripted bytes, then fails.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/env.h"

namespace corvanta::native_receiver::pairing {

class ScriptedRandomEnv : public platform::EnvWrapper {
 public:
  ScriptedRandomEnv() : EnvWrapper(platform::posix_env()) {}

  void add_bytes(const std::vector<std::uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  // A draw of four bytes that reads back as `value` (least significant byte first).
  void add_u32(std::uint32_t value) {
    add_bytes({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
  }

  std::expected<void, platform::IoError> secure_random(std::span<std::uint8_t> out) override {
    if (bytes_.size() < out.size()) return std::unexpected(platform::io_error_from_errno(EIO));
    std::copy_n(bytes_.begin(), out.size(), out.begin());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(out.size()));
    return {};
  }

 private:
  std::deque<std::uint8_t> bytes_;
};

}  // namespace corvanta::native_receiver::pairing
