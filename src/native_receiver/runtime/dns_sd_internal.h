// The announcement thread below the announceability checks, for tests that bring
// their own interface (a veth end is no hardware interface).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "native_receiver/runtime/dns_sd_announcement.h"

namespace corvanta::native_receiver::runtime::internal {

struct DnsSdServiceRequest {
  std::string identifier;       // 32 hex digits
  unsigned interface_index = 0;
  std::uint16_t port = 0;
};

// Starts the "corvanta-dns-sd" thread; the system's error code when it cannot.
[[nodiscard]] std::expected<BonjourRegistration, std::int32_t> start_dns_sd_thread(
    DnsSdServiceRequest request);

}  // namespace corvanta::native_receiver::runtime::internal
