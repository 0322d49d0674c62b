// Where command work runs: the sync lane, the worker pool and the blocking pool,
// and the join failures of blocking parts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "commands/dispatcher_fixture.h"
#include "commands/reply_json.h"

namespace corvanta::commands {
namespace {

using namespace std::chrono_literals;
using testing::CallResult;
using testing::DispatcherHarness;
using testing::json_payload;

struct FakeSessions {};
struct FakeSession {};
struct FakeTray {};

CommandResult reply_ok(const CommandArgs&, const CommandContext&) { return text_reply("ok"); }

// The window's situation: calls arrive on the main loop and replies are delivered
// back to it. While a synchronous command blocks for 4 s, the loop's timer keeps
// firing, an asynchronous call answers, and a second synchronous call waits its turn.
TEST(CommandModes, MainLoopIsNeverHeldAndSyncCallsKeepTheirOrder) {
  std::vector<CommandSpec> table = {
      sync_command("probe_slow", {}, [](const CommandArgs&, const CommandContext&) -> CommandResult {
         std::this_thread::sleep_for(4s);
         return text_reply("slow");
       }),
      sync_command("probe_quick", {}, reply_ok),
      async_command("probe_async", {}, reply_ok),
  };
  DispatcherHarness harness(table);
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);

  struct State {
    std::vector<std::string> order;  // names in the order their replies reached the loop
    std::chrono::steady_clock::time_point last_tick = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest_gap{};
    GMainLoop* loop = nullptr;
  } state;
  state.loop = loop;

  GSource* timer = g_timeout_source_new(10);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        auto now = std::chrono::steady_clock::now();
        s->longest_gap = std::max(s->longest_gap, now - s->last_tick);
        s->last_tick = now;
        return G_SOURCE_CONTINUE;
      },
      &state, nullptr);
  g_source_attach(timer, context);

  auto send_from_loop = [&](const char* name) {
    CommandCall call{name, json_payload("{}"), nullptr, CommandReply([&state, context, name](CommandOutcome) {
                       struct Delivery {
                         State* state;
                         std::string name;
                       };
                       g_main_context_invoke_full(
                           context, G_PRIORITY_DEFAULT,
                           [](gpointer data) -> gboolean {
                             auto* d = static_cast<Delivery*>(data);
                             d->state->order.push_back(d->name);
                             if (d->state->order.size() == 3) g_main_loop_quit(d->state->loop);
                             return G_SOURCE_REMOVE;
                           },
                           new Delivery{&state, name}, [](gpointer data) { delete static_cast<Delivery*>(data); });
                     })};
    EXPECT_TRUE(harness.dispatcher().dispatch_invoke_command(call));
  };
  struct Sender {
    decltype(send_from_loop)* send;
  } sender{&send_from_loop};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Sender*>(data);
        (*s->send)("probe_slow");
        (*s->send)("probe_quick");
        (*s->send)("probe_async");
        return G_SOURCE_REMOVE;
      },
      &sender, nullptr);
  // g_idle_add attaches to the global default context; run that once first.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  state.last_tick = std::chrono::steady_clock::now();
  g_main_loop_run(loop);

  EXPECT_EQ(state.order, (std::vector<std::string>{"probe_async", "probe_slow", "probe_quick"}));
  EXPECT_LT(state.longest_gap, 100ms);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// Tasks that wait (as a dialog does) hold only their own worker: with several of
// them open, another asynchronous call still answers.
TEST(CommandModes, WaitingTasksNeverKeepOtherCommandsWaiting) {
  std::mutex mutex;
  std::condition_variable closed;
  bool dialogs_closed = false;
  std::vector<CommandSpec> table = {
      async_command("probe_dialog", {}, [&](const CommandArgs&, const CommandContext&) -> CommandResult {
         std::unique_lock lock(mutex);
         closed.wait(lock, [&] { return dialogs_closed; });
         return std::string(kNullReply);
       }),
      async_command("probe_async", {}, reply_ok),
      pool_command("probe_blocking", {}, "prefix: ", [](const CommandArgs&, const BlockingContext&) -> CommandResult { return text_reply("job"); }),
  };
  DispatcherHarness harness(table);
  bool handled = false;
  std::vector<std::future<CommandOutcome>> dialogs;
  for (int i = 0; i < 6; ++i) dialogs.push_back(harness.send("probe_dialog", json_payload("{}"), &handled));
  EXPECT_EQ(harness.call("probe_async", "{}").text, "\"ok\"");
  EXPECT_EQ(harness.call("probe_blocking", "{}").text, "\"job\"");
  {
    std::lock_guard lock(mutex);
    dialogs_closed = true;
  }
  closed.notify_all();
  for (auto& dialog : dialogs) EXPECT_EQ(dialog.get(), CommandOutcome("null"));
}

