// Keyed digests of a presented pairing code and of a normalized pair request,
// so that a repeated pairing can be recognised without keeping either. They
// never leave the process and only have to be stable within one receiver run.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::native_receiver::pairing {

// Appends one length-prefixed field to a digest input stream: the byte length
// as an unsigned 64-bit big-endian number, then the bytes.
void digest_length_prefixed(std::string& stream, std::string_view bytes);

// Appends the canonical form of a JSON value: a tag byte per kind ("n", "b",
// "d", "s", "a", "o") and its content, with object keys in ascending byte
// order whatever the object's storage order. A number keeps the kind the JSON
// reader gave it: 1 is written "1", 1.0 and 1e0 are written "1.0".
void digest_canonical_json(std::string& stream, const nlohmann::json& value);

// SHA-256 over the fixed digest label, `digest_key` and the context label as
// length-prefixed fields, `payload`, and `digest_key` again; 64 lower-case hex
// digits.
std::string keyed_pairing_digest(std::string_view digest_key, std::string_view context,
                                 std::string_view payload);

// The code digest of a presented (already trimmed) pairing code.
std::string pairing_code_digest(std::string_view digest_key, std::string_view code);

// The request digest of a normalized pair request object.
std::string pairing_request_digest(std::string_view digest_key,
                                   const nlohmann::json& normalized_request);

}  // namespace corvanta::native_receiver::pairing
