/*
 * Supplies the record codec's non-template overloads: paths in both written forms, and the readers
 * of text, numbers, booleans, raw JSON and paths. Each reader here takes one value from the
 * JsonReader and stores it only on success, so a failed read leaves the target as it was and hands
 * on the reader's error.
 */
#include "native_receiver/state/record_codec.h"

#include "native_receiver/state/utf8_text.h"

namespace corvanta::native_receiver::state {
namespace {

constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// Takes the result by value, so that both the error text and the value can be moved out of it.
template <typename T>
ReadResult assign(std::expected<T, std::string> read, T& out) {
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

}  // namespace

WriteResult write_json(std::string& out, const std::filesystem::path& v) {
  // Checked before anything is appended, so a refused path adds nothing to `out`.
  if (!is_valid_utf8(v.native())) return std::unexpected(std::string(kInvalidPathText));
  append_json_string(out, v.native());
  return {};
}

ValueResult json_value_of(const std::filesystem::path& v) {
  if (!is_valid_utf8(v.native())) return std::unexpected(std::string(kInvalidPathText));
  return nlohmann::json(v.native());
}

ReadResult read_json(JsonReader& reader, std::string& v) { return assign<std::string>(reader.read_string(), v); }
ReadResult read_json(JsonReader& reader, std::uint64_t& v) { return assign<std::uint64_t>(reader.read_u64(), v); }
ReadResult read_json(JsonReader& reader, std::uint32_t& v) { return assign<std::uint32_t>(reader.read_u32(), v); }
ReadResult read_json(JsonReader& reader, std::uint8_t& v) { return assign<std::uint8_t>(reader.read_u8(), v); }
ReadResult read_json(JsonReader& reader, double& v) { return assign<double>(reader.read_f64(), v); }
ReadResult read_json(JsonReader& reader, bool& v) { return assign<bool>(reader.read_bool(), v); }
ReadResult read_json(JsonReader& reader, nlohmann::json& v) {
  return assign<nlohmann::json>(reader.read_value(), v);
}
ReadResult read_json(JsonReader& reader, std::filesystem::path& v) {
  auto text = reader.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  v = std::move(*text);
  return {};
}

}  // namespace corvanta::native_receiver::state
