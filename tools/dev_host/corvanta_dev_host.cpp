// Development host: the program's start-up without window and tray, and the same
// embedded assets and command dispatcher served on 127.0.0.1 over HTTP, so that
// browser tests and black-box checks reach every command. A tool of the tests:
// never installed and never started by the program.
//
//   corvanta-dev-host                     serve; prints {"url":…,"token":…}
//   corvanta-dev-host --invoke NAME [JSON] one call; exit 0 success, 1 failure, 2 not a command
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <pthread.h>

#include <fmt/format.h>

#include "commands/command_table.h"
#include "commands/reply_json.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "dev_host_invoke.h"
#include "dev_host_routes.h"
#include "native_receiver/runtime/http_connection.h"
#include "native_receiver/runtime/listeners.h"
#include "native_receiver/runtime/receiver_handle.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/state/json_write.h"
#include "native_receiver/state/random_id.h"

namespace {

namespace commands = corvanta::commands;
namespace runtime = corvanta::native_receiver::runtime;
namespace state = corvanta::native_receiver::state;
using corvanta::dev_host::DevHostAccess;

constexpr std::string_view kUsage = "usage: corvanta-dev-host [--invoke NAME [JSON]]";

// The managed states that exist so far, registered as the program's start-up does.
struct ManagedStates {
  commands::StateRegistry registry;
  std::shared_ptr<runtime::NativeReceiverHandle> receiver = std::make_shared<runtime::NativeReceiverHandle>();
  // Its slots stop their receivers when it is released.
  std::shared_ptr<corvanta::desktop::BackupSpaceReceiverSessions> sessions =
      std::make_shared<corvanta::desktop::BackupSpaceReceiverSessions>();

  ManagedStates() {
    registry.add(commands::kNativeReceiverHandleState, receiver);
    registry.add(commands::kBackupSpaceReceiverSessionsState, sessions);
  }
  // Stops every receiver, as the program's exit does.
  ~ManagedStates() { runtime::stop_native_receiver(*receiver); }
};

class DevHostShell : public commands::CommandShell {};

std::expected<std::string, std::string> new_token() {
  auto bytes = state::secure_random_bytes(32);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text(4 * ((bytes->size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes->data(),
                                      static_cast<int>(bytes->size()));
  text.resize(static_cast<std::size_t>(written));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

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

int serve(commands::CommandDispatcher& dispatcher, const sigset_t& stop_signals) {
  auto token = new_token();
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
  corvanta::dev_host::WindowOperationLog window;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  runtime::ListenerContext context{
      stop,
      [&access, &dispatcher, &window](runtime::ByteStream& stream, const runtime::ConnectionInfo& info) {
        runtime::ConnectionContext connection{
            info.peer_address, &info.stop_requested,
            [&access, &dispatcher, &window](corvanta::native_receiver::api::ReceiverRequest request) {
              return corvanta::dev_host::route_dev_host_request(access, dispatcher, window, std::move(request));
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
  state::append_json_string(line, fmt::format("http://127.0.0.1:{}", *port));
  line += ",\"token\":";
  state::append_json_string(line, *token);
  line += "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  stop->store(true);
  runtime::wake_listener(*port);
  listener->join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool one_shot = argc >= 3 && argc <= 4 && std::string_view(argv[1]) == "--invoke";
  if (argc != 1 && !one_shot) {
    fmt::print(stderr, "{}\n", kUsage);
    return 2;
  }
  // Every thread inherits the blocked signals, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  runtime::ignore_sigpipe();

  ManagedStates states;
  DevHostShell shell;
  commands::DispatcherOptions options;
  options.read_settings = commands::desktop_settings_reader();
  commands::CommandDispatcher dispatcher(commands::command_table(), commands::CommandApp{states.registry, &shell},
                                         std::move(options));
  if (one_shot) return invoke_once(dispatcher, argv[2], argc == 4 ? argv[3] : "{}");
  return serve(dispatcher, stop_signals);
}
