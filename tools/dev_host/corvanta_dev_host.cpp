// Development host: the program's start-up without window and tray, and the same
// embedded assets and command dispatcher served on 127.0.0.1 over HTTP, so that
// browser tests and black-box checks reach every command. A tool of the tests:
// never installed and never started by the program.
//
//   corvanta-dev-host [--host ADDRESS]                     serve; prints {"url":…,"token":…}
//   corvanta-dev-host [--host ADDRESS] --invoke NAME [JSON] one call; exit 0 success, 1 failure, 2 not a command
//
// --host gives the address the receivers are started on in place of this
// computer's LAN address (tests use 127.0.0.1). While serving it runs the
// background monitor as the program does; SIGINT or SIGTERM stops the monitor and
// then every receiver.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app_updates/app_updates.h"
#include "commands/command_table.h"
#include "commands/reply_json.h"
#include "commands/update_host_states.h"
#include "desktop/background_monitor.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_states.h"
#include "desktop/settings_file.h"
#include "desktop/tray_pause.h"
#include "desktop/tray_receiver_runtime.h"
#include "dev_host_dialogs.h"
#include "dev_host_invoke.h"
#include "dev_host_routes.h"
#include "dev_host_update_context.h"
#include "native_receiver/runtime/http_connection.h"
#include "native_receiver/runtime/listeners.h"
#include "native_receiver/runtime/receiver_handle.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/state/json_write.h"
#include "native_receiver/state/random_id.h"
#include "platform/stop_signals.h"

namespace {

namespace app_updates = corvanta::app_updates;
namespace commands = corvanta::commands;
namespace runtime = corvanta::native_receiver::runtime;
namespace state = corvanta::native_receiver::state;
using corvanta::dev_host::DevHostAccess;

namespace desktop = corvanta::desktop;

constexpr std::string_view kUsage = "usage: corvanta-dev-host [--host ADDRESS] [--invoke NAME [JSON]]";

// The managed states that exist so far, registered as the program's start-up does.
struct ManagedStates {
  commands::StateRegistry registry;
  std::shared_ptr<desktop::DesktopStates> desktop = std::make_shared<desktop::DesktopStates>();
  std::shared_ptr<app_updates::PendingAppUpdate> pending_update = std::make_shared<app_updates::PendingAppUpdate>();

  explicit ManagedStates(std::optional<std::string> host) {
    desktop->sessions = std::make_shared<desktop::BackupSpaceReceiverSessions>();
    desktop->session = std::make_shared<desktop::ReceiverSession>();
    desktop->tray = std::make_shared<desktop::TrayReceiverRuntime>();
    desktop->single_folder = std::make_shared<desktop::SingleFolderReceiver>();
    desktop->background = desktop::new_background_transfer_runtime();
    if (host) {
      desktop->local_address = [host = *host]() -> std::expected<std::string, std::string> { return host; };
    }
    registry.add(commands::kPendingAppUpdateState, pending_update);
    registry.add(commands::kNativeReceiverHandleState, desktop->single_folder);
    registry.add(commands::kBackupSpaceReceiverSessionsState, desktop->sessions);
    registry.add(commands::kReceiverSessionState, desktop->session);
    registry.add(commands::kTrayReceiverRuntimeState, desktop->tray);
    registry.add(commands::kBackgroundTransferRuntimeState, desktop->background);
    registry.add(commands::kDesktopStatesState, desktop);
  }
  // As the program's exit does: the monitor first, then every receiver.
  ~ManagedStates() { stop_receivers(); }

  void stop_receivers() {
    desktop::stop_background_monitor(*desktop);
    desktop::stop_all_receivers(*desktop);
  }
};

// The tray's pause and resume, which the development host has no tray for.
corvanta::dev_host::TestActions tray_actions(const desktop::DesktopStates& states) {
  return [&states](std::string_view action) -> std::expected<void, std::string> {
    if (action == "pause") return desktop::pause_receivers_from_tray(states);
    return desktop::resume_receivers_from_tray(states);
  };
}

// The dev host has no window placement and no single instance: the exit steps
// before a restart stop the monitor and the receivers. It serves the asset scope
// under its own origin once it listens; the one-shot mode serves none.
class DevHostShell : public commands::CommandShell {
 public:
  explicit DevHostShell(ManagedStates& states) {
    const desktop::DesktopStates& desktop_states = *states.desktop;
    host_.context = corvanta::dev_host::dev_host_updater_context();
    commands::lend_desktop_states_to_updates(host_, desktop_states);
    host_.run_exit_steps = [&states] { states.stop_receivers(); };
    host_.give_up_single_instance = [] {};
  }
  const app_updates::AppUpdateHost* app_update_host() const override { return &host_; }
  corvanta::file_dialogs::FileDialogService* file_dialogs() const override { return &dialogs_; }
  corvanta::dev_host::ScriptedDialogs& scripted_dialogs() const { return dialogs_; }

