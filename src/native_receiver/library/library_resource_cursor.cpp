/*
 * Converts a cursor of four strings to a single text and back. Encoding writes the record as JSON
 * and wraps it in base64url; decoding takes the same steps in reverse, and both rely on the field
 * table below.
 */
#include "native_receiver/library/library_resource_cursor.h"

#include <tuple>

#include "native_receiver/state/base64url.h"
#include "native_receiver/state/record_codec.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::state {

// Stands before the functions that use it, because a specialization must be declared before its
// first use. The number in length_text has to match the count of fields.
template <>
struct RecordTraits<library::LibraryResourceCursor> {
  using R = library::LibraryResourceCursor;
  static constexpr std::string_view type_text = "struct LibraryResourceCursor";
  static constexpr std::string_view length_text = "struct LibraryResourceCursor with 4 elements";
  // These names are part of the encoded text, so renaming one affects cursors that clients already
  // hold.
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"sort", &R::sort},
      Field<R, std::string>{"primary", &R::primary},
      Field<R, std::string>{"secondary", &R::secondary},
      Field<R, std::string>{"resource_id", &R::resource_id},
  };
};

}  // namespace corvanta::native_receiver::state

namespace corvanta::native_receiver::library {

std::expected<std::string, std::string> encode_library_resource_cursor(
    const LibraryResourceCursor& cursor) {
  std::string text;
  if (auto written = state::write_record_json(text, cursor); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return state::encode_base64url(text);
}

std::expected<LibraryResourceCursor, std::string> read_library_resource_cursor(
    state::JsonReader& reader) {
  return state::read_record_json<LibraryResourceCursor>(reader);
}

std::expected<LibraryResourceCursor, std::string> decode_library_resource_cursor(
    std::string_view text) {
  // Whitespace around the text is dropped before decoding.
  const std::optional<std::string> bytes = state::decode_base64url(platform::trim_unicode(text));
  if (!bytes) return std::unexpected(std::string("cursor is not unpadded base64url"));
  return state::read_json_text(*bytes, read_library_resource_cursor);
}

}  // namespace corvanta::native_receiver::library
