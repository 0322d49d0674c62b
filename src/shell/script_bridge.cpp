/*
 * Turns each script message from the page into a window operation or a command call and sends one
 * [ok, value] pair back. on_message checks the view's current URL first, then looks for a "window"
 * member and, failing that, for a "command". Window operations are answered at once. A command
 * carries a reply channel that may be answered from another thread, and the answer goes back to
 * the main thread before it touches the script engine. install_script_bridge ties the state they
 * share to the lifetime of the view.
 */
#include "shell/script_bridge.h"

#include <optional>
#include <string>

#include "commands/reply_json.h"
#include "native_receiver/state/json_record.h"
#include "shell/main_thread.h"
#include "shell/web_content.h"

namespace corvanta::shell {
namespace {

// The view owns this through its object data, so `view` is a plain pointer back that takes no
// reference and makes no cycle.
struct Bridge {
  BridgeHandlers handlers;
  WebKitWebView* view;
};

// A string property of a JS object, or nothing.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_object_has_property(object, name)) return std::nullopt;
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  g_object_unref(value);
  return text;
}

std::optional<WindowOperation> window_operation(std::string_view name) {
  if (name == "close") return WindowOperation::kClose;
  if (name == "minimize") return WindowOperation::kMinimize;
  if (name == "toggle-maximize") return WindowOperation::kToggleMaximize;
  if (name == "start-dragging") return WindowOperation::kStartDragging;
  if (name == "sync-theme") return WindowOperation::kSetThemeLight;
  return std::nullopt;
}

// Answers on the main thread with the value made from `json`.
void reply_with_json(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
  JSCValue* value = jsc_value_new_from_json(context, json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The call's reply channel: from whichever thread answers, back to the main thread.
commands::CommandReply reply_channel(WebKitScriptMessageReply* reply, JSCContext* context) {
  // Both objects must outlast on_message, because the answer may come later. The references taken
  // here are released in the posted task, after the reply, so one answer goes with one release.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return commands::CommandReply([reply, context](commands::CommandOutcome outcome) {
    // The outcome is already JSON text and goes in unquoted: {"n":1} becomes [true,{"n":1}]. An
    // error is plain text, so text_reply turns it into JSON first.
    std::string json = outcome ? "[true," + *outcome + "]" : "[false," + commands::text_reply(outcome.error()) + "]";
    post_to_main_thread([reply, context, json = std::move(json)] {
      reply_with_json(reply, context, json);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<Bridge*>(data);
  const char* uri = webkit_web_view_get_uri(bridge.view);
  // Elsewhere than the program's own page nothing runs and no value comes back:
  // the message stays unhandled, which WebKit turns into a rejection.
  if (uri == nullptr || !is_app_origin_url(uri)) return FALSE;
  if (!jsc_value_is_object(message)) {
    reply_with_json(reply, jsc_value_get_context(message), "[false," + commands::text_reply("message is not an object") + "]");
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(message);

  // The window member wins: a message with both members runs only the window operation. A "window"
  // that is not a string counts as absent and falls through to the command.
  if (auto operation = string_property(message, "window")) {
    if (auto known = window_operation(*operation)) {
      bridge.handlers.window_operation(*known);
      reply_with_json(reply, context, "[true,null]");
    } else {
      reply_with_json(reply, context, "[false," + commands::text_reply("unknown window operation") + "]");
    }
    return TRUE;
  }
  auto name = string_property(message, "command");
  if (!name) {
    reply_with_json(reply, context, "[false," + commands::text_reply("message names no command") + "]");
    return TRUE;
  }
  // The payload as the page gave it, through JSON: a value that is not JSON-able
  // (undefined, a function) arrives as no members.
  std::string payload_json = "{}";
  if (jsc_value_object_has_property(message, "payload")) {
    JSCValue* payload = jsc_value_object_get_property(message, "payload");
    if (gchar* json = jsc_value_to_json(payload, 0)) {
      payload_json = json;
      g_free(json);
    }
    g_object_unref(payload);
  }
  auto reader = native_receiver::state::JsonReader::parse(payload_json);
  // A payload text the reader rejects becomes an empty object; the command still runs.
  if (!reader) reader = native_receiver::state::JsonReader::parse("{}");
  commands::CommandCall call{*name, std::move(*reader), bridge.handlers.window, reply_channel(reply, context)};
  // The call is passed by reference because its reply is still needed here when nobody takes it.
  // Without this answer the page would wait on an unknown command.
  if (!bridge.handlers.dispatch(call)) call.reply.answer(std::unexpected(commands::command_not_found_text(*name)));
  return TRUE;
}

}  // namespace

void install_script_bridge(WebKitWebView* view, BridgeHandlers handlers) {
  auto* bridge = new Bridge{std::move(handlers), view};
  // The view deletes the Bridge when it is finalized, or when this key is set again.
  g_object_set_data_full(G_OBJECT(view), "corvanta-bridge", bridge,
                         [](gpointer data) { delete static_cast<Bridge*>(data); });
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kBridgeHandlerName).c_str(), nullptr);
}

}  // namespace corvanta::shell
