// The position of a library page: the sort it belongs to and the three keys of
// the last row in that order, handed to the client as opaque text (the cursor's
// compact JSON in unpadded base64url) and sent back unchanged. Nothing of a
// cursor is kept on the receiver.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "native_receiver/state/json_record.h"

namespace corvanta::native_receiver::library {

// Members in declaration order: the order of the JSON text and of the array form.
struct LibraryResourceCursor {
  std::string sort;
  std::string primary;
  std::string secondary;  // empty for the "received" order
  std::string resource_id;

  bool operator==(const LibraryResourceCursor&) const = default;
};

// The cursor text; the error is the JSON writer's.
[[nodiscard]] std::expected<std::string, std::string> encode_library_resource_cursor(
    const LibraryResourceCursor& cursor);

// The strict reader: an object with the four string members exactly once (other
// members skipped) or an array of exactly four strings.
[[nodiscard]] std::expected<LibraryResourceCursor, std::string> read_library_resource_cursor(
    state::JsonReader& reader);

// A cursor text from a query parameter: trimmed of white space, then only the
// exact spelling encode_library_resource_cursor gives for some JSON bytes.
[[nodiscard]] std::expected<LibraryResourceCursor, std::string> decode_library_resource_cursor(
    std::string_view text);

}  // namespace corvanta::native_receiver::library
