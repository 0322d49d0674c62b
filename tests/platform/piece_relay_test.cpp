/*
 * Runs relay_pieces between a scripted reader and a recording writer, and checks what arrives and
 * when both stop. Source produces a predictable byte pattern in reads of limited size, and Sink
 * keeps the bytes and the size of each piece. Either can be told to fail at a chosen point, and
 * expected_bytes rebuilds the pattern for comparison.
 */
#include "platform/piece_relay.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvanta::platform {
namespace {

// A source of `total` bytes handed out at most `step` at a time; `fail_at`
// makes the read that reaches that offset fail.
struct Source {
  std::size_t total;
  std::size_t step;
  std::size_t fail_at = SIZE_MAX;
  std::size_t position = 0;

  std::expected<std::size_t, std::string> operator()(std::span<std::byte> out) {
    if (position >= fail_at) return std::unexpected(std::string("read failed"));
    // At the end total - position is 0, so the read returns 0, which is how the relay learns that
    // the data is over.
    const std::size_t n = std::min({out.size(), step, total - position});
    // The pattern repeats every 251 bytes, which does not divide 4096: the second piece starts
    // with 80, not 0, so swapped pieces would be noticed.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((position + i) % 251);
    position += n;
    return n;
  }
};

struct Sink {
  std::vector<std::byte> bytes;
  std::vector<std::size_t> pieces;
  std::size_t fail_on_piece = SIZE_MAX;

  std::expected<void, std::string> take(std::span<const std::byte> piece) {
    // The count of accepted pieces is the index of the next one, so 1 refuses the second piece.
    if (pieces.size() == fail_on_piece) return std::unexpected(std::string("write failed"));
    pieces.push_back(piece.size());
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return {};
  }
};

std::vector<std::byte> expected_bytes(std::size_t count) {
  std::vector<std::byte> bytes(count);
  // This must stay the same formula as in Source, counted from offset 0.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::byte>(i % 251);
  return bytes;
}

TEST(PieceRelayTest, EveryByteArrivesInOrderInWholePiecesButTheLast) {
  // The pairs cover no data, exactly one piece, reads that do not line up with pieces (10000 bytes
  // arrive as 4096, 4096 and 1808), and single-byte reads.
  for (auto [total, step] : {std::pair<std::size_t, std::size_t>{0, 7}, {4096, 4096}, {10000, 3000}, {40000, 1}}) {
    Source source{total, step};
    Sink sink;
    auto relayed = relay_pieces<std::string>(
        4096, [&](std::span<std::byte> out) { return source(out); },
        [&](std::span<const std::byte> piece) { return sink.take(piece); });
    ASSERT_TRUE(relayed.has_value()) << total;
    EXPECT_EQ(sink.bytes, expected_bytes(total)) << total;
    // Adding 1 on the left avoids size() - 1, which would wrap around for the empty list of the
    // first pair.
    for (std::size_t i = 0; i + 1 < sink.pieces.size(); ++i) EXPECT_EQ(sink.pieces[i], 4096u) << total;
  }
}

TEST(PieceRelayTest, TheFirstErrorOfEitherSideStopsBoth) {
  // Three reads of 4096 bytes succeed and bring the position to 12288, so the fourth fails.
  Source failing_read{100000, 4096, 3 * 4096};
  Sink sink;
  auto read_error = relay_pieces<std::string>(
      4096, [&](std::span<std::byte> out) { return failing_read(out); },
      [&](std::span<const std::byte> piece) { return sink.take(piece); });
  EXPECT_EQ(read_error, std::unexpected(std::string("read failed")));
  EXPECT_EQ(sink.bytes, expected_bytes(3 * 4096));  // what was read before it is written

  Source source{100000, 4096};
  Sink failing_write;
  failing_write.fail_on_piece = 1;
  auto write_error = relay_pieces<std::string>(
      4096, [&](std::span<std::byte> out) { return source(out); },
      [&](std::span<const std::byte> piece) { return failing_write.take(piece); });
  EXPECT_EQ(write_error, std::unexpected(std::string("write failed")));
  EXPECT_EQ(failing_write.pieces, std::vector<std::size_t>{4096});
  // The reading stopped soon after: at most the pieces in flight were read.
  EXPECT_LE(source.position, 4u * 4096);
}

}  // namespace
}  // namespace corvanta::platform
