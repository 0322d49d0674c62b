// The dispatcher's mechanics over a test-only table that has every argument kind.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatcher_fixture.h"
#include "commands/reply_json.h"
#include "native_receiver/state/record_codec.h"

namespace corvanta::commands {

struct TestSettings {
  std::string language;
};

}  // namespace corvanta::commands

namespace corvanta::native_receiver::state {
template <>
struct RecordTraits<commands::TestSettings> {
  using R = commands::TestSettings;
  // This text ends up in type errors: the "settings null" row expects "expected struct
  // DesktopSettings".
  static constexpr std::string_view type_text = "struct DesktopSettings";
  static constexpr std::string_view length_text = "struct DesktopSettings with 1 element";
  static constexpr auto fields = std::make_tuple(Field<R, std::string>{"language", &R::language});
};
}  // namespace corvanta::native_receiver::state

namespace corvanta::commands {
namespace {

using testing::bytes_payload;
using testing::CallResult;
using testing::DispatcherHarness;
using testing::json_payload;

// Has no content because no body here reads it; the tests only need something registered under the
// state's name.
struct FakeSessions {};

// Echoes what the body received, so a row shows what reached it.
std::string describe_args(const CommandArgs& args, std::span<const ArgSpec> specs) {
  // The JSON object sorts its keys, so the expected replies list them alphabetically and not in
  // declared order.
  nlohmann::json seen = nlohmann::json::object();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ArgSpec& spec = specs[i];
    switch (spec.kind) {
      case ArgKind::kText: seen[std::string(spec.key)] = args.text(i); break;
      case ArgKind::kOptionalText:
        // Wrapping the value in a json gives both arms a common type, and an absent argument shows
        // up as null.
        seen[std::string(spec.key)] = args.optional_text(i) ? nlohmann::json(*args.optional_text(i)) : nullptr;
        break;
      case ArgKind::kOptionalU32:
        seen[std::string(spec.key)] = args.optional_u32(i) ? nlohmann::json(*args.optional_u32(i)) : nullptr;
        break;
      case ArgKind::kBool: seen[std::string(spec.key)] = args.boolean(i); break;
      case ArgKind::kOptionalBool:
        seen[std::string(spec.key)] = args.optional_bool(i) ? nlohmann::json(*args.optional_bool(i)) : nullptr;
        break;
      case ArgKind::kOptionalTextList:
        seen[std::string(spec.key)] =
            args.optional_text_list(i) ? nlohmann::json(*args.optional_text_list(i)) : nullptr;
        break;
      case ArgKind::kDesktopSettings:
        // Must name the same type that options_with_settings() puts into the SettingsValue.
        seen[std::string(spec.key)] = args.settings<TestSettings>(i).language;
        break;
      // Managed state, the app and the window do not come from the payload, so there is nothing to
      // echo for them.
      default: break;
    }
  }
  return receiver_json_reply(seen);
}

// The order matters: when several arguments are wrong, the first one declared here is reported, so
// a bad baseUrl hides a bad limit.
const std::vector<ArgSpec> kEveryKind = {text("baseUrl"),          optional_text("deviceId"),
                                         optional_u32("limit"),    boolean("active"),
                                         optional_bool("expanded"), optional_text_list("ids")};
const std::vector<ArgSpec> kOptionals = {optional_text("deviceId"), optional_u32("limit"),
                                         optional_bool("expanded"), optional_text_list("ids")};
const std::vector<ArgSpec> kSettings = {desktop_settings("settings"), optional_text_list("knownBackupSpaceIds")};

// The body keeps a reference to the list, so it must outlive every command built from it. The
// lists at namespace scope do; a temporary would not.
CommandBody echo(const std::vector<ArgSpec>& specs) {
  return [&specs](const CommandArgs& args, const CommandContext&) -> CommandResult {
    return describe_args(args, specs);
  };
}

CommandResult reply_ok(const CommandArgs&, const CommandContext&) { return text_reply("ok"); }

// The probes that end in reply_ok exercise resolving arguments, not the body. In probe_state the
// payload argument stands before the managed state, so an empty payload is reported as a missing
// spaceId.
std::vector<CommandSpec> test_table() {
  return {
      sync_command("probe_every_kind", kEveryKind, echo(kEveryKind)),
      sync_command("probe_optionals", kOptionals, echo(kOptionals)),
      sync_command("probe_settings", kSettings, echo(kSettings)),
      sync_command("probe_state", {text("spaceId"), managed("receiverSessions")}, reply_ok),
      sync_command("probe_status", {managed("receiverSessions")}, reply_ok),
      async_command("probe_async", {app(), text("spaceId")}, reply_ok),
      sync_command("probe_window", {window()}, reply_ok),
  };
}

DispatcherOptions options_with_settings() {
  DispatcherOptions options;
  // The reader's own error text is passed on unchanged, and the dispatcher puts it after the
  // "invalid args" prefix, as the "settings refused by its reader" row shows.
  options.read_settings = [](native_receiver::state::JsonReader& reader) -> std::expected<SettingsValue, std::string> {
    auto settings = native_receiver::state::read_record_json<TestSettings>(reader);
    if (!settings) return std::unexpected(std::move(settings.error()));
    return SettingsValue::of(std::move(*settings));
  };
  return options;
}

// Has the settings reader and the session state in place, so the rows can reach bodies that need
// them; the tests that want either one missing build their own harness.
class CommandDispatcherTest : public ::testing::Test {
 protected:
  CommandDispatcherTest() : harness_(table_, options_with_settings()) {
    harness_.states().add(kBackupSpaceReceiverSessionsState, std::make_shared<FakeSessions>());
  }
  // Declared before harness_ because members are initialised in declaration order and the harness
  // is constructed from this table.
  std::vector<CommandSpec> table_ = test_table();
  DispatcherHarness harness_;
};

// Builds the wrapper shared by the argument errors. The command name often occurs twice in the
// result, since some causes repeat it.
std::string invalid(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// One call and its expected outcome. The reply holds the JSON text on success and the error text
// on failure, compared in full either way.
struct Row {
  std::string_view what;
  std::string_view name;
  std::string_view payload;  // JSON text; "bytes:" followed by raw bytes
  bool ok;
  std::string reply;
};

// Pins the exact texts of replies and errors. The limit rows sit on both sides of the u32 range: 0
// and 4294967295 reach the body, -1 and 4294967296 do not. A fraction or an exponent makes a
// number floating point even when its value is whole, so 1.0 is refused and 1e2 is refused as
// `100.0`.
TEST_F(CommandDispatcherTest, EdgeCaseTable) {
  const std::string every = "probe_every_kind";
  // Columns count from 1. A null is reported at its last character: in {"baseUrl":null it fills
  // columns 12 to 15, giving 15. A number is reported at the character after it: the limit -1
  // fills columns 37 and 38, giving 39. Changing a payload's spacing or key order therefore
  // changes the expected column.
  const Row rows[] = {
      {"letter case", "Probe_every_kind", "{}", false, "Command Probe_every_kind not found"},
      {"leading blank", " probe_every_kind", "{}", false, "Command  probe_every_kind not found"},
      {"trailing blank", "probe_every_kind ", "{}", false, "Command probe_every_kind  not found"},
      {"extra keys ignored", every, R"({"baseUrl":"u","active":true,"other":[1,{"x":2}]})", true,
       R"({"active":true,"baseUrl":"u","deviceId":null,"expanded":null,"ids":null,"limit":null})"},
      {"array payload: required key missing", every, R"(["u",true])", false,
       invalid("baseUrl", every, "command probe_every_kind missing required key baseUrl")},
      {"array payload: optionals absent", "probe_optionals", R"([1,2,3])", true,
       R"({"deviceId":null,"expanded":null,"ids":null,"limit":null})"},
      {"null optional is absent", every,
       R"({"baseUrl":"u","deviceId":null,"limit":null,"active":false,"expanded":null,"ids":null})", true,
       R"({"active":false,"baseUrl":"u","deviceId":null,"expanded":null,"ids":null,"limit":null})"},
      {"null required text is a type mismatch", every, R"({"baseUrl":null,"active":true})", false,
       invalid("baseUrl", every, "invalid type: null, expected a string at line 1 column 15")},
      {"null required bool is a type mismatch", every, R"({"baseUrl":"","active":null})", false,
       invalid("active", every, "invalid type: null, expected a boolean at line 1 column 27")},
      {"missing bool", every, R"({"baseUrl":""})", false,
       invalid("active", every, "command probe_every_kind missing required key active")},
      {"limit -1", every, R"({"baseUrl":"","active":true,"limit":-1})", false,
       invalid("limit", every, "invalid value: integer `-1`, expected u32 at line 1 column 39")},
      {"limit 4294967296", every, R"({"baseUrl":"","active":true,"limit":4294967296})", false,
       invalid("limit", every, "invalid value: integer `4294967296`, expected u32 at line 1 column 47")},
      {"limit 2.5", every, R"({"baseUrl":"","active":true,"limit":2.5})", false,
       invalid("limit", every, "invalid type: floating point `2.5`, expected u32 at line 1 column 40")},
      {"limit 1.0", every, R"({"baseUrl":"","active":true,"limit":1.0})", false,
       invalid("limit", every, "invalid type: floating point `1.0`, expected u32 at line 1 column 40")},
      {"limit 1e2", every, R"({"baseUrl":"","active":true,"limit":1e2})", false,
       invalid("limit", every, "invalid type: floating point `100.0`, expected u32 at line 1 column 40")},
      {"limit 0 reaches the body", every, R"({"baseUrl":"","active":true,"limit":0})", true,
       R"({"active":true,"baseUrl":"","deviceId":null,"expanded":null,"ids":null,"limit":0})"},
      {"limit 4294967295 reaches the body", every, R"({"baseUrl":"","active":true,"limit":4294967295})", true,
       R"({"active":true,"baseUrl":"","deviceId":null,"expanded":null,"ids":null,"limit":4294967295})"},
      {"two wrong arguments: the first declared", every, R"({"limit":-1,"baseUrl":7,"active":true})", false,
       invalid("baseUrl", every, "invalid type: integer `7`, expected a string at line 1 column 24")},
      {"list with a non-string element", every, R"({"baseUrl":"","active":true,"ids":["a",1]})", false,
       invalid("ids", every, "invalid type: integer `1`, expected a string at line 1 column 41")},
      {"repeated key keeps the later", every, R"({"baseUrl":"a","baseUrl":"b","active":true})", true,
       R"({"active":true,"baseUrl":"b","deviceId":null,"expanded":null,"ids":null,"limit":null})"},
      {"bytes payload for a command without payload arguments", "probe_status", "bytes:\x01\x02", true,
       R"("ok")"},
      {"bytes payload for a payload argument", every, "bytes:{}", false,
       invalid("baseUrl", every,
               "command probe_every_kind expected a value for key baseUrl but the IPC call used a bytes payload")},
      {"settings read by the settings reader", "probe_settings", R"({"settings":{"language":"en"}})", true,
       R"({"knownBackupSpaceIds":null,"settings":"en"})"},
      {"settings missing", "probe_settings", R"({})", false,
       invalid("settings", "probe_settings", "command probe_settings missing required key settings")},
      {"settings null", "probe_settings", R"({"settings":null})", false,
       invalid("settings", "probe_settings",
               "invalid type: null, expected struct DesktopSettings at line 1 column 16")},
      {"settings refused by its reader", "probe_settings", R"({"settings":{"language":1}})", false,
       invalid("settings", "probe_settings", "invalid type: integer `1`, expected a string at line 1 column 26")},
      {"missing state after the payload arguments", "probe_state", R"({})", false,
       invalid("spaceId", "probe_state", "command probe_state missing required key spaceId")},
      {"no calling window", "probe_window", R"({})", false,
       "command `probe_window` needs the window of its web view, but that web view is not the only web "
       "view of a window"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The six characters of "bytes:" choose the payload kind and are cut off, so the row
    // "bytes:{}" sends two raw bytes that happen to look like JSON.
    CommandPayload payload = row.payload.starts_with("bytes:") ? bytes_payload(row.payload.substr(6))
                                                               : json_payload(row.payload);
    CallResult result = harness_.call(row.name, std::move(payload));
    // Only an unknown name leaves the call unhandled, and its text starts with a capital "Command
    // ". The window error starts with a lower-case "command" and counts as handled, although it
    // fails.
    EXPECT_EQ(result.handled, !row.reply.starts_with("Command "));
    EXPECT_EQ(result.ok, row.ok);
    EXPECT_EQ(result.text, row.reply);
  }
}

// This harness registers no state. The payload supplies a valid spaceId, so resolving gets past it
// and fails on the state; the call still counts as handled because the command exists.
TEST(CommandDispatcherStates, MissingStateNamesTheParameterAndTheCommand) {
  std::vector<CommandSpec> table = test_table();
  DispatcherHarness harness(table);
  CallResult result = harness.call("probe_state", R"({"spaceId":"s"})");
  EXPECT_TRUE(result.handled);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text,
            "state `BackupSpaceReceiverSessions` (parameter `receiverSessions`) of command `probe_state` is "
            "not registered; it must be registered before the command is used");
}

// Even an error that could be known at once must not reach the caller from inside
// dispatch_invoke_command for an async command.
TEST(CommandDispatcherAsync, ArgumentFailureArrivesAfterDispatchReturned) {
  std::vector<CommandSpec> table = test_table();
  DispatcherHarness harness(table);
  // The sink waits until dispatch has returned; a reply made inside dispatch would
  // find it not yet returned and time out.
  std::promise<void> returned;
  std::shared_future<void> returned_future = returned.get_future().share();
  std::promise<std::pair<bool, CommandOutcome>> replied;
  auto replied_future = replied.get_future();
  // The sink captures the test's locals by reference and reports through a promise, because it is
  // expected to run on another thread.
  CommandCall call{"probe_async", json_payload("{}"), nullptr, CommandReply([&](CommandOutcome outcome) {
                     bool after = returned_future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
                     replied.set_value({after, std::move(outcome)});
                   })};
  bool handled = harness.dispatcher().dispatch_invoke_command(call);
  // Releases the sink. Setting this any earlier would let a reply made inside dispatch pass
  // unnoticed.
  returned.set_value();
  ASSERT_TRUE(handled);
  // Longer than the sink's own five seconds, so its verdict arrives before this wait gives up; the
  // assertion also keeps get() from blocking forever.
  ASSERT_EQ(replied_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [after_return, outcome] = replied_future.get();
  EXPECT_TRUE(after_return);
  EXPECT_EQ(outcome, CommandOutcome(std::unexpected(
                         invalid("spaceId", "probe_async", "command probe_async missing required key spaceId"))));
}

// Covers both ends of a reply's life: dropped unanswered it sends the fallback text once, and
// answered it sends nothing more on destruction.
TEST(CommandReplyTest, DroppedReplyAnswersOnceWithTheNoReplyText) {
  std::vector<CommandOutcome> seen;
  {
    CommandReply reply([&](CommandOutcome outcome) { seen.push_back(std::move(outcome)); });
    // Moving hands over the duty to answer. Both objects die at the end of the scope, so a
    // moved-from reply that still answered would make the count two.
    CommandReply moved = std::move(reply);
    EXPECT_FALSE(reply.pending());
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], CommandOutcome(std::unexpected(std::string(kNoReplyText))));

  seen.clear();
  {
    CommandReply reply([&](CommandOutcome outcome) { seen.push_back(std::move(outcome)); });
    reply.answer("null");
  }
  // Checked after the scope has closed, so a second outcome from the destructor would be counted.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], CommandOutcome("null"));
}

// Ends the dispatcher while a second call may still be queued or running, and checks that its
// caller gets an outcome all the same.
TEST(CommandReplyTest, AsyncBodyThatNeverAnswersStillRepliesWhenTheDispatcherEnds) {
  std::vector<CommandSpec> table = {
      async_command("probe_forever", {}, [](const CommandArgs&, const CommandContext&) -> CommandResult {
         // The delay makes it likely that the second call is unfinished when the harness goes
         // away.
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         return text_reply("late");
       }),
  };
  // Declared outside the scope so that it can be read after the harness has been destroyed.
  std::future<CommandOutcome> second;
  {
    DispatcherHarness harness(table);
    bool handled = false;
    auto first = harness.send("probe_forever", json_payload("{}"), &handled);
    second = harness.send("probe_forever", json_payload("{}"), &handled);
    // Waiting for the first reply shows that the body ran normally before the shutdown begins.
    EXPECT_EQ(first.get(), CommandOutcome(text_reply("late")));
  }
  // Only the arrival counts: the second call may have finished with "late" or been dropped with
  // the fallback text, depending on timing.
  EXPECT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Byte order puts B (0x42) before _ (0x5F), then a and b, and é last because its UTF-8 form starts
// at 0xC3. Nested objects are sorted too, while arrays keep their order.
TEST(ReplyJsonTest, ReceiverJsonIsCompactWithKeysInByteOrder) {
  auto value = nlohmann::json::parse(R"({"b":1,"B":[{"z":null,"a":"é"}],"a":2.5,"é":true,"_":"x"})");
  EXPECT_EQ(receiver_json_reply(value), R"({"B":[{"a":"é","z":null}],"_":"x","a":2.5,"b":1,"é":true})");
  // Quotes and backslashes are escaped, but U+2028 and the closing script tag come through as they
  // are, so the result is JSON text and not text prepared for embedding in a page.
  EXPECT_EQ(text_reply("a\"b\\c\u2028</script>"), "\"a\\\"b\\\\c\u2028</script>\"");
}

}  // namespace
}  // namespace corvanta::commands
