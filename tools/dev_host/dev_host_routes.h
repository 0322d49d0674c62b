// The development host's HTTP face: the embedded assets as the window serves
// them, POST /invoke/{name} into the dispatcher, /__dev/login, and the window
// operations (POST /__dev/window/{operation}, read back with GET
// /__dev/window-operations), the scripted dialogs (dev_host_dialogs.h), and the
// files of the asset scope under GET /asset/{percent-encoded path}, all behind the
// access rules of dev_host_access.h.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commands/asset_scope.h"
#include "commands/command_dispatcher.h"
#include "dev_host_access.h"
#include "dev_host_dialogs.h"
#include "dev_host_window.h"
#include "native_receiver/api/receiver_request.h"
#include "native_receiver/api/receiver_response.h"

namespace corvanta::dev_host {

// The tray's actions for tests: POST /__dev/tray/pause and /__dev/tray/resume
// call it with "pause" or "resume" and reply null (200) or the failure text (422).
using TestActions = std::function<std::expected<void, std::string>(std::string_view action)>;

// Runs on the connection threads; the dispatcher, the log, the scope, the actions
// and the dialogs must outlive every call. Without dialogs the /__dev/dialogs/
// routes are not served.
[[nodiscard]] native_receiver::api::ReceiverResponse route_dev_host_request(
    const DevHostAccess& access, commands::CommandDispatcher& dispatcher, WindowOperationLog& window,
    const commands::AssetScope& assets, native_receiver::api::ReceiverRequest request,
    const TestActions* actions = nullptr, ScriptedDialogs* dialogs = nullptr);

}  // namespace corvanta::dev_host
