// One call as a shell hands it to the dispatcher: the command name, the payload,
// the calling window and the reply channel. The application handle is bound when
// the dispatcher is installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commands/command_reply.h"
#include "native_receiver/state/json_record.h"

namespace corvanta::commands {

// A payload that arrived as raw bytes rather than JSON.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// The JSON payload is parsed by the shell before the call is made, so a text that
// is not JSON never reaches a command.
using CommandPayload = std::variant<native_receiver::state::JsonReader, BytesPayload>;

// The window whose one web view sent a call; the shell's own object.
class CommandWindow {
 public:
  virtual ~CommandWindow() = default;
  virtual std::string label() const = 0;
};

struct CommandCall {
  std::string name;
  CommandPayload payload;
  std::shared_ptr<CommandWindow> window;  // null when the web view is not the only one of a window
  CommandReply reply;
};

// The text a shell answers for a name the dispatcher did not handle.
std::string command_not_found_text(std::string_view name);

}  // namespace corvanta::commands
