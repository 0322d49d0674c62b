// The reply channel of one command call: move-only, answered exactly once. A reply
// that is dropped unanswered answers "command ended without a reply", so that no
// promise of the web content can stay pending for ever.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace corvanta::commands {

inline constexpr std::string_view kNoReplyText = "command ended without a reply";

// A success carries the reply's JSON text; a failure carries the plain error text,
// which the shell hands to the web content as a JSON string.
using CommandOutcome = std::expected<std::string, std::string>;

class CommandReply {
 public:
  // The sink is called once, from whichever thread answers.
  using Sink = std::function<void(CommandOutcome)>;

  explicit CommandReply(Sink sink) : sink_(std::move(sink)) {}
  CommandReply(CommandReply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  CommandReply& operator=(CommandReply&& other) noexcept;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  ~CommandReply();

  bool pending() const { return static_cast<bool>(sink_); }
  // Requires: pending().
  void answer(CommandOutcome outcome);

 private:
  Sink sink_;
};

}  // namespace corvanta::commands
