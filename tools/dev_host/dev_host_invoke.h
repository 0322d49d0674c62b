// One command call made by the development host, waited for until it is answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_dispatcher.h"

namespace corvanta::dev_host {

// The dev host's form of the window "main".
class DevHostWindow : public commands::CommandWindow {
 public:
  std::string label() const override { return "main"; }
};

struct InvokeResult {
  bool handled = false;
  commands::CommandOutcome outcome;  // for an unhandled name: the not-found text
};

[[nodiscard]] InvokeResult invoke_and_wait(commands::CommandDispatcher& dispatcher, std::string_view name,
                                           commands::CommandPayload payload);

}  // namespace corvanta::dev_host
