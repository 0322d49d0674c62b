// A request body that a handler reads as it arrives, so that a large body goes
// to its destination piece by piece instead of being held in memory whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "native_receiver/api/api_error.h"

namespace corvanta::native_receiver::api {

class RequestBody {
 public:
  virtual ~RequestBody() = default;

  // The declared length of the body.
  [[nodiscard]] virtual std::uint64_t size() const = 0;

  // Reads the next bytes of the body into `out` (never past its end). Returns 0
  // once every byte has been read and the request is complete; only then may
  // the handler act on the whole body. A failure is final: the request is
  // abandoned and its bytes must not count.
  [[nodiscard]] virtual std::expected<std::size_t, ApiError> read(std::span<std::uint8_t> out) = 0;

  // A read that waits for a silent client gives up (fails) once `abandoned` is
  // set, seen each time a wait times out. The flag outlives the body's reads. A
  // body that never waits ignores it.
  virtual void end_waits_when(const std::atomic<bool>* abandoned) { (void)abandoned; }
};

// A body already held in memory; borrows the bytes.
class MemoryRequestBody final : public RequestBody {
 public:
  explicit MemoryRequestBody(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::size_t, ApiError> read(std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace corvanta::native_receiver::api
