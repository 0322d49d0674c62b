// The development host's HTTP face: the embedded assets as the window serves
// them, POST /invoke/{name} into the dispatcher, /__dev/login, and the window
// operations (POST /__dev/window/{operation}, read back with GET
// /__dev/window-operations), all behind the access rules of dev_host_access.h.
#pragma once

#include "commands/command_dispatcher.h"
#include "dev_host_access.h"
#include "dev_host_window.h"
#include "native_receiver/api/receiver_request.h"
#include "native_receiver/api/receiver_response.h"

namespace corvanta::dev_host {

// Runs on the connection threads; the dispatcher and the log must outlive every call.
[[nodiscard]] native_receiver::api::ReceiverResponse route_dev_host_request(
    const DevHostAccess& access, commands::CommandDispatcher& dispatcher, WindowOperationLog& window,
    native_receiver::api::ReceiverRequest request);

}  // namespace corvanta::dev_host
