// The one implementation of the record JSON rules, driven by a table of fields per
// record: the typed text form (compact, declaration order), the value form (keys in
// ascending order) and the reader (object and array forms, see json_record.h).
//
// A record's .cpp specialises RecordTraits with its type text, length text and
// fields, and defines its public functions with write_record_json,
// record_json_value and read_record_json. Records held inside other records are
// reached through the write_json / json_value_of / read_json overloads that each
// record header declares beside its public functions.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/json_record.h"
#include "native_receiver/state/json_write.h"

namespace corvanta::native_receiver::state {

using WriteResult = std::expected<void, std::string>;
using ValueResult = std::expected<nlohmann::json, std::string>;
using ReadResult = std::expected<void, std::string>;

// One row of a record's field table: the JSON key, the member that holds the value, and the rule
// for an absent one. M is the member's own type, so `record.*member` selects the matching
// write_json, json_value_of or read_json overload at compile time.
template <typename R, typename M>
struct Field {
  std::string_view key;
  M R::*member;
  // Both writers test this for kOmitted only: an empty optional is then left out, while under
  // another setting it is written as null.
  WhenAbsent when_absent = WhenAbsent::kRequired;
};

// Declared without a definition, so using the codec on a record that has no specialisation does
// not compile. The order of `fields` is the member order of the typed text and also the index by
// which read_record_json finds a field.
template <typename Record>
struct RecordTraits;  // type_text, length_text, fields (a tuple of Field)

// ---- field types: typed text
inline WriteResult write_json(std::string& out, const std::string& v) {
  append_json_string(out, v);
  return {};
}
inline WriteResult write_json(std::string& out, std::uint64_t v) {
  append_json_unsigned(out, v);
  return {};
}
inline WriteResult write_json(std::string& out, std::uint32_t v) {
  append_json_unsigned(out, v);
  return {};
}
// A byte needs its own overload: without it, the conversions to the wider integers, double and
// bool would rank equally and the call would be ambiguous.
inline WriteResult write_json(std::string& out, std::uint8_t v) {
  append_json_unsigned(out, v);
  return {};
}
inline WriteResult write_json(std::string& out, double v) {
  append_json_float(out, v);
  return {};
}
inline WriteResult write_json(std::string& out, bool v) {
  out += v ? "true" : "false";
  return {};
}
// A constrained template instead of a plain json parameter, because nlohmann::json converts
// implicitly from many types. A field type that has no overload must fail to compile rather than
// slip through as a json value.
template <typename J>
  requires std::same_as<J, nlohmann::json>
WriteResult write_json(std::string& out, const J& v) {
  append_json_value(out, v);
  return {};
}
// A path is written as its text; one that is not valid UTF-8 stops the writer.
WriteResult write_json(std::string& out, const std::filesystem::path& v);
// The container templates are declared before any is defined because they call each other for
// nested types. For a vector of optional strings the arguments belong to namespace std, so
// argument-dependent lookup does not search this namespace and only overloads declared above the
// calling template are found.
template <typename T>
WriteResult write_json(std::string& out, const std::optional<T>& v);
template <typename T>
WriteResult write_json(std::string& out, const std::vector<T>& v);
template <typename T, std::size_t N>
WriteResult write_json(std::string& out, const std::array<T, N>& v);
template <typename T>
WriteResult write_json(std::string& out, const std::map<std::string, T>& v);

// ---- field types: value form
inline ValueResult json_value_of(const std::string& v) { return json_text_value(v); }
inline ValueResult json_value_of(std::uint64_t v) { return nlohmann::json(v); }
inline ValueResult json_value_of(std::uint32_t v) { return nlohmann::json(v); }
inline ValueResult json_value_of(std::uint8_t v) { return nlohmann::json(v); }
inline ValueResult json_value_of(double v) { return json_float_value(v); }
inline ValueResult json_value_of(bool v) { return nlohmann::json(v); }
// Constrained for the same reason as the json overload of write_json.
template <typename J>
  requires std::same_as<J, nlohmann::json>
ValueResult json_value_of(const J& v) {
  return v;
}
ValueResult json_value_of(const std::filesystem::path& v);
template <typename T>
ValueResult json_value_of(const std::optional<T>& v);
template <typename T>
ValueResult json_value_of(const std::vector<T>& v);
template <typename T, std::size_t N>
ValueResult json_value_of(const std::array<T, N>& v);
template <typename T>
ValueResult json_value_of(const std::map<std::string, T>& v);

// ---- field types: reader
ReadResult read_json(JsonReader& reader, std::string& v);
ReadResult read_json(JsonReader& reader, std::uint64_t& v);
ReadResult read_json(JsonReader& reader, std::uint32_t& v);
ReadResult read_json(JsonReader& reader, std::uint8_t& v);
ReadResult read_json(JsonReader& reader, double& v);
ReadResult read_json(JsonReader& reader, bool& v);
ReadResult read_json(JsonReader& reader, nlohmann::json& v);
ReadResult read_json(JsonReader& reader, std::filesystem::path& v);
template <typename T>
ReadResult read_json(JsonReader& reader, std::optional<T>& v);
template <typename T>
ReadResult read_json(JsonReader& reader, std::vector<T>& v);
// Exactly N elements ("invalid length 15, expected an array of length 16").
template <typename T, std::size_t N>
ReadResult read_json(JsonReader& reader, std::array<T, N>& v);
template <typename T>
ReadResult read_json(JsonReader& reader, std::map<std::string, T>& v);

// ---- containers
template <typename T>
WriteResult write_json(std::string& out, const std::optional<T>& v) {
  // A record field that is empty gets here only when it is not marked kOmitted; elements of
  // containers always do, so an empty element keeps its place as null.
  if (!v) {
    out += "null";
    return {};
  }
  return write_json(out, *v);
}

template <typename T>
WriteResult write_json(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    // Stops at the first element that fails and leaves the text written so far in `out`;
    // write_record_json cuts it off for the whole record.
    if (auto written = write_json(out, v[i]); !written) return written;
  }
  out += ']';
  return {};
}

