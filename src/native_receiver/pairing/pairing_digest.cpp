#include "native_receiver/pairing/pairing_digest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>


#include "native_receiver/pairing/pairing_constants.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/hex_text.h"

namespace corvanta::native_receiver::pairing {
namespace {

using Json = nlohmann::json;

void append_u64_big_endian(std::string& stream, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    stream.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

bool key_bytes_less(const std::string* a, const std::string* b) {
  std::size_t common = std::min(a->size(), b->size());
  int order = common == 0 ? 0 : std::memcmp(a->data(), b->data(), common);
  return order != 0 ? order < 0 : a->size() < b->size();
}

// One step of the walk: a value to write, or an object key to write as a field.
using Step = std::variant<const Json*, const std::string*>;

}  // namespace

void digest_length_prefixed(std::string& stream, std::string_view bytes) {
  append_u64_big_endian(stream, bytes.size());
  stream.append(bytes);
}

// The walk keeps its own stack: a request body comes from the network and may
// nest deeper than the call stack would bear.
void digest_canonical_json(std::string& stream, const Json& value) {
  std::vector<Step> pending{&value};
  while (!pending.empty()) {
    Step step = pending.back();
    pending.pop_back();
    if (const auto* key = std::get_if<const std::string*>(&step)) {
      digest_length_prefixed(stream, **key);
      continue;
    }
    const Json& item = *std::get<const Json*>(step);
    switch (item.type()) {
      case Json::value_t::boolean:
        stream.push_back('b');
        stream.push_back(item.get<bool>() ? '\x01' : '\x00');
        break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        stream.push_back('d');
        digest_length_prefixed(stream, item.dump());
        break;
      case Json::value_t::string:
        stream.push_back('s');
        digest_length_prefixed(stream, item.get_ref<const std::string&>());
        break;
      case Json::value_t::array:
        stream.push_back('a');
        append_u64_big_endian(stream, item.size());
        for (auto it = item.rbegin(); it != item.rend(); ++it) pending.emplace_back(&*it);
        break;
      case Json::value_t::object: {
        stream.push_back('o');
        append_u64_big_endian(stream, item.size());
        std::vector<std::pair<const std::string*, const Json*>> entries;
        entries.reserve(item.size());
        for (auto it = item.begin(); it != item.end(); ++it) entries.emplace_back(&it.key(), &*it);
        std::ranges::sort(
            entries, [](const auto& a, const auto& b) { return key_bytes_less(a.first, b.first); });
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
          pending.emplace_back(it->second);
          pending.emplace_back(it->first);
        }
        break;
      }
      default:  // null; a parsed document holds no binary or discarded values
        stream.push_back('n');
        break;
    }
  }
}

std::string keyed_pairing_digest(std::string_view digest_key, std::string_view context,
                                 std::string_view payload) {
  // The key is fed on both sides of the payload, each time length-prefixed, so no
  // stream of one context can be read as another's.
  std::string input(kPairingDigestLabel);
  digest_length_prefixed(input, digest_key);
  digest_length_prefixed(input, context);
  input.append(payload);
  digest_length_prefixed(input, digest_key);
  return state::sha256_hex(input);
}

std::string pairing_code_digest(std::string_view digest_key, std::string_view code) {
  std::string payload;
  digest_length_prefixed(payload, code);
  return keyed_pairing_digest(digest_key, kPairingCodeDigestContext, payload);
}

std::string pairing_request_digest(std::string_view digest_key,
                                   const nlohmann::json& normalized_request) {
  std::string payload;
  digest_canonical_json(payload, normalized_request);
  return keyed_pairing_digest(digest_key, kPairingRequestDigestContext, payload);
}

}  // namespace corvanta::native_receiver::pairing
