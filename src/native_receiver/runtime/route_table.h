// The receiver API's one route table: method, path, lock mode, token rule, body
// kind, body limit and handler of every route. The router dispatches from it and
// the connection loop takes each request's body limit from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/api/receiver_request.h"
#include "native_receiver/api/receiver_response.h"
#include "native_receiver/runtime/backup_space_creator.h"
#include "native_receiver/state/receiver_state.h"
#include "platform/url.h"

namespace corvanta::native_receiver::runtime {

inline constexpr std::uint64_t kDefaultBodyLimit = 4 * 1024 * 1024;
inline constexpr std::uint64_t kChunkBodyLimit = 16 * 1024 * 1024;
inline constexpr std::uint64_t kBackupDirectoryBodyLimit = 4096;

enum class RouteLock : std::uint8_t {
  kLocked,  // runs while the router holds the receiver lock (`RouteCall::guard`)
  kOwn,     // gets the shared state and takes and releases the lock itself
};

enum class TokenRule : std::uint8_t {
  kNone,      // identity looked up but not used
  kOptional,  // the handler decides (/health, pairing status)
  kRequired,  // require_client before the handler
  kDesktop,   // require_desktop_session before the handler
  kHandler,   // the handler authenticates the Authorization value itself
};

enum class BodyKind : std::uint8_t {
  kNoBody,
  kJson,  // parsed with parse_json_body after the token check
  kRaw,   // handed over as bytes
};

// Everything a handler may need of one request.
struct RouteCall {
  api::ReceiverRequest request;
  platform::Url url;                                   // the resolved target
  std::vector<std::string> segments;         // path segments, percent-escapes kept
  std::optional<std::string> authorization;  // the Authorization value as sent
  std::string_view peer;
  const state::SharedReceiverState& shared;
  state::NativeReceiverState* state = nullptr;  // kLocked: the state under the router's lock
  std::optional<std::string> client_id;         // kLocked: from the bearer token
  nlohmann::json body;                          // BodyKind::kJson: the parsed body
  const BackupSpaceCreator* create_backup_space = nullptr;  // the receiver's, or null
  // kLocked: the router's guard. A handler may release it for file work, and
  // takes it again before it touches `state`; whatever it holds at the end is released.
  std::optional<state::ReceiverStateCell::Guard>* guard = nullptr;
};

using RouteHandler = api::ReceiverResponse (*)(RouteCall& call);

struct Route {
  std::string_view method;  // compared exactly
  // Exact path, or a segment pattern when it holds "{...}" segments (each matches
  // any one segment, the empty one included).
  std::string_view path;
  RouteLock lock;
  TokenRule token;
  BodyKind body;
  RouteHandler handler;  // null: not available yet, answered as no route
};

[[nodiscard]] std::span<const Route> route_table();

// The answer to both backup-directories routes on this platform: 403 "Backup
// directory access is unavailable", no error code.
[[nodiscard]] api::ApiError reject_backup_directory_request();

// The request target on a fixed placeholder origin, parsed as a URL (dot segments
// removed, backslashes read as slashes, the path kept percent-encoded).
[[nodiscard]] std::optional<platform::Url> resolve_request_target(std::string_view target);

// The URL path without its leading and trailing "/", split at each "/".
[[nodiscard]] std::vector<std::string> path_segments(std::string_view pathname);

// The route of `routes` for this method and path, or none.
[[nodiscard]] const Route* find_route(std::span<const Route> routes, std::string_view method,
                                      std::string_view pathname,
                                      std::span<const std::string> segments);

// The largest body a request of this method and target may carry: 16 MiB for a
// PUT whose path ends in "/chunk", 4096 bytes for the two backup-directory posts,
// 4 MiB otherwise.
[[nodiscard]] std::uint64_t request_body_limit(std::string_view method, std::string_view target);

// Whether a body of declared length goes to the handler as it arrives: a chunk
// upload (a PUT whose path ends in "/chunk"), decided from the head alone so that
// its checks run before the body and its bytes go straight to the staging file.
[[nodiscard]] bool request_streams_body(std::string_view method, std::string_view target);

}  // namespace corvanta::native_receiver::runtime
