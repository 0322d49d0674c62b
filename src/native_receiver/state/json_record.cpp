/*
 * Turns a JSON text into a flat list of events and reads typed values back from it.
 * JsonReader::parse drives the SAX parser with a CountingIterator, which moves a shared Cursor,
 * and an EventCollector, which stamps the Cursor's position on each event it stores. The typed
 * reads look at the event at next_ and step past it when it fits, so a refused value stays next
 * and the error names its position. read_record builds on them to match members or array elements
 * to a shape's fields. Since parse takes the whole text first, a syntax error anywhere is reported
 * before any record error.
 */
#include "native_receiver/state/json_record.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "native_receiver/state/json_write.h"

namespace corvanta::native_receiver::state {
namespace {

struct Cursor {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Feeds the parser byte by byte and keeps the line and column of the last byte read,
// which is where every SAX event and every parse error happens.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // The parser takes its iterators by value, so the position lives outside them, where every copy
  // updates the same Cursor.
  CountingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    // Looks at the byte being passed, so this must not be called at the end of the text.
    if (*p_ == '\n') {
      ++cursor_->line;
      cursor_->column = 0;
    } else {
      ++cursor_->column;
    }
    ++p_;
    return *this;
  }
  // The returned copy keeps the old byte pointer but shares the Cursor, which has already moved
  // on.
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_ = nullptr;
  Cursor* cursor_ = nullptr;
};

std::string at_position(std::string_view message, std::size_t line, std::size_t column) {
  return fmt::format("{} at line {} column {}", message, line, column);
}

// The description of a value in an invalid-type error.
std::string describe(const JsonEvent& event) {
  switch (event.kind) {
    case JsonEventKind::kBeginObject: return "map";
    case JsonEventKind::kBeginArray: return "sequence";
    case JsonEventKind::kEndObject:
    case JsonEventKind::kEndArray:
    case JsonEventKind::kKey: return "end of container";
    case JsonEventKind::kScalar: break;
  }
  const nlohmann::json& v = event.value;
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  // Must come before the signed test: is_number_integer() is also true for unsigned values, and
  // 18446744073709551615 read as signed would print as -1.
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("floating point `{}`", json_float_text(v.get<double>()));
  // dump() adds the quotes and escapes. It throws on invalid UTF-8, but the parser has refused
  // such text before an event could hold it.
  return fmt::format("string {}", v.dump());
}

// Collects the events of one text; refuses nesting deeper than the limit and names
// text after the value "trailing characters".
class EventCollector {
 public:
  EventCollector(std::string_view text, const Cursor* cursor, std::vector<JsonEvent>* events)
      : text_(text), cursor_(cursor), events_(events) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(std::int64_t v) { return scalar(v); }
  bool number_unsigned(std::uint64_t v) { return scalar(v); }
  // An integer beyond 64 bits, such as 18446744073709551616, also arrives here as a double, so
  // read_u64 refuses it as a floating point value.
  bool number_float(double v, const std::string&) { return scalar(v); }
  bool string(std::string& v) { return scalar(std::move(v)); }
  bool binary(nlohmann::json::binary_t&) { return false; }  // never produced by text input
  bool key(std::string& v) {
    push(JsonEventKind::kKey, std::move(v));
    return true;
  }
  bool start_object(std::size_t) { return open(JsonEventKind::kBeginObject); }
  bool start_array(std::size_t) { return open(JsonEventKind::kBeginArray); }
  bool end_object() { return close(JsonEventKind::kEndObject); }
  bool end_array() { return close(JsonEventKind::kEndArray); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::json::exception& error) {
    // Tested first, because once the outermost value is complete, whatever the parser stumbles on
    // comes after it, whatever the token looks like.
    if (complete_) {
      error_ = at_position("trailing characters", cursor_->line, cursor_->column);
    } else if (is_trailing_comma(position, last_token)) {
      error_ = at_position("trailing comma", cursor_->line, cursor_->column);
    } else {
      // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
      std::string_view what = error.what();
      // The library's prefix ends at the first ": " and carries a position of its own, which
      // at_position replaces. A message without that separator is kept whole.
      if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
      error_ = at_position(what, cursor_->line, cursor_->column);
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool scalar(nlohmann::json v) {
    push(JsonEventKind::kScalar, std::move(v));
    // With no container open, this scalar is the whole value of the text.
    if (depth_ == 0) complete_ = true;
    return true;
  }
  bool open(JsonEventKind kind) {
    // Counts the container being opened, so 127 nested "[" pass and the 128th stops the parse. The
    // limit also bounds the recursion in build_value.
    if (++depth_ > kJsonMaxNestingDepth) {
      error_ = at_position("recursion limit exceeded", cursor_->line, cursor_->column);
      return false;
    }
    push(kind, nullptr);
    return true;
  }
  bool close(JsonEventKind kind) {
    push(kind, nullptr);
    if (--depth_ == 0) complete_ = true;
    return true;
  }
  void push(JsonEventKind kind, nlohmann::json value) {
    // The cursor stands on the bracket of a container or the closing quote of a string. The parser
    // finds the end of a number by reading one byte more, so in "[1,2]" the event for 1 has column
    // 3.
    events_->push_back(JsonEvent{kind, cursor_->line, cursor_->column, std::move(value)});
  }
  // A "]" or "}" where a value or a member name had to follow a ",".
  bool is_trailing_comma(std::size_t position, const std::string& last_token) const {
    // The token text can hold more than the bracket; the bracket is its last byte.
    if (last_token.empty() || (last_token.back() != ']' && last_token.back() != '}')) return false;
    // position counts the bytes read, so the last one is at index position - 1. At the end of the
    // input the count can exceed the text's size.
    if (position == 0 || position > text_.size()) return false;
    std::size_t i = position - 1;  // the closing bracket
    // Walks back over whitespace, and the first other byte decides. For "[1, ]" position is 5 and
    // i starts at 4; the space at 3 is passed and the comma at 2 gives true.
    while (i > 0) {
      char c = text_[--i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      return c == ',';
    }
    return false;
  }

  std::string_view text_;
  const Cursor* cursor_;
  std::vector<JsonEvent>* events_;
  std::size_t depth_ = 0;
  bool complete_ = false;
  std::string error_;
};

}  // namespace

std::expected<JsonReader, std::string> JsonReader::parse(std::string_view text) {
  JsonReader reader;
  Cursor cursor;
  EventCollector collector(text, &cursor, &reader.events_);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(CountingIterator(text.data(), &cursor),
                                   CountingIterator(text.data() + text.size(), &cursor), &collector);
  } catch (const std::exception& e) {  // allocation failure; the parser reports the rest
    return std::unexpected(std::string(e.what()));
  }
  // Covers both a parser error and the collector stopping at the nesting limit; either way the
  // collector holds the message.
  if (!ok) return std::unexpected(collector.error());
  // The parser takes a NUL byte for the end of its input; no JSON text holds one
  // outside a string (where the parser refuses it), so one here follows the value.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t last_break = before.rfind('\n');
    const std::size_t column = last_break == std::string_view::npos ? nul + 1 : nul - last_break;
    return std::unexpected(at_position("trailing characters", line, column));
  }
  // Kept for errors raised once the events have run out, when no event is left to supply a
  // position.
  reader.end_line_ = cursor.line;
  reader.end_column_ = cursor.column;
  return reader;
}

bool JsonReader::at_null() const {
  const JsonEvent* e = peek();
  return e && e->kind == JsonEventKind::kScalar && e->value.is_null();
}
bool JsonReader::at_array() const {
  const JsonEvent* e = peek();
  return e && e->kind == JsonEventKind::kBeginArray;
}
bool JsonReader::at_object() const {
  const JsonEvent* e = peek();
  return e && e->kind == JsonEventKind::kBeginObject;
}

void JsonReader::skip_null() { ++next_; }

// Requires: the next event starts a value. Counts open containers to drop a whole subtree:
// {"a":[1]} is six events, with depth 1, 1, 2, 2, 1, 0 after each. A scalar leaves depth at 0 and
// ends the loop after one step.
void JsonReader::skip_value() {
  std::size_t depth = 0;
  do {
    const JsonEvent* e = peek();
    if (!e) return;
    if (e->kind == JsonEventKind::kBeginObject || e->kind == JsonEventKind::kBeginArray) ++depth;
    if (e->kind == JsonEventKind::kEndObject || e->kind == JsonEventKind::kEndArray) --depth;
    ++next_;
  } while (depth > 0);
}

std::string JsonReader::position_at(std::size_t mark) const {
  if (mark < events_.size()) return at_position("", events_[mark].line, events_[mark].column);
  return at_position("", end_line_, end_column_);
}

std::string JsonReader::error_here(std::string_view message) const {
  if (const JsonEvent* e = peek()) return at_position(message, e->line, e->column);
  return at_position(message, end_line_, end_column_);
}

std::string JsonReader::invalid_type_here(std::string_view expected) const {
  const JsonEvent* e = peek();
  if (!e) return error_here("EOF while parsing a value");
  return error_here(fmt::format("invalid type: {}, expected {}", describe(*e), expected));
}

std::expected<std::string, std::string> JsonReader::read_string() {
  const JsonEvent* e = peek();
  if (!e || e->kind != JsonEventKind::kScalar || !e->value.is_string()) {
    return std::unexpected(invalid_type_here("a string"));
  }
  ++next_;
  // e still points at the string after next_ moves, since events_ does not change size after
  // parse. The text is copied, so seek can return to it.
  return e->value.get<std::string>();
}

std::expected<std::uint64_t, std::string> JsonReader::read_u64() {
  const JsonEvent* e = peek();
  if (e && e->kind == JsonEventKind::kScalar && e->value.is_number_integer()) {
    if (e->value.is_number_unsigned()) {
      ++next_;
      return e->value.get<std::uint64_t>();
    }
    // The parser stores a number as signed when it has a minus sign, so the one such value that
    // passes is "-0", read as 0.
    std::int64_t v = e->value.get<std::int64_t>();
    if (v >= 0) {
      ++next_;
      return static_cast<std::uint64_t>(v);
    }
    return std::unexpected(error_here(fmt::format("invalid value: integer `{}`, expected u64", v)));
  }
  return std::unexpected(invalid_type_here("u64"));
}

namespace {

// A non-negative integer up to `max`, named `name` ("u32") in the errors.
template <typename T>
std::expected<T, std::string> read_bounded_unsigned(const JsonEvent* e, std::string_view name,
                                                    const JsonReader& reader, std::size_t& next) {
  if (e && e->kind == JsonEventKind::kScalar && e->value.is_number_integer()) {
    bool negative = !e->value.is_number_unsigned() && e->value.get<std::int64_t>() < 0;
    // For u8, 300 is over 255 and fails as "invalid value: integer `300`, expected u8". next moves
    // on success alone, so the error position is still that of the number.
    if (!negative && e->value.get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
      ++next;
      return static_cast<T>(e->value.get<std::uint64_t>());
    }
    return std::unexpected(
        reader.error_here(fmt::format("invalid value: {}, expected {}", describe(*e), name)));
  }
  return std::unexpected(reader.invalid_type_here(name));
}

}  // namespace

std::expected<std::uint32_t, std::string> JsonReader::read_u32() {
  return read_bounded_unsigned<std::uint32_t>(peek(), "u32", *this, next_);
}

std::expected<std::uint8_t, std::string> JsonReader::read_u8() {
  return read_bounded_unsigned<std::uint8_t>(peek(), "u8", *this, next_);
}

std::expected<double, std::string> JsonReader::read_f64() {
  const JsonEvent* e = peek();
  // Integers are accepted too: 5 reads as 5.0, and one above 2^53 may be rounded.
  if (!e || e->kind != JsonEventKind::kScalar || !e->value.is_number()) {
    return std::unexpected(invalid_type_here("f64"));
  }
  ++next_;
  return e->value.get<double>();
}

std::expected<bool, std::string> JsonReader::read_bool() {
  const JsonEvent* e = peek();
  if (!e || e->kind != JsonEventKind::kScalar || !e->value.is_boolean()) {
    return std::unexpected(invalid_type_here("a boolean"));
  }
  ++next_;
  return e->value.get<bool>();
}

// Requires: the next event starts a value. Each call consumes exactly one value, nested ones
// through recursion, and leaves next_ just past it. The loops need no bounds checks because parse
// succeeds only when every container is closed.
nlohmann::json JsonReader::build_value() {
  JsonEvent& e = events_[next_++];
  switch (e.kind) {
    case JsonEventKind::kBeginObject: {
      nlohmann::json object = nlohmann::json::object();
      while (events_[next_].kind == JsonEventKind::kKey) {
        // Taken in a statement of its own: an assignment evaluates its right side first, so within
        // one expression build_value() would run while next_ still stood on the key.
        std::string name = events_[next_++].value.get<std::string>();
        object[std::move(name)] = build_value();
      }
      ++next_;  // "}"
      return object;
    }
    case JsonEventKind::kBeginArray: {
      nlohmann::json array = nlohmann::json::array();
      while (events_[next_].kind != JsonEventKind::kEndArray) array.push_back(build_value());
      ++next_;  // "]"
      return array;
    }
    default:
      return std::move(e.value);
  }
}

std::expected<nlohmann::json, std::string> JsonReader::read_value() {
  const JsonEvent* e = peek();
  if (!e || e->kind == JsonEventKind::kEndObject || e->kind == JsonEventKind::kEndArray ||
      e->kind == JsonEventKind::kKey) {
    return std::unexpected(invalid_type_here("any valid JSON value"));
  }
  return build_value();
}

std::expected<void, std::string> JsonReader::begin_array(std::string_view expected) {
  if (!at_array()) return std::unexpected(invalid_type_here(expected));
  ++next_;
  return {};
}

std::expected<void, std::string> JsonReader::begin_object(std::string_view expected) {
  if (!at_object()) return std::unexpected(invalid_type_here(expected));
  ++next_;
  return {};
}

// Leaves next_ alone when it returns false, so a loop can call it before each element.
bool JsonReader::end_array() {
  const JsonEvent* e = peek();
  if (!e || e->kind != JsonEventKind::kEndArray) return false;
  ++next_;
  return true;
}

std::optional<std::string> JsonReader::next_key() {
  const JsonEvent* e = peek();
  if (!e || e->kind != JsonEventKind::kKey) {
    // Anything but a key is taken for the closing brace, so the caller must have consumed the
    // previous member's value completely.
    ++next_;  // "}"
    return std::nullopt;
  }
  ++next_;
  return e->value.get<std::string>();
}

std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text) {
  return read_json_text(text, [](JsonReader& reader) { return reader.read_value(); });
}

