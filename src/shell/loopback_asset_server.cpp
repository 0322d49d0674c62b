/*
 * Serves asset files to the page's media player from a loopback HTTP listener. start() settles the
 * token and the bound port before the listener exists, and both stay constant afterwards, so
 * connections read them without a lock. Each request goes through route_asset_origin_request(),
 * which leaves the file and its byte range to commands::serve_asset_file(). The destructor stops
 * and joins the listener before the members its callbacks use go away.
 */
#include "shell/loopback_asset_server.h"

#include <fmt/format.h>

#include "native_receiver/runtime/http_connection.h"
#include "native_receiver/state/random_id.h"
#include "platform/secret_compare.h"

namespace corvanta::shell {
namespace {

namespace api = native_receiver::api;
namespace runtime = native_receiver::runtime;

// One reply for each refusal made here, so the caller cannot tell a wrong token from a wrong host
// or method.
api::ReceiverResponse not_found() { return api::error_response(404, "endpoint not found"); }

}  // namespace

api::ReceiverResponse route_asset_origin_request(const AssetOriginAccess& access, const commands::AssetScope& scope,
                                                 const api::ReceiverRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return not_found();
  auto host = request.headers.find("host");
  if (host == request.headers.end() || host->second != fmt::format("127.0.0.1:{}", access.port)) return not_found();
  std::string_view target = request.target;
  if (!target.starts_with(commands::kAssetRoutePrefix)) return not_found();
  target.remove_prefix(commands::kAssetRoutePrefix.size());
  // From "/asset/abc/tmp%2Fa.mp4" there is "abc/tmp%2Fa.mp4" left: slash is 3, the token part is
  // "abc" and the path "tmp%2Fa.mp4", still encoded. Later slashes belong to the path.
  const std::size_t slash = target.find('/');
  if (slash == std::string_view::npos || !platform::token_matches(access.token, target.substr(0, slash))) {
    return not_found();
  }
  auto range = request.headers.find("range");
  return commands::serve_asset_file(scope, target.substr(slash + 1),
                                    range == request.headers.end() ? std::nullopt
                                                                   : std::optional<std::string_view>(range->second));
}

std::expected<std::unique_ptr<LoopbackAssetServer>, std::string> LoopbackAssetServer::start(
    const commands::AssetScope& scope) {
  auto token = native_receiver::state::new_secret_token();
  if (!token) return std::unexpected(std::move(token.error()));
  // With port 0 the system chooses, so the real port is known only after the bind and is read back
  // below.
  auto socket = runtime::bind_tcp_listener(platform::Ipv4Address{127, 0, 0, 1}, 0);
  if (!socket) return std::unexpected("unable to bind the media origin: " + socket.error().message);
  auto port = runtime::local_port(socket->get());
  if (!port) return std::unexpected("unable to bind the media origin: " + port.error().message);
  if (auto nonblocking = runtime::set_nonblocking(socket->get()); !nonblocking) {
    return std::unexpected("unable to bind the media origin: " + nonblocking.error().message);
  }
  // On the heap because the callbacks below keep a reference to the server: its address must hold
  // while the unique_ptr moves to the caller.
  std::unique_ptr<LoopbackAssetServer> server(new LoopbackAssetServer(scope, AssetOriginAccess{*token, *port}));
  const LoopbackAssetServer& self = *server;
  runtime::ListenerContext context{
      server->stop_,
      [&self](runtime::ByteStream& stream, const runtime::ConnectionInfo& info) {
        runtime::ConnectionContext connection{
            info.peer_address, &info.stop_requested,
            [&self](api::ReceiverRequest request) {
              return route_asset_origin_request(self.access_, self.scope_, request);
            },
            // The target carries the token: no line of a request is kept.
            [](const native_receiver::state::LogLine&) {},
            // Only GET and HEAD are served, without a body.
            [](std::string_view, std::string_view) -> std::uint64_t { return 0; },
            [](std::string_view, std::string_view) { return false; }};
        (void)runtime::serve_http_connection(stream, connection);
      },
      [](const native_receiver::state::LogLine&) {}};
  auto listener = runtime::start_control_listener(std::move(*socket), std::move(context));
  if (!listener) return std::unexpected(std::move(listener.error()));
  server->listener_.emplace(std::move(*listener));
  return server;
}

LoopbackAssetServer::~LoopbackAssetServer() {
  // Empty when start() failed to launch the listener, which leaves no thread to stop.
  if (!listener_) return;
  // Raised before the wake, so that the woken listener finds the flag set; in the other order
  // join() could be left waiting.
  stop_->store(true);
  runtime::wake_listener(access_.port);
  listener_->join();
}

std::string LoopbackAssetServer::origin() const { return fmt::format("http://127.0.0.1:{}", access_.port); }

std::string LoopbackAssetServer::url_prefix() const {
  return origin() + std::string(commands::kAssetRoutePrefix) + access_.token + "/";
}

}  // namespace corvanta::shell