// The program's exit: a blocking part that ends within the bound is waited for;
// one that does not end is not waited for past the bound.
TEST(CommandModes, TheExitWaitsForRunningCommandsOnlyUpToItsBound) {
  for (const bool ends_in_time : {true, false}) {
    SCOPED_TRACE(ends_in_time ? "ends in time" : "stuck");
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> started = 0;
    std::atomic<bool> finished = false;
    std::vector<CommandSpec> table = {
        pool_command("probe_job", {}, "prefix: ", [&](const CommandArgs&, const BlockingContext&) -> CommandResult {
          ++started;
          std::unique_lock lock(mutex);
          released.wait(lock, [&] { return release; });
          finished = true;
          return text_reply("job");
        }),
    };
    DispatcherHarness harness(table);
    bool handled = false;
    (void)harness.send("probe_job", json_payload("{}"), &handled);
    while (started == 0) std::this_thread::sleep_for(1ms);
    std::jthread releasing([&] {
      if (!ends_in_time) return;
      std::this_thread::sleep_for(50ms);
      std::lock_guard lock(mutex);
      release = true;
      released.notify_all();
    });
    EXPECT_EQ(harness.dispatcher().stop_within(ends_in_time ? 10s : 200ms), ends_in_time);
    EXPECT_EQ(finished, ends_in_time);
    // A call after the stop never runs.
    bool later = false;
    (void)harness.send("probe_job", json_payload("{}"), &later);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(started, 1);
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
  }
}

TEST(CommandModes, BlockingPartOutcomes) {
  std::vector<CommandSpec> table = {
      pool_command("probe_settings_job", {}, "unable to read desktop settings: ", [](const CommandArgs&, const BlockingContext&) -> CommandResult {
         return std::unexpected(std::string("unable to parse desktop settings: expected value"));
       }),
      pool_command("probe_receiver_job", {text("spaceId"), app()}, "unable to start backup space receiver: ", [](const CommandArgs& args, const BlockingContext& context) -> CommandResult {
         context.state<FakeSessions>(kBackupSpaceReceiverSessionsState);
         context.state<FakeSession>(kReceiverSessionState);
         context.state<FakeTray>(kTrayReceiverRuntimeState);
         return text_reply(args.text(0));
       }),
  };
  DispatcherOptions options;
  options.before_blocking_part = [](std::string_view command) {
    if (command == "probe_settings_job") throw std::runtime_error("injected fault");
  };
  {
    DispatcherHarness faulty(table, options);
    EXPECT_EQ(faulty.call("probe_settings_job", "{}").text,
              "unable to read desktop settings: blocking task of `probe_settings_job` panicked with message "
              "\"injected fault\"");
  }
  DispatcherHarness harness(table);
  // An error text of the work passes unchanged.
  EXPECT_EQ(harness.call("probe_settings_job", "{}").text, "unable to parse desktop settings: expected value");
  // A state the part looks up but nobody registered ends it as a crash would;
  // states are looked up in order, so the first missing one is named.
  harness.states().add(kBackupSpaceReceiverSessionsState, std::make_shared<FakeSessions>());
  CallResult missing = harness.call("probe_receiver_job", R"({"spaceId":"s1"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "unable to start backup space receiver: blocking task of `probe_receiver_job` panicked with message "
            "\"state `ReceiverSession` is not registered\"");
  // An argument failure starts no blocking part.
  EXPECT_EQ(harness.call("probe_receiver_job", "{}").text,
            "invalid args `spaceId` for command `probe_receiver_job`: command probe_receiver_job missing required "
            "key spaceId");
}

}  // namespace
}  // namespace corvanta::commands
