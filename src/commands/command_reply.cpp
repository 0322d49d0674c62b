/*
 * Takes the sink out of the reply before calling it, so a reply is no longer pending while its
 * sink runs, and answers a pending reply before it is overwritten or destroyed.
 */
#include "commands/command_reply.h"

#include <cassert>
#include <utility>

namespace corvanta::commands {

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
  if (this != &other) {
    if (pending()) answer(std::unexpected(std::string(kNoReplyText)));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

CommandReply::~CommandReply() {
  if (pending()) answer(std::unexpected(std::string(kNoReplyText)));
}

void CommandReply::answer(CommandOutcome outcome) {
  assert(pending());
  Sink sink = std::exchange(sink_, nullptr);
  sink(std::move(outcome));
}

}  // namespace corvanta::commands
