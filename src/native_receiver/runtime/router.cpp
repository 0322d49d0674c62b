/*
 * Passes a request through a series of gates and returns the reply of the first one that refuses
 * it: receiver guards, target parsing, route lookup, then dispatch. A RouteCall gathers the
 * request, its URL, path segments and bearer header, so a handler receives its input through one
 * argument. Routes marked kOwn are called straight away; the others go through run_locked under
 * the receiver lock, with the caller identified and the state attached. The lock is released
 * between the guards and the dispatch, so the state may have changed by the second locking.
 */
#include "native_receiver/runtime/router.h"

#include <optional>
#include <string>
#include <utility>

#include "native_receiver/pairing/bearer_authorization.h"
#include "native_receiver/runtime/request_helpers.h"
#include "native_receiver/runtime/route_table.h"
#include "native_receiver/state/backup_layout.h"

namespace corvanta::native_receiver::runtime {
namespace {

constexpr std::string_view kLockFailed = "receiver lock failed";

api::ReceiverResponse lock_failed() { return api::error_response(500, kLockFailed); }

// The two receiver-wide guards, before the request is looked at: a usable receiver
// lock and a reachable backup folder, still on the device it started on (so
// /health, too, fails while it is gone).
std::optional<api::ReceiverResponse> check_receiver_guards(const state::SharedReceiverState& shared) {
  // Held for this function alone: it is released on return, so neither the later lock in
  // route_request_with nor one taken by a kOwn handler meets a lock this thread still holds.
  auto guard = shared->lock();
  if (!guard) return lock_failed();
  if (auto available = state::ensure_backup_folder_available((*guard)->backup_root, (*guard)->backup_root_device); !available) {
    return api::api_error_response(
        api::ApiError{std::move(available.error()), "backup_storage_unavailable", 503});
  }
  return std::nullopt;
}

api::ReceiverResponse endpoint_not_found() {
  return api::api_error_response(api::api_error_not_found("endpoint not found"));
}

// Token rule and body parsing of a locked route, then its handler.
api::ReceiverResponse run_locked(const Route& route, RouteCall& call) {
  // Checked before the body is parsed, so a caller who fails the token rule gets that error even
  // when the JSON is malformed too. Other token rules go on with client_id possibly empty.
  if (route.token == TokenRule::kRequired || route.token == TokenRule::kDesktop) {
    auto client = route.token == TokenRule::kRequired ? require_client(call.client_id)
                                                      : require_desktop_session(call.client_id);
    if (!client) return api::api_error_response(std::move(client.error()));
  }
  // For other body kinds call.body stays the null JSON value it was built with, and the raw bytes
  // remain in call.request.body.
  if (route.body == BodyKind::kJson) {
    auto body = parse_json_body(call.request.body);
    if (!body) return api::api_error_response(std::move(body.error()));
    call.body = std::move(*body);
  }
  return route.handler(call);
}

}  // namespace

api::ReceiverResponse route_request(api::ReceiverRequest request, const state::SharedReceiverState& shared,
                               std::string_view peer, const BackupSpaceCreator* create_backup_space) {
  return route_request_with(route_table(), std::move(request), shared, peer, create_backup_space);
}

api::ReceiverResponse route_request_with(std::span<const Route> routes, api::ReceiverRequest request,
                                    const state::SharedReceiverState& shared,
                                    std::string_view peer, const BackupSpaceCreator* create_backup_space) {
  if (auto refused = check_receiver_guards(shared)) return std::move(*refused);

  std::optional<platform::Url> url = resolve_request_target(request.target);
  if (!url) return api::error_response(400, "invalid request URL");
  const std::string pathname = url->pathname();
  std::vector<std::string> segments = path_segments(pathname);
  const Route* route = find_route(routes, request.method, pathname, segments);
  // A table entry without a handler counts as no match. Even if it is marked kOwn, it then takes
  // the locked path and ends in the 404 reply.
  if (route != nullptr && route->handler == nullptr) route = nullptr;

  // Copied out here because the request, headers included, is moved into the RouteCall below.
  std::optional<std::string> authorization;
  if (const auto header = request.headers.find("authorization"); header != request.headers.end()) {
    authorization = header->second;
  }
  RouteCall call{std::move(request),
                 std::move(*url),
                 std::move(segments),
                 std::move(authorization),
                 peer,
                 shared,
                 nullptr,
                 std::nullopt,
                 nlohmann::json(),
                 create_backup_space};

  // Leaves before client_id, state and guard are filled in, and route.token and route.body are not
  // consulted on this path.
  if (route != nullptr && route->lock == RouteLock::kOwn) return route->handler(call);

  auto guard = shared->lock();
  if (!guard) return lock_failed();
  state::NativeReceiverState& state = **guard;
  // Runs for every request that gets here, matched or not: a valid token refreshes
  // its device's last-seen time and presence.
  call.client_id = pairing::authenticate_bearer_token(state, call.authorization);
  if (route == nullptr) return endpoint_not_found();
  // Both pointers refer to this call's guard and what it protects, so a handler must not keep them
  // past its return.
  call.state = &state;
  call.guard = &guard;
  return run_locked(*route, call);
}

}  // namespace corvanta::native_receiver::runtime
