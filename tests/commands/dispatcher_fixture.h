// A dispatcher over a table of a test's own, with verbs that make a call and wait
// for its one reply.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_dispatcher.h"

namespace corvanta::commands::testing {

struct CallResult {
  bool handled = false;
  // The reply as the web content sees it: the JSON of a success, or the failure
  // text (for an unhandled name, the shell's not-found text).
  bool ok = false;
  std::string text;
};

inline CommandPayload json_payload(std::string_view text) {
  auto reader = native_receiver::state::JsonReader::parse(text);
  EXPECT_TRUE(reader.has_value()) << text;
  return std::move(*reader);
}

inline CommandPayload bytes_payload(std::string_view bytes) {
  return BytesPayload{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

class DispatcherHarness {
 public:
  DispatcherHarness(std::span<const CommandSpec> table, DispatcherOptions options = {},
                    CommandShell* shell = nullptr)
      : dispatcher_(std::make_unique<CommandDispatcher>(table, CommandApp{states_, shell},
                                                        std::move(options))) {}

  StateRegistry& states() { return states_; }
  CommandDispatcher& dispatcher() { return *dispatcher_; }

  // Sends one call; `replied_before_return` tells whether the reply came before
  // dispatch returned.
  std::future<CommandOutcome> send(std::string_view name, CommandPayload payload, bool* handled,
                                   std::shared_ptr<CommandWindow> window = nullptr) {
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    auto future = promise->get_future();
    CommandCall call{std::string(name), std::move(payload), std::move(window),
                     CommandReply([promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); })};
    *handled = dispatcher_->dispatch_invoke_command(call);
    if (!*handled) call.reply.answer(std::unexpected(command_not_found_text(name)));
    return future;
  }

  CallResult call(std::string_view name, CommandPayload payload) {
    CallResult result;
    auto future = send(name, std::move(payload), &result.handled);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply from " << name;
      return result;
    }
    CommandOutcome outcome = future.get();
    result.ok = outcome.has_value();
    result.text = outcome ? *outcome : outcome.error();
    return result;
  }
  CallResult call(std::string_view name, std::string_view json) { return call(name, json_payload(json)); }

 private:
  StateRegistry states_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

}  // namespace corvanta::commands::testing
