// The receiver state that the benchmarks fill an index with: one phone whose
// token is given, 20 uploads and `rows` verified resources with varied fields.
#pragma once

#include <cstddef>
#include <string_view>

#include "native_receiver/state/native_receiver_persist.h"

namespace corvanta::bench {

// A receiver state holding one paired phone, "phone-1", whose token is given.
[[nodiscard]] native_receiver::state::NativeReceiverPersist phone_persist(std::string_view phone_token);

[[nodiscard]] native_receiver::state::NativeReceiverPersist generated_persist(std::size_t rows,
                                                                            std::string_view phone_token);

}  // namespace corvanta::bench
