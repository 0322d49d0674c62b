// The numbers that the phone and the receiver agree on for one upload.
#pragma once

#include <cstdint>
#include <limits>

namespace corvanta::native_receiver::uploads {

// Largest chunk body a phone may send; told to it as `chunk_size`.
inline constexpr std::uint64_t kUploadChunkSize = 16777216;  // 16 MiB

// Free space that must remain beyond every byte still expected.
inline constexpr std::uint64_t kStorageSafetyReserveBytes = 2147483648;  // 2 GiB

// Pending plus outstanding bytes above this cannot take the reserve on top.
inline constexpr std::uint64_t kLargestReservableBytes =
    std::numeric_limits<std::uint64_t>::max() - kStorageSafetyReserveBytes;

// Most resources one manifest may list.
inline constexpr std::size_t kMaxManifestResources = 1000;

}  // namespace corvanta::native_receiver::uploads