template <typename T, std::size_t N>
WriteResult write_json(std::string& out, const std::array<T, N>& v) {
  out += '[';
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ',';
    if (auto written = write_json(out, v[i]); !written) return written;
  }
  out += ']';
  return {};
}

// Members come out in ascending key order, the order of std::map, so equal maps give equal text.
template <typename T>
WriteResult write_json(std::string& out, const std::map<std::string, T>& v) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : v) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    if (auto written = write_json(out, value); !written) return written;
  }
  out += '}';
  return {};
}

template <typename T>
ValueResult json_value_of(const std::optional<T>& v) {
  if (!v) return nlohmann::json(nullptr);
  return json_value_of(*v);
}

template <typename T>
ValueResult json_value_of(const std::vector<T>& v) {
  nlohmann::json array = nlohmann::json::array();
  for (const T& item : v) {
    auto value = json_value_of(item);
    // The first failing element ends the conversion; the partly filled array is dropped and the
    // error passed on.
    if (!value) return value;
    array.push_back(std::move(*value));
  }
  return array;
}

template <typename T, std::size_t N>
ValueResult json_value_of(const std::array<T, N>& v) {
  nlohmann::json array = nlohmann::json::array();
  for (const T& item : v) {
    auto value = json_value_of(item);
    if (!value) return value;
    array.push_back(std::move(*value));
  }
  return array;
}

template <typename T>
ValueResult json_value_of(const std::map<std::string, T>& v) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, item] : v) {
    auto value = json_value_of(item);
    if (!value) return value;
    // The key goes through the same text conversion as string values before it names the member.
    object[json_text_value(key).template get<std::string>()] = std::move(*value);
  }
  return object;
}

template <typename T>
ReadResult read_json(JsonReader& reader, std::optional<T>& v) {
  if (reader.at_null()) {
    reader.skip_null();
    v.reset();
    return {};
  }
  // Read into a separate item, so a failure leaves `v` unchanged. T must be default constructible,
  // here and in the vector and map readers.
  T item{};
  if (auto read = read_json(reader, item); !read) return read;
  v = std::move(item);
  return {};
}

template <typename T>
ReadResult read_json(JsonReader& reader, std::vector<T>& v) {
  if (auto begun = reader.begin_array("a sequence"); !begun) return begun;
  // Old elements go only after the array has begun: a value of the wrong kind leaves `v` alone,
  // while a failure in a later element leaves the elements read up to then.
  v.clear();
  while (!reader.end_array()) {
    T item{};
    if (auto read = read_json(reader, item); !read) return read;
    v.push_back(std::move(item));
  }
  return {};
}

template <typename T, std::size_t N>
ReadResult read_json(JsonReader& reader, std::array<T, N>& v) {
  const std::string expected = "an array of length " + std::to_string(N);
  if (auto begun = reader.begin_array(expected); !begun) return begun;
  for (std::size_t i = 0; i < N; ++i) {
    // Asked before each element to catch an array that is too short. With N = 2 and input [7], the
    // first pass reads 7 and the second finds the end, giving "invalid length 1, expected an array
    // of length 2".
    if (reader.end_array()) {
      return std::unexpected(reader.error_here("invalid length " + std::to_string(i) + ", expected " + expected));
    }
    // Elements are read in place, so a failure can leave `v` partly overwritten.
    if (auto read = read_json(reader, v[i]); !read) return read;
  }
  // After N elements the array has to end; a further element is reported here instead of being
  // ignored.
  if (!reader.end_array()) return std::unexpected(reader.error_here("trailing characters"));
  return {};
}