  std::expected<void, std::string> allow_asset_file(const std::filesystem::path& path) override {
    if (origin_.empty()) return CommandShell::allow_asset_file(path);
    assets_.allow(path);
    return {};
  }
  std::string asset_url_prefix() const override {
    return origin_ + std::string(commands::kAssetRoutePrefix);
  }

  // Set once, before the listener starts.
  void serve_assets_at(std::string origin) { origin_ = std::move(origin); }
  const commands::AssetScope& assets() const { return assets_; }
  // The host's page is its own window, always shown.
  std::expected<void, std::string> reveal_main_window() override { return {}; }

 private:
  app_updates::AppUpdateHost host_;
  mutable corvanta::dev_host::ScriptedDialogs dialogs_;
  std::string origin_;
  commands::AssetScope assets_;
};

int invoke_once(commands::CommandDispatcher& dispatcher, std::string_view name, std::string_view json) {
  auto reader = state::JsonReader::parse(json);
  if (!reader) {
    fmt::print(stderr, "invalid JSON payload: {}\n", reader.error());
    return 2;
  }
  auto result = corvanta::dev_host::invoke_and_wait(dispatcher, name, std::move(*reader));
  const std::string reply = result.outcome ? *result.outcome : commands::text_reply(result.outcome.error());
  fmt::print("{}\n", reply);
  if (!result.handled) return 2;
  return result.outcome ? 0 : 1;
}

int serve(commands::CommandDispatcher& dispatcher, const sigset_t& stop_signals, ManagedStates& states,
          DevHostShell& shell) {
  auto token = state::new_secret_token();
  if (!token) {
    fmt::print(stderr, "{}\n", token.error());
    return 1;
  }
  auto socket = runtime::bind_tcp_listener(corvanta::platform::Ipv4Address{127, 0, 0, 1}, 0);
  if (!socket) {
    fmt::print(stderr, "unable to bind the development host: {}\n", socket.error().message);
    return 1;
  }
  auto port = runtime::local_port(socket->get());
  if (!port || !runtime::set_nonblocking(socket->get())) {
    fmt::print(stderr, "unable to set up the development host's socket\n");
    return 1;
  }
  const DevHostAccess access{*token, *port};
  const std::string origin = fmt::format("http://127.0.0.1:{}", *port);
  shell.serve_assets_at(origin);
  const commands::AssetScope& assets = shell.assets();
  corvanta::dev_host::ScriptedDialogs& dialogs = shell.scripted_dialogs();
  const corvanta::dev_host::TestActions actions = tray_actions(*states.desktop);
  corvanta::dev_host::WindowOperationLog window;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  runtime::ListenerContext context{
      stop,
      [&access, &dispatcher, &window, &assets, &actions, &dialogs](runtime::ByteStream& stream,
                                                                   const runtime::ConnectionInfo& info) {
        runtime::ConnectionContext connection{
            info.peer_address, &info.stop_requested,
            [&access, &dispatcher, &window, &assets, &actions,
             &dialogs](corvanta::native_receiver::api::ReceiverRequest request) {
              return corvanta::dev_host::route_dev_host_request(access, dispatcher, window, assets,
                                                                std::move(request), &actions, &dialogs);
            },
            [](const corvanta::native_receiver::state::LogLine&) {}, nullptr,
            // Its commands take whole bodies; only the receiver streams chunks.
            [](std::string_view, std::string_view) { return false; }};
        (void)runtime::serve_http_connection(stream, connection);
      },
      [](const corvanta::native_receiver::state::LogLine&) {}};
  auto listener = runtime::start_control_listener(std::move(*socket), std::move(context));
  if (!listener) {
    fmt::print(stderr, "{}\n", listener.error());
    return 1;
  }
  std::string line = "{\"url\":";
  state::append_json_string(line, origin);
  line += ",\"token\":";
  state::append_json_string(line, *token);
  line += "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  desktop::start_background_monitor(*states.desktop);

  corvanta::platform::wait_for_stop_signal(stop_signals);
  desktop::stop_background_monitor(*states.desktop);
  desktop::stop_all_receivers(*states.desktop);
  stop->store(true);
  runtime::wake_listener(*port);
  listener->join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> host;
  if (argc >= 3 && std::string_view(argv[1]) == "--host") {
    host = argv[2];
    argv += 2;
    argc -= 2;
  }
  const bool one_shot = argc >= 3 && argc <= 4 && std::string_view(argv[1]) == "--invoke";
  if (argc != 1 && !one_shot) {
    fmt::print(stderr, "{}\n", kUsage);
    return 2;
  }
  const sigset_t stop_signals = corvanta::platform::block_stop_signals();
  runtime::ignore_sigpipe();

  ManagedStates states(host);
  DevHostShell shell(states);
  commands::DispatcherOptions options;
  options.read_settings = commands::desktop_settings_reader();
  commands::CommandDispatcher dispatcher(commands::command_table(), commands::CommandApp{states.registry, &shell},
                                         std::move(options));
  if (one_shot) return invoke_once(dispatcher, argv[2], argc == 4 ? argv[3] : "{}");
  return serve(dispatcher, stop_signals, states, shell);
}
