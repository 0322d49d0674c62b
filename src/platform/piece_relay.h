// A stream moved through two aligned buffers that take turns: the calling
// thread fills one while a helper thread drains the other, so that reading a
// stream and writing or hashing it happen at the same time (a disk read beside
// a digest, a TLS body beside a disk write).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <optional>
#include <semaphore>
#include <span>
#include <thread>

#include "platform/direct_write.h"

namespace corvanta::platform {

// `fill(std::span<std::byte>)` returns the bytes it put at the span's start (0:
// the stream ended) or an error E; each piece is filled whole before it is
// handed over, except the last. `drain(std::span<const std::byte>)` takes the
// pieces in order and returns nothing or an error E. The first error of either
// side stops both and is returned (a fill error before a drain error); every
// piece filled before an error was drained or refused when this returns.
template <typename E, typename Fill, typename Drain>
std::expected<void, E> relay_pieces(std::size_t piece_size, Fill&& fill, Drain&& drain) {
  std::array<AlignedBuffer, 2> buffers{AlignedBuffer(piece_size), AlignedBuffer(piece_size)};
  std::array<std::size_t, 2> sizes{};  // 0: no more pieces
  std::array<std::binary_semaphore, 2> empty{std::binary_semaphore(1), std::binary_semaphore(1)};
  std::array<std::binary_semaphore, 2> filled{std::binary_semaphore(0), std::binary_semaphore(0)};
  std::optional<E> drain_error;  // written by the helper before it frees a buffer
  std::atomic<bool> drain_failed = false;

  std::optional<E> fill_error;
  {
    // Ends at the piece of size 0; joined at the end of this block, before the
    // buffers go.
    std::jthread helper([&] {
      for (std::size_t i = 0;; i ^= 1) {
        filled[i].acquire();
        if (sizes[i] == 0) return;
        if (!drain_failed.load()) {
          auto drained = drain(std::span<const std::byte>(buffers[i].bytes().first(sizes[i])));
          if (!drained) {
            drain_error.emplace(std::move(drained.error()));
            drain_failed.store(true);
          }
        }
        empty[i].release();
      }
    });
    bool ended = false;
    for (std::size_t i = 0;; i ^= 1) {
      empty[i].acquire();
      std::size_t size = 0;
      const std::span<std::byte> piece = buffers[i].bytes();
      while (!ended && !drain_failed.load() && size < piece.size()) {
        auto got = fill(piece.subspan(size));
        if (!got) {
          fill_error.emplace(std::move(got.error()));
          ended = true;
        } else if (*got == 0) {
          ended = true;
        } else {
          size += *got;
        }
      }
      if (fill_error || drain_failed.load()) size = 0;
      sizes[i] = size;
      filled[i].release();
      if (size == 0) break;
    }
  }
  if (fill_error) return std::unexpected(std::move(*fill_error));
  if (drain_error) return std::unexpected(std::move(*drain_error));
  return {};
}

}  // namespace corvanta::platform
