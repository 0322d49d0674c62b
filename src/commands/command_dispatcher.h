// The command dispatcher: finds a call's command by its exact name, reads its
// arguments in declared order, runs its body in the command's mode and answers the
// call's reply exactly once.
//
// Threads: the caller (a shell's receiving thread, GTK's main thread in the
// window) only hands calls in; it never runs a body. Synchronous commands run on
// the sync lane, one at a time in arrival order; asynchronous ones on the worker
// pool; blocking parts on the blocking pool, while their task holds no worker.
// Replies are answered from the thread that finishes the call; the shell's reply
// sink delivers them where its web content lives.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_args.h"
#include "commands/command_call.h"
#include "commands/command_spec.h"
#include "commands/task_pool.h"

namespace corvanta::commands {

struct DispatcherOptions {
  SettingsReader read_settings;
  // Fault seam: called on the blocking pool before each blocking part; a test
  // throws from it to make the job fail as a crash would.
  std::function<void(std::string_view command)> before_blocking_part;
};

class CommandDispatcher {
 public:
  // `table` and everything `app` refers to must outlive the dispatcher.
  CommandDispatcher(std::span<const CommandSpec> table, CommandApp app,
                    DispatcherOptions options = {});
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;
  ~CommandDispatcher();

  // True when the name is a command of the table: the call has been moved out of
  // `call` and will be answered. False for any other name: `call` is left as it
  // was, and the shell answers command_not_found_text itself.
  [[nodiscard]] bool dispatch_invoke_command(CommandCall& call);

  std::span<const CommandSpec> table() const { return table_; }

  // The program's exit: runs no more calls and waits up to `bound` in all for the
  // running ones. False when one still runs (a blocking part that cannot be
  // interrupted): destroying the dispatcher would wait for it, so the caller ends
  // the process without destroying it. From the caller's thread, never a task.
  [[nodiscard]] bool stop_within(std::chrono::milliseconds bound);

 private:
  void run_sync(const CommandSpec& spec, CommandCall call);
  void run_async(const CommandSpec& spec, CommandCall call);
  void run_blocking(const CommandSpec& spec, CommandArgs args, CommandReply reply);

  std::span<const CommandSpec> table_;
  std::map<std::string_view, const CommandSpec*, std::less<>> by_name_;
  CommandApp app_;
  DispatcherOptions options_;
  // Destroyed in reverse order: a blocking part that ends hands its reply back to
  // the worker pool, so that pool outlives the blocking one.
  TaskPool workers_{0};
  TaskPool blocking_{0};
  TaskPool sync_lane_{1};
};

}  // namespace corvanta::commands
