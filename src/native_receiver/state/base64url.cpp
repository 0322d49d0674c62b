/*
 * Converts between bytes and unpadded base64url text with a small bit buffer: the encoder takes in
 * 8 bits and gives out 6, the decoder the reverse. kAlphabet and digit_of must describe the same
 * order, or texts would not decode to the bytes they came from.
 */
#include "native_receiver/state/base64url.h"

namespace corvanta::native_receiver::state {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int digit_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  // Zero is the digit of 'A', so a negative value marks a foreign character.
  return -1;
}

}  // namespace

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::uint8_t byte : bytes) {
    bits = (bits << 8) | byte;
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      out += kAlphabet[(bits >> bit_count) & 0x3F];
    }
    bits &= (1u << bit_count) - 1;
  }
  // Pads the last bits with zeros on the right. The byte 0xFF gives '_' (63) and leaves 11, which
  // becomes 110000 = 48, 'w'.
  if (bit_count > 0) out += kAlphabet[(bits << (6 - bit_count)) & 0x3F];
  return out;
}

std::string encode_base64url(std::string_view bytes) {
  return encode_base64url(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decode_base64url(std::string_view text) {
  // One character alone cannot carry a whole byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const int digit = digit_of(c);
    if (digit < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
      bits &= (1u << bit_count) - 1;
    }
  }
  // Left-over bits must be zero, so that every byte string has one spelling.
  if (bits != 0) return std::nullopt;
  return out;
}

}  // namespace corvanta::native_receiver::state
