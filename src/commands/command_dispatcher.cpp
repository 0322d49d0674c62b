#include "commands/command_dispatcher.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <memory>

#include <fmt/format.h>

namespace corvanta::commands {
namespace {

// The description of a blocking part that ended abnormally: it names the task and
// the cause.
std::string join_failure_description(std::string_view command, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return fmt::format("blocking task of `{}` panicked with message \"{}\"", command, e.what());
  } catch (...) {
    return fmt::format("blocking task of `{}` panicked", command);
  }
}

// A payload moved into a task must stay valid however the call was built; the
// reader holds its events by value, so moving it is enough.
struct Task {
  CommandCall call;
};

}  // namespace

CommandDispatcher::CommandDispatcher(std::span<const CommandSpec> table, CommandApp app,
                                     DispatcherOptions options)
    : table_(table), app_(app), options_(std::move(options)) {
  for (const CommandSpec& spec : table_) {
    [[maybe_unused]] bool inserted = by_name_.emplace(spec.name, &spec).second;
    assert(inserted);
  }
}

CommandDispatcher::~CommandDispatcher() = default;

bool CommandDispatcher::stop_within(std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  // The order of destruction: a blocking part that ends hands its reply to a worker.
  for (TaskPool* pool : {&sync_lane_, &blocking_, &workers_}) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!pool->stop_within(std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

bool CommandDispatcher::dispatch_invoke_command(CommandCall& call) {
  auto found = by_name_.find(call.name);
  if (found == by_name_.end()) return false;
  const CommandSpec& spec = *found->second;
  // std::function needs a copyable callable; the call is move-only, so it travels
  // in a shared holder that exactly one job consumes.
  auto task = std::make_shared<Task>(Task{std::move(call)});
  if (spec.mode == CommandMode::kSync) {
    sync_lane_.post([this, &spec, task] { run_sync(spec, std::move(task->call)); });
  } else {
    workers_.post([this, &spec, task] { run_async(spec, std::move(task->call)); });
  }
  return true;
}

void CommandDispatcher::run_sync(const CommandSpec& spec, CommandCall call) {
  ArgSources sources{app_.states, options_.read_settings, call.window.get()};
  auto args = read_command_args(spec.name, spec.args, call.payload, sources);
  if (!args) {
    call.reply.answer(std::unexpected(std::move(args.error())));
    return;
  }
  call.reply.answer(spec.body(*args, CommandContext{app_, call.window.get()}));
}

void CommandDispatcher::run_async(const CommandSpec& spec, CommandCall call) {
  ArgSources sources{app_.states, options_.read_settings, call.window.get()};
  auto args = read_command_args(spec.name, spec.args, call.payload, sources);
  if (!args) {
    call.reply.answer(std::unexpected(std::move(args.error())));
    return;
  }
  if (spec.mode == CommandMode::kAsyncPool) {
    run_blocking(spec, std::move(*args), std::move(call.reply));
    return;
  }
  call.reply.answer(spec.body(*args, CommandContext{app_, call.window.get()}));
}

// The task hands its blocking part to the blocking pool and ends; the worker is
// free until the part's outcome comes back to the worker pool.
void CommandDispatcher::run_blocking(const CommandSpec& spec, CommandArgs args, CommandReply reply) {
  struct Job {
    CommandArgs args;
    CommandReply reply;
  };
  auto job = std::make_shared<Job>(Job{std::move(args), std::move(reply)});
  blocking_.post([this, &spec, job] {
    CommandResult result;
    try {
      if (options_.before_blocking_part) options_.before_blocking_part(spec.name);
      result = spec.blocking(job->args, BlockingContext(app_));
    } catch (...) {
      result = std::unexpected(std::string(spec.join_prefix) +
                               join_failure_description(spec.name, std::current_exception()));
    }
    auto outcome = std::make_shared<CommandResult>(std::move(result));
    workers_.post([job, outcome] { job->reply.answer(std::move(*outcome)); });
  });
}

}  // namespace corvanta::commands