// A member name that repeats within one map keeps the later member.
template <typename T>
ReadResult read_json(JsonReader& reader, std::map<std::string, T>& v) {
  if (auto begun = reader.begin_object("a map"); !begun) return begun;
  v.clear();
  while (std::optional<std::string> key = reader.next_key()) {
    T item{};
    if (auto read = read_json(reader, item); !read) return read;
    v.insert_or_assign(std::move(*key), std::move(item));
  }
  return {};
}

// Reads a nested record with its deserialize_* function into `v`.
template <typename T, typename Read>
ReadResult read_json_into(JsonReader& reader, T& v, Read read) {
  auto result = read(reader);
  if (!result) return std::unexpected(std::move(result.error()));
  // Assigned only after the whole nested record was read, so a failure leaves `v` as it was.
  v = std::move(*result);
  return {};
}

// ---- records
template <typename R>
inline constexpr auto kRecordFields = std::apply(
    [](const auto&... f) { return std::array<RecordField, sizeof...(f)>{RecordField{f.key, f.when_absent}...}; },
    RecordTraits<R>::fields);

// Bundles what read_record needs to know about R: its two texts and the key and absence rule of
// each field, without the member pointers. The values themselves are stored through the callback
// that read_record_json passes along.
template <typename R>
constexpr RecordShape record_shape() {
  return RecordShape{RecordTraits<R>::type_text, RecordTraits<R>::length_text, kRecordFields<R>};
}

// Detects an optional by its has_value() member. Other types count as present, so kOmitted has no
// effect on them: an empty string or an empty vector is still written.
template <typename M>
constexpr bool is_absent(const M& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else {
    return false;
  }
}

// The typed text form; on failure `out` is left as it was.
template <typename R>
WriteResult write_record_json(std::string& out, const R& record) {
  // `out` may already hold the text of an enclosing record, so a failure must cut back to this
  // length and not to zero.
  const std::size_t start = out.size();
  WriteResult result;
  bool first = true;
  auto member = [&](const auto& field) {
    const auto& value = record.*(field.member);
    // Returning true means "go on", not "written"; `first` stays as it is, so a skipped field
    // leaves no stray comma.
    if (field.when_absent == WhenAbsent::kOmitted && is_absent(value)) return true;
    // The opening brace is written with the first field that is present. If a is omitted, b is 1
    // and c is 2, the text grows as {"b":1 and then ,"c":2 before the closing brace.
    out += first ? '{' : ',';
    first = false;
    append_json_string(out, field.key);
    out += ':';
    result = write_json(out, value);
    return result.has_value();
  };
  // The && fold visits the fields in declaration order and stops at the first one that returns
  // false, so `result` still holds that field's error afterwards.
  std::apply([&](const auto&... fields) { (member(fields) && ...); }, RecordTraits<R>::fields);
  if (!result) {
    out.resize(start);
    return result;
  }
  // If every field was omitted, or there are none, no opening brace was written, so both braces
  // are added here.
  out += first ? "{}" : "}";
  return {};
}

// Builds the value form field by field with the same omission rule as write_record_json, but in a
// local object, so a failure needs no rollback.
template <typename R>
ValueResult record_json_value(const R& record) {
  nlohmann::json object = nlohmann::json::object();
  // Holds the object only because it has to be initialised with something; it is returned only
  // after a failing field has replaced it with its error.
  ValueResult failure = object;
  auto member = [&](const auto& field) {
    const auto& value = record.*(field.member);
    if (field.when_absent == WhenAbsent::kOmitted && is_absent(value)) return true;
    auto converted = json_value_of(value);
    if (!converted) {
      failure = std::move(converted);
      return false;
    }
    object[std::string(field.key)] = std::move(*converted);
    return true;
  };
  // False as soon as one field fails; the fields after it are not converted.
  bool ok = std::apply([&](const auto&... fields) { return (member(fields) && ...); },
                       RecordTraits<R>::fields);
  if (!ok) return failure;
  return object;
}

// Leaves the walk over the JSON to read_record and supplies only the step that stores one field,
// chosen by its index in the table.
template <typename R>
std::expected<R, std::string> read_record_json(JsonReader& reader) {
  // Value-initialised, so a field for which read_field is never called keeps its default.
  R record{};
  auto read_field = [&](std::size_t index) -> ReadResult {
    ReadResult result;
    std::size_t i = 0;
    // Turns a run-time index into a compile-time member: the || fold counts `i` up and stops after
    // the matching field. For index 1 the first field compares 0 and is passed over, the second
    // compares 1 and is read, and later ones are not looked at.
    std::apply(
        [&](const auto&... fields) {
          (void)((i++ == index ? (result = read_json(reader, record.*(fields.member)), true) : false) || ...);
        },
        RecordTraits<R>::fields);
    return result;
  };
  // A half-filled record never leaves this function: on failure only the error is returned.
  if (auto read = read_record(reader, record_shape<R>(), read_field); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return record;
}

}  // namespace corvanta::native_receiver::state
