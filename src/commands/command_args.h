// Command arguments: the kinds a command declares, in reading order, and the
// reader that takes them from a call's payload and the state registry. Reading
// stops at the first argument that fails, whose text is the call's reply.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command_call.h"
#include "commands/state_registry.h"
#include "native_receiver/state/json_record.h"

namespace corvanta::commands {

enum class ArgKind : std::uint8_t {
  kText,
  kOptionalText,
  kOptionalU32,
  kBool,
  kOptionalBool,
  kOptionalTextList,
  kDesktopSettings,
  kState,   // a managed state, never read from the payload
  kApp,     // the application handle
  kWindow,  // the calling window
};

struct ArgSpec {
  std::string_view key;         // payload key or parameter name
  ArgKind kind;
  std::string_view state_name;  // kState: the registry name of the state

  bool operator==(const ArgSpec&) const = default;
};

constexpr ArgSpec text(std::string_view key) { return {key, ArgKind::kText, {}}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, ArgKind::kOptionalText, {}}; }
constexpr ArgSpec optional_u32(std::string_view key) { return {key, ArgKind::kOptionalU32, {}}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, ArgKind::kBool, {}}; }
constexpr ArgSpec optional_bool(std::string_view key) { return {key, ArgKind::kOptionalBool, {}}; }
constexpr ArgSpec optional_text_list(std::string_view key) {
  return {key, ArgKind::kOptionalTextList, {}};
}
constexpr ArgSpec desktop_settings(std::string_view key) {
  return {key, ArgKind::kDesktopSettings, {}};
}
constexpr ArgSpec app() { return {"app", ArgKind::kApp, {}}; }
constexpr ArgSpec window() { return {"window", ArgKind::kWindow, {}}; }
// A managed state by its parameter name: `state` and `sessionState` are the
// ReceiverSession, `receiverSessions` the BackupSpaceReceiverSessions, `receiver`
// and `receiverProcess` the NativeReceiverHandle, `pending` the PendingAppUpdate.
constexpr ArgSpec managed(std::string_view parameter) {
  std::string_view name;
  if (parameter == "state" || parameter == "sessionState") name = kReceiverSessionState;
  if (parameter == "receiverSessions") name = kBackupSpaceReceiverSessionsState;
  if (parameter == "receiver" || parameter == "receiverProcess") name = kNativeReceiverHandleState;
  if (parameter == "pending") name = kPendingAppUpdateState;
  return {parameter, ArgKind::kState, name};
}

// A settings record of whatever type the installed reader makes. Not a bare
// std::any: std::any converts from anything, a std::expected of it included, and
// clang then finds the constraints of std::expected<std::any, E>'s converting
// constructors depending on themselves.
class SettingsValue {
 public:
  template <typename Settings>
  static SettingsValue of(Settings settings) {
    SettingsValue value;
    value.record_ = std::move(settings);
    return value;
  }
  const std::any& record() const { return record_; }

 private:
  SettingsValue() = default;
  std::any record_;
};

// Reads a DesktopSettings record at the reader's position with the settings
// module's strict reader; the value goes to the body as it came back.
using SettingsReader =
    std::function<std::expected<SettingsValue, std::string>(native_receiver::state::JsonReader&)>;

// The values read for one call, one per declared argument, in declaration order.
class CommandArgs {
 public:
  using Value = std::variant<std::monostate, std::string, std::optional<std::string>,
                             std::optional<std::uint32_t>, bool, std::optional<bool>,
                             std::optional<std::vector<std::string>>, SettingsValue, void*>;

  void push(Value value) { values_.push_back(std::move(value)); }
  std::size_t size() const { return values_.size(); }

  const std::string& text(std::size_t i) const { return std::get<std::string>(values_[i]); }
  const std::optional<std::string>& optional_text(std::size_t i) const {
    return std::get<std::optional<std::string>>(values_[i]);
  }
  std::optional<std::uint32_t> optional_u32(std::size_t i) const {
    return std::get<std::optional<std::uint32_t>>(values_[i]);
  }
  bool boolean(std::size_t i) const { return std::get<bool>(values_[i]); }
  std::optional<bool> optional_bool(std::size_t i) const {
    return std::get<std::optional<bool>>(values_[i]);
  }
  const std::optional<std::vector<std::string>>& optional_text_list(std::size_t i) const {
    return std::get<std::optional<std::vector<std::string>>>(values_[i]);
  }
  template <typename Settings>
  const Settings& settings(std::size_t i) const {
    return std::any_cast<const Settings&>(std::get<SettingsValue>(values_[i]).record());
  }
  // Requires: argument i is a managed state registered as a T.
  template <typename T>
  T& state(std::size_t i) const {
    return *static_cast<T*>(std::get<void*>(values_[i]));
  }

 private:
  std::vector<Value> values_;
};

struct ArgSources {
  const StateRegistry& states;
  const SettingsReader& read_settings;  // may be empty while no command takes settings
  const CommandWindow* window;
};

// The call's arguments, or the failure text of the first one that cannot be read.
[[nodiscard]] std::expected<CommandArgs, std::string> read_command_args(
    std::string_view command, std::span<const ArgSpec> specs, CommandPayload& payload,
    const ArgSources& sources);

}  // namespace corvanta::commands
