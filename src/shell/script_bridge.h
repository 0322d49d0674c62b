// The page's one way to native code: the script message handler "corvanta" with
// reply. The page posts {command, payload} for a program command and gets the
// value [true, reply] or [false, error text], made from JSON by the script engine
// (never spliced into script text); or it posts {window: operation} for one of
// the five window operations. A message counts only while the view shows the
// program's own origin; any other is dropped with no reply.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands/command_call.h"

namespace corvanta::shell {

enum class WindowOperation { kClose, kMinimize, kToggleMaximize, kStartDragging, kSetThemeLight };

struct BridgeHandlers {
  // The dispatcher's dispatch_invoke_command: true when it took the call.
  std::function<bool(commands::CommandCall&)> dispatch;
  std::function<void(WindowOperation)> window_operation;
  std::shared_ptr<commands::CommandWindow> window;
};

inline constexpr std::string_view kBridgeHandlerName = "corvanta";

// The handlers live as long as the view. Call before the first page loads.
void install_script_bridge(WebKitWebView* view, BridgeHandlers handlers);

}  // namespace corvanta::shell