// The object form matches members by name in any order, the array form by position. read_field
// must consume exactly one value when it succeeds, because the walk goes on from wherever it
// leaves the reader.
std::expected<void, std::string> read_record(
    JsonReader& reader, const RecordShape& shape,
    const std::function<std::expected<void, std::string>(std::size_t)>& read_field) {
  const std::size_t count = shape.fields.size();
  if (reader.at_object()) {
    (void)reader.begin_object(shape.type_text);
    std::vector<bool> seen(count, false);
    std::size_t end_mark = 0;
    while (true) {
      // Taken before next_key moves on, so it marks the key for the duplicate error, or the "}"
      // where a missing field is reported.
      std::size_t mark = reader.mark();
      std::optional<std::string> key = reader.next_key();
      if (!key) {
        end_mark = mark;
        break;
      }
      std::size_t index = 0;
      while (index < count && shape.fields[index].key != *key) ++index;
      if (index == count) {
        // The value has to go as well, or next_key would meet it and take it for the end of the
        // object. Unknown names are not tracked, so repeats of them are skipped too.
        reader.skip_value();
        continue;
      }
      if (seen[index]) {
        return std::unexpected(fmt::format("duplicate field `{}`{}", *key, reader.position_at(mark)));
      }
      seen[index] = true;
      if (auto read = read_field(index); !read) return read;
    }
    for (std::size_t i = 0; i < count; ++i) {
      // A kRequiredInArray field may be missing here and keeps its default. The first missing
      // required field in shape order is the one reported.
      if (!seen[i] && shape.fields[i].when_absent == WhenAbsent::kRequired) {
        return std::unexpected(
            fmt::format("missing field `{}`{}", shape.fields[i].key, reader.position_at(end_mark)));
      }
    }
    return {};
  }
  if (reader.at_array()) {
    (void)reader.begin_array(shape.type_text);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t mark = reader.mark();
      if (reader.end_array()) {
        // The array ended before field i, so each remaining field must allow absence. With rules
        // kRequired, kDefault, kRequired and "[1]", i is 1, field 1 passes and field 2 fails with
        // "invalid length 2": the number is the index of the field that could not be left out.
        for (std::size_t j = i; j < count; ++j) {
          WhenAbsent rule = shape.fields[j].when_absent;
          if (rule == WhenAbsent::kRequired || rule == WhenAbsent::kRequiredInArray) {
            return std::unexpected(
                fmt::format("invalid length {}, expected {}{}", j, shape.length_text,
                            reader.position_at(mark)));
          }
        }
        return {};
      }
      if (auto read = read_field(i); !read) return read;
    }
    // An extra element is an error, unlike an unknown member in the object form, which is skipped.
    if (!reader.end_array()) return std::unexpected(reader.error_here("trailing characters"));
    return {};
  }
  return std::unexpected(reader.invalid_type_here(shape.type_text));
}

}  // namespace corvanta::native_receiver::state
