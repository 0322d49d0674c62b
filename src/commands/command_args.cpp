/*
 * Builds a command's argument list from its specs, the call's payload and the registered states.
 * read_command_args first indexes where each payload member starts, then walks the specs in order,
 * and read_member or absent_value supplies the value for each payload argument. Every spec either
 * pushes exactly one value or ends the reading with an error text, so index i in CommandArgs
 * always belongs to spec i.
 */
#include "commands/command_args.h"

#include <map>

#include <fmt/format.h>

namespace corvanta::commands {
namespace {

using native_receiver::state::JsonReader;

// Where each top-level member's value starts; a repeated key keeps the later one.
// A payload that is not an object has no members.
std::map<std::string, std::size_t, std::less<>> index_members(JsonReader& reader) {
  // Only positions are recorded, and the values are skipped. This lets arguments be read in
  // declaration order whatever the order of the payload. When the map stays empty, required
  // arguments fail as missing and optional ones read as absent.
  std::map<std::string, std::size_t, std::less<>> members;
  if (!reader.at_object()) return members;
  if (!reader.begin_object("a map")) return members;
  while (std::optional<std::string> key = reader.next_key()) {
    members.insert_or_assign(std::move(*key), reader.mark());
    reader.skip_value();
  }
  return members;
}

// The remaining payload kinds are optional. kDesktopSettings counts as required, so a null there
// is not taken for an absent value.
bool is_required(ArgKind kind) {
  return kind == ArgKind::kText || kind == ArgKind::kBool || kind == ArgKind::kDesktopSettings;
}

template <typename T>
std::expected<CommandArgs::Value, std::string> as_value(std::expected<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return CommandArgs::Value(std::move(*read));
}

// The wrapping matters: CommandArgs fetches by exact variant type, so an optional text stored as a
// plain std::string would make optional_text() throw.
template <typename T>
std::expected<CommandArgs::Value, std::string> as_optional(std::expected<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return CommandArgs::Value(std::optional<T>(std::move(*read)));
}

// One item that is not a string fails the whole list; no partial list is returned.
std::expected<std::vector<std::string>, std::string> read_text_list(JsonReader& reader) {
  if (auto begun = reader.begin_array("a sequence"); !begun) return std::unexpected(begun.error());
  std::vector<std::string> items;
  while (!reader.end_array()) {
    auto item = reader.read_string();
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// The value of a present member by its kind; optional kinds read null as absent.
std::expected<CommandArgs::Value, std::string> read_member(const ArgSpec& spec, JsonReader& reader,
                                                          const SettingsReader& read_settings) {
  const bool optional = !is_required(spec.kind);
  if (optional && reader.at_null()) {
    switch (spec.kind) {
      case ArgKind::kOptionalText: return CommandArgs::Value(std::optional<std::string>());
      case ArgKind::kOptionalU32: return CommandArgs::Value(std::optional<std::uint32_t>());
      case ArgKind::kOptionalBool: return CommandArgs::Value(std::optional<bool>());
      // Only kOptionalTextList is left here, because read_command_args handles states, the
      // application and the window before it calls this function. A new optional kind needs its
      // own case, or its null would be stored as a text list.
      default: return CommandArgs::Value(std::optional<std::vector<std::string>>());
    }
  }
  switch (spec.kind) {
    case ArgKind::kText: return as_value(reader.read_string());
    case ArgKind::kOptionalText: return as_optional(reader.read_string());
    case ArgKind::kOptionalU32: return as_optional(reader.read_u32());
    case ArgKind::kBool: return as_value(reader.read_bool());
    case ArgKind::kOptionalBool: return as_optional(reader.read_bool());
    case ArgKind::kOptionalTextList: return as_optional(read_text_list(reader));
    case ArgKind::kDesktopSettings:
      // Calling an empty std::function would throw, so a missing settings reader becomes an error
      // text instead.
      if (!read_settings) return std::unexpected(std::string("no settings reader is installed"));
      if (reader.at_null()) return std::unexpected(reader.invalid_type_here("struct DesktopSettings"));
      return as_value(read_settings(reader));
    default: break;
  }
  return std::unexpected(std::string("not a payload argument"));
}

// Called only for kinds that are not required. Each result is an empty optional of the type its
// accessor asks for, with the default again standing for the text list.
CommandArgs::Value absent_value(ArgKind kind) {
  switch (kind) {
    case ArgKind::kOptionalText: return std::optional<std::string>();
    case ArgKind::kOptionalU32: return std::optional<std::uint32_t>();
    case ArgKind::kOptionalBool: return std::optional<bool>();
    default: return std::optional<std::vector<std::string>>();
  }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

// The first failing spec in declaration order decides the reply. For a command `x` lacking its
// text `spaceId`, the reply is: invalid args `spaceId` for command `x`: command x missing required
// key spaceId.
std::expected<CommandArgs, std::string> read_command_args(std::string_view command,
                                                          std::span<const ArgSpec> specs,
                                                          CommandPayload& payload,
                                                          const ArgSources& sources) {
  // Null for a bytes payload. That is an error only once a spec needs a payload value, so commands
  // that take just states, the application or the window still work with bytes.
  JsonReader* reader = std::get_if<JsonReader>(&payload);
  std::map<std::string, std::size_t, std::less<>> members;
  if (reader) members = index_members(*reader);

  CommandArgs args;
  for (const ArgSpec& spec : specs) {
    if (spec.kind == ArgKind::kState) {
      void* state = sources.states.find_untyped(spec.state_name);
      if (!state) {
        return std::unexpected(fmt::format(
            "state `{}` (parameter `{}`) of command `{}` is not registered; it must be registered "
            "before the command is used",
            spec.state_name, spec.key, command));
      }
      // Stored as an untyped pointer without ownership; CommandArgs::state casts it back, so the
      // body must name the type that was registered.
      args.push(state);
      continue;
    }
    if (spec.kind == ArgKind::kApp) {
      // An empty placeholder that keeps later arguments at their declared index.
      args.push(std::monostate{});
      continue;
    }
    if (spec.kind == ArgKind::kWindow) {
      if (!sources.window) {
        return std::unexpected(fmt::format(
            "command `{}` needs the window of its web view, but that web view is not the only "
            "web view of a window",
            command));
      }
      args.push(std::monostate{});
      continue;
    }
    // Optional arguments fail here too: a bytes payload is not treated as an object with absent
    // members.
    if (!reader) {
      return std::unexpected(invalid_args(
          spec.key, command,
          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                      command, spec.key)));
    }
    auto member = members.find(spec.key);
    if (member == members.end()) {
      if (is_required(spec.kind)) {
        return std::unexpected(invalid_args(
            spec.key, command, fmt::format("command {} missing required key {}", command, spec.key)));
      }
      args.push(absent_value(spec.kind));
      continue;
    }
    // Indexing has already moved the reader past the members, so it is set back to the start of
    // this value before each read.
    reader->seek(member->second);
    auto value = read_member(spec, *reader, sources.read_settings);
    if (!value) return std::unexpected(invalid_args(spec.key, command, value.error()));
    args.push(std::move(*value));
  }
  return args;
}

}  // namespace corvanta::commands
