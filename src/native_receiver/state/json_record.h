// The strict JSON reader that every stored record and request body goes through.
//
// One pass of nlohmann's SAX parser checks the whole text (syntax, UTF-8, at most
// 127 levels of nesting, nothing but JSON whitespace after the value) and keeps it
// as a stream of events with their line and column. Record readers then walk the
// stream: they see every member of an object, so a repeated field is refused, an
// unknown one skipped, and every error names where it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvanta::native_receiver::state {

inline constexpr std::size_t kJsonMaxNestingDepth = 127;

enum class JsonEventKind : std::uint8_t {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kKey,     // value holds the member name as a string
  kScalar,  // value holds null, a boolean, a number or a string
};

struct JsonEvent {
  JsonEventKind kind = JsonEventKind::kScalar;
  std::size_t line = 1;
  std::size_t column = 0;
  nlohmann::json value;
};

class JsonReader {
 public:
  // Parses a whole text; fails with the parser's error at its line and column.
  [[nodiscard]] static std::expected<JsonReader, std::string> parse(std::string_view text);

  // True when the next event is a JSON null / a "[" / a "{".
  bool at_null() const;
  bool at_array() const;
  bool at_object() const;
  bool at_end() const { return next_ >= events_.size(); }

  void skip_null();  // Requires: at_null().
  void skip_value();

  [[nodiscard]] std::expected<std::string, std::string> read_string();
  [[nodiscard]] std::expected<std::uint64_t, std::string> read_u64();
  [[nodiscard]] std::expected<std::uint32_t, std::string> read_u32();
  [[nodiscard]] std::expected<std::uint8_t, std::string> read_u8();
  [[nodiscard]] std::expected<double, std::string> read_f64();
  [[nodiscard]] std::expected<bool, std::string> read_bool();
  // Any value; a repeated member name inside it keeps the later member.
  [[nodiscard]] std::expected<nlohmann::json, std::string> read_value();

  // Consumes "[" or "{"; anything else fails with the invalid-type error naming
  // `expected` ("a sequence", "struct NativeDevice", ...).
  [[nodiscard]] std::expected<void, std::string> begin_array(std::string_view expected);
  [[nodiscard]] std::expected<void, std::string> begin_object(std::string_view expected);
  // Consumes "]" when it comes next.
  bool end_array();
  // The next member name of the open object, or nullopt after consuming "}".
  std::optional<std::string> next_key();

  // A mark of the next event, and " at line L column C" of a marked event.
  std::size_t mark() const { return next_; }
  // Returns to a mark taken earlier on this reader, so a value can be read again.
  void seek(std::size_t mark) { next_ = mark; }
  std::string position_at(std::size_t mark) const;
  // `message` followed by the position of the next event (or the end).
  std::string error_here(std::string_view message) const;
  // The error for a value of the wrong kind at the next event.
  std::string invalid_type_here(std::string_view expected) const;

 private:
  JsonReader() = default;
  const JsonEvent* peek() const { return at_end() ? nullptr : &events_[next_]; }
  nlohmann::json build_value();

  std::vector<JsonEvent> events_;
  std::size_t next_ = 0;
  std::size_t end_line_ = 1;
  std::size_t end_column_ = 0;
};

// A whole text as one generic value (request bodies, stored JSON values).
// Object members come out in ascending key order; a repeated name keeps the later one.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text);

// How a reader settles a field whose member is missing (object form) or whose
// position lies past the end of the array (array form).
enum class WhenAbsent : std::uint8_t {
  kRequired,         // both forms fail
  kDefault,          // the field keeps its default (null, [], 0, false) in both forms
  kRequiredInArray,  // object form: default; array form: fails
  kOmitted,          // like kDefault, and the writers leave the member out when empty
};

struct RecordField {
  std::string_view key;
  WhenAbsent when_absent;
};

struct RecordShape {
  std::string_view type_text;    // "struct NativeDevice"
  std::string_view length_text;  // "struct NativeDevice with 8 elements"
  std::span<const RecordField> fields;
};

// Reads one record in object or array form. `read_field(i)` reads the value of
// field i into the caller's record; fields never read keep their defaults.
[[nodiscard]] std::expected<void, std::string> read_record(
    JsonReader& reader, const RecordShape& shape,
    const std::function<std::expected<void, std::string>(std::size_t)>& read_field);

// Reads `text` as exactly one value with `read` (a record reader taking a JsonReader&).
template <typename Read>
[[nodiscard]] auto read_json_text(std::string_view text, Read&& read) -> decltype(read(
    std::declval<JsonReader&>())) {
  auto reader = JsonReader::parse(text);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return read(*reader);
}

}  // namespace corvanta::native_receiver::state
