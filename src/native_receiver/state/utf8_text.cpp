#include "native_receiver/state/utf8_text.h"

#include <cstdint>

namespace corvanta::native_receiver::state {
namespace {

// Length of the well-formed sequence at `pos`, or 0 with `*bad` set to the number of
// bytes of the maximal ill-formed subpart that one U+FFFD replaces.
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t* bad) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (pos + i >= s.size() || byte(pos + i) < lo || byte(pos + i) > hi) {
      *bad = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t bad = 0;
    std::size_t n = sequence_at(bytes, pos, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::size_t count_scalar_values(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace corvanta::native_receiver::state
