/*
 * Maps a method and path to a handler and turns the handler's result into a reply. A target is
 * resolved and split into segments, then find_route picks an entry of kRoutes, whose lock and
 * token columns say what must be ready in the RouteCall before the handler runs. kLocked handlers
 * work on `state` under the router's guard, while kOwn handlers pass on `shared` and the
 * Authorization value for locking and authentication further down. The body limit and the
 * streaming decision use the raw target instead of the table, because they are needed before
 * routing.
 */
#include "native_receiver/runtime/route_table.h"

#include <array>
#include <expected>
#include <functional>
#include <utility>

#include "native_receiver/library/cleanup_event_json.h"
#include "native_receiver/library/cleanup_report.h"
#include "native_receiver/library/library_audit.h"
#include "native_receiver/library/library_resource_query.h"
#include "native_receiver/library/resource_audit.h"
#include "native_receiver/library/library_summary.h"
#include "native_receiver/library/media_discovery_requests.h"
#include "native_receiver/pairing/bearer_authorization.h"
#include "native_receiver/pairing/device_listing.h"
#include "native_receiver/pairing/pair_device.h"
#include "native_receiver/pairing/pairing_status.h"
#include "native_receiver/pairing/visibility_proof.h"
#include "platform/http_text.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/runtime/request_helpers.h"
#include "native_receiver/uploads/chunk_write.h"
#include "native_receiver/uploads/create_upload.h"
#include "native_receiver/uploads/device_revoke.h"
#include "native_receiver/uploads/finish_resource.h"
#include "native_receiver/uploads/preview_resource.h"
#include "native_receiver/uploads/restore_events.h"
#include "native_receiver/uploads/upload_status.h"

namespace corvanta::native_receiver::runtime {
namespace {

// Fixed host that every request target is resolved on; it plays no other part.
constexpr std::string_view kPlaceholderOrigin = "http://receiver.invalid";
constexpr std::string_view kLockFailed = "receiver lock failed";

api::ReceiverResponse handle_health(RouteCall& call) {
  // With an Authorization header the token must name a device.
  if (call.authorization && !call.client_id) {
    // require_client is called without a client just to obtain its 401, so the reply equals that
    // of a kRequired route. No header at all gives 200; a header that names no device gives 401.
    return api::api_error_response(require_client(std::nullopt).error());
  }
  return api::json_response(200, health_json());
}

// The route has the rule kNone, so no client id is passed on: the body and the peer are what
// pairing has to go by.
api::ReceiverResponse handle_pair(RouteCall& call) {
  auto reply = pairing::pair_device(*call.state, call.body, call.peer);
  return reply ? api::json_response(200, *reply) : api::api_error_response(reply.error());
}

api::ReceiverResponse handle_pairing_status(RouteCall& call) {
  std::optional<std::string_view> proof;
  if (auto it = call.request.headers.find(std::string(pairing::kDeviceDiscoveryHeader));
      it != call.request.headers.end()) {
    // The proof is a view into the request's headers and is valid only as long as `call` keeps
    // them unchanged.
    proof = it->second;
  }
  // Whether a header was sent is passed beside the client id, so that "no token" and "a token that
  // names no device" stay distinguishable.
  auto status = pairing::pairing_status_for_request(*call.state, call.client_id,
                                                    call.authorization.has_value(), proof);
  return status ? api::json_response(200, *status) : api::api_error_response(status.error());
}

api::ReceiverResponse handle_list_devices(RouteCall& call) {
  return api::json_response(200, pairing::list_devices(*call.state));
}

// For results that are plain JSON: success is 200 whatever the value holds. A handler that chooses
// its own status or headers goes through response_of instead.
api::ReceiverResponse reply_of(std::expected<nlohmann::json, api::ApiError> result) {
  if (!result) return api::api_error_response(result.error());
  return api::json_response(200, *result);
}

// Lends the router's lock out while stored copies are hashed. Taken again, the
// lock must still find the request's token naming its device: a device revoked
// meanwhile gets what it would have got had it asked after the revocation.
uploads::OutsideLock outside_lock_of(RouteCall& call) {
  // The returned function refers to `call` and its guard, so it may be used only while the handler
  // runs, and only on a kLocked route, where the guard is set.
  return [&call](const std::function<void()>& work) -> std::expected<void, api::ApiError> {
    // This releases the lock. Until the guard is filled again below, `state` belongs to other
    // threads and `work` must not touch it.
    call.guard->reset();
    work();
    auto again = call.shared->lock();
    // The guard stays empty on this path, so the caller has to give up with this error and leave
    // `state` alone.
    if (!again) return std::unexpected(api::ApiError{std::string(kLockFailed), {}, 500});
    call.guard->emplace(std::move(*again));
    // Comparing with the earlier client id, instead of asking only whether there is one, also
    // catches a token that by now names another device.
    if (pairing::authenticate_bearer_token(*call.state, call.authorization) != call.client_id) {
      return std::unexpected(require_client(std::nullopt).error());
    }
    return {};
  };
}

// The client id is dereferenced unchecked here and in the other handlers that use it, because
// their routes are kRequired and a request without a client never gets this far.
api::ReceiverResponse handle_create_upload(RouteCall& call) {
  return reply_of(
      uploads::create_upload(*call.state, *call.client_id, call.body, outside_lock_of(call)));
}

// segments: "api", "v1", "devices", the target id as it came in the path.
api::ReceiverResponse handle_revoke_device(RouteCall& call) {
  // The index is in range because a pattern matches only a path with as many segments:
  // "/api/v1/devices/{client_device_id}" has four, numbered 0 to 3.
  return reply_of(uploads::revoke_device(*call.state, call.segments[3], *call.client_id));
}

// segments: "api", "v1", "uploads", upload id, "status".
api::ReceiverResponse handle_upload_status(RouteCall& call) {
  return reply_of(uploads::upload_status(*call.state, call.segments[3], *call.client_id));
}

api::ReceiverResponse handle_library_summary(RouteCall& call) {
  return api::json_response(200, library::handle_library_summary(*call.state));
}

// A page number of the library query: an optional "+" and decimal digits, or none.
std::optional<std::uint64_t> page_number(const platform::Url& url, std::string_view name) {
  const std::optional<std::string> text = query_parameter(url, name);
  if (!text) return std::nullopt;
  // Unlike parse_offset_query, this keeps an unreadable number apart from 0: "limit=abc" reaches
  // library_page_limit as no limit given, while "limit=0" reaches it as 0.
  return platform::parse_unsigned_plus(*text, 10);
}

api::ReceiverResponse handle_library_resources(RouteCall& call) {
  // Blank parameters arrive as absent, so "status=&kind=x" sets `kind` alone. An unreadable offset
  // means 0.
  library::LibraryResourceQuery query{
      .status = query_parameter(call.url, "status"),
      .device_id = query_parameter(call.url, "device_id"),
      .device_presence = query_parameter(call.url, "device_presence"),
      .kind = query_parameter(call.url, "kind"),
      .sort = query_parameter(call.url, "sort"),
      .query = query_parameter(call.url, "query"),
      .cursor = query_parameter(call.url, "cursor"),
      .limit = library::library_page_limit(page_number(call.url, "limit")),
      .offset = page_number(call.url, "offset").value_or(0),
  };
  // The query's `device_id` is whatever the URL asks for; who is asking is passed separately,
  // taken from the token.
  return reply_of(library::handle_library_resources(*call.state, query, *call.client_id));
}

// The view points into `call.authorization`, so it must not outlive the call or be used after that
// string changes.
std::optional<std::string_view> authorization_of(const RouteCall& call) {
  if (!call.authorization) return std::nullopt;
  return std::string_view(*call.authorization);
}

// segments: "api", "v1", "uploads", upload id, "resources", resource id, "chunk".
api::ReceiverResponse handle_write_chunk(RouteCall& call) {
  const std::uint64_t offset = parse_offset_query(query_parameter(call.url, "offset").value_or(""));
  api::MemoryRequestBody in_memory(call.request.body);
  // A body still arriving is read from its stream, otherwise the bytes already in the request are
  // wrapped. `in_memory` is declared outside this choice because the reference may bind to it and
  // must stay valid through write_chunk.
  api::RequestBody& body = call.request.body_stream != nullptr ? *call.request.body_stream : in_memory;
  return uploads::write_chunk(call.shared, authorization_of(call), call.segments[3], call.segments[5],
                              offset, body);
}

// As a kOwn route it has no locked state or client id to use, hence the shared state and the
// Authorization value.
api::ReceiverResponse handle_finish_resource(RouteCall& call) {
  return uploads::finish_resource(call.shared, authorization_of(call), call.segments[3],
                                  call.segments[5]);
}

// The kDesktop rule has already limited the caller to the desktop client, so no client id is
// passed on.
api::ReceiverResponse handle_media_discovery_refresh(RouteCall& call) {
  return api::json_response(200, library::handle_media_discovery_refresh(*call.state));
}

api::ReceiverResponse handle_media_discovery_cancel(RouteCall& call) {
  return api::json_response(200, library::handle_media_discovery_cancel(*call.state));
}

api::ReceiverResponse handle_resource_audit(RouteCall& call) {
  return library::handle_resource_audit(call.shared, authorization_of(call), call.segments[3],
                                        call.segments[5]);
}

// The body is parsed before anything else: a malformed cancel gets its 400
// before the lock and authentication.
api::ReceiverResponse handle_library_audit(RouteCall& call) {
  // The route is kRaw, so `call.body` is not filled and the parsed value lives in this local.
  auto body = parse_json_body(call.request.body);
  if (!body) return api::api_error_response(std::move(body.error()));
  return library::handle_library_audit(call.shared, authorization_of(call), *body);
}

api::ReceiverResponse handle_list_cleanup_events(RouteCall& call) {
  library::CleanupEventListQuery query{
      .device_id = query_parameter(call.url, "device_id"),
      .limit = library::library_page_limit(page_number(call.url, "limit")),
      .offset = page_number(call.url, "offset").value_or(0),
  };
  return api::json_response(200, library::handle_list_cleanup_events(*call.state, query));
}

api::ReceiverResponse handle_report_cleanup_event(RouteCall& call) {
  return reply_of(library::handle_report_cleanup_event(*call.state, *call.client_id, call.body));
}

// Passes a finished response through with its own status, headers and body or file; only the error
// case is turned into a reply here.
api::ReceiverResponse response_of(std::expected<api::ReceiverResponse, api::ApiError> result) {
  if (!result) return api::api_error_response(result.error());
  return std::move(*result);
}

// segments: "api", "v1", "library", "resources", resource id, "preview".
api::ReceiverResponse handle_preview(RouteCall& call) {
  // An absent Range header stays distinct from an empty one, and the text is handed over unparsed.
  std::optional<std::string_view> range;
  if (auto it = call.request.headers.find("range"); it != call.request.headers.end()) range = it->second;
  return response_of(uploads::preview_resource(*call.state, call.segments[4], *call.client_id, range));
}

// segments: "api", "v1", "restore-events", event id, "manifest".
api::ReceiverResponse handle_restore_manifest(RouteCall& call) {
  return reply_of(uploads::restore_manifest(*call.state, call.segments[3], *call.client_id));
}

// segments: "api", "v1", "restore-events", event id, "resources", resource id, "download".
api::ReceiverResponse handle_restore_download(RouteCall& call) {
  return response_of(
      uploads::download_restore_resource(*call.state, call.segments[3], call.segments[5], *call.client_id));
}

// Only a receiver that the desktop started holds the creator; without one the
// route stays what it was, no route at all, whatever the body.
api::ReceiverResponse handle_create_backup_space(RouteCall& call) {
  // Both the pointer and the creator behind it may be empty. The route is kRaw so that this test
  // comes before any JSON parsing; with kJson a malformed body would get a 400 and show that the
  // route exists.
  if (call.create_backup_space == nullptr || !*call.create_backup_space) {
    return api::api_error_response(api::api_error_not_found("endpoint not found"));
  }
  auto body = parse_json_body(call.request.body);
  if (!body) return api::api_error_response(std::move(body.error()));
  return reply_of((*call.create_backup_space)(*call.state, *body));
}

// The request is not looked at. Because both routes are kRequired, a caller without a client gets
// 401 and one with a client gets this 403.
api::ReceiverResponse handle_backup_directory_request(RouteCall&) {
  return api::api_error_response(reject_backup_directory_request());
}

// Handlers read the ids by position, 3 and 5 in these patterns, so moving a segment here means
// changing the indices there.
constexpr std::string_view kChunk = "/api/v1/uploads/{upload_id}/resources/{resource_id}/chunk";
constexpr std::string_view kFinish = "/api/v1/uploads/{upload_id}/resources/{resource_id}/finish";
constexpr std::string_view kResourceAudit =
    "/api/v1/uploads/{upload_id}/resources/{resource_id}/audit";
constexpr std::string_view kDownload =
    "/api/v1/restore-events/{event_id}/resources/{resource_id}/download";

using enum RouteLock;
using enum TokenRule;
using enum BodyKind;

// No two entries of the same method can match the same path, so their order is free; a new pattern
// that overlaps another must come after the more specific one, since find_route takes the first
// hit. kOwn and kHandler go together throughout: without the router's lock no client id is looked
// up.
constexpr std::array kRoutes{
    Route{"GET", "/health", kLocked, kOptional, kNoBody, handle_health},
    Route{"GET", "/api/v1/pairing", kLocked, kOptional, kNoBody, handle_pairing_status},
    Route{"POST", "/api/v1/pair", kLocked, kNone, kJson, handle_pair},
    Route{"GET", "/api/v1/devices", kLocked, kRequired, kNoBody, handle_list_devices},
    Route{"DELETE", "/api/v1/devices/{client_device_id}", kLocked, kRequired, kNoBody,
          handle_revoke_device},
    Route{"POST", "/api/v1/manifest", kLocked, kRequired, kJson, handle_create_upload},
    Route{"PUT", kChunk, kOwn, kHandler, kRaw, handle_write_chunk},
    Route{"POST", kFinish, kOwn, kHandler, kNoBody, handle_finish_resource},
    Route{"POST", kResourceAudit, kOwn, kHandler, kNoBody, handle_resource_audit},
    Route{"GET", "/api/v1/uploads/{upload_id}/status", kLocked, kRequired, kNoBody,
          handle_upload_status},
    Route{"GET", "/api/v1/library/summary", kLocked, kRequired, kNoBody, handle_library_summary},
    Route{"GET", "/api/v1/library/resources", kLocked, kRequired, kNoBody,
          handle_library_resources},
    Route{"GET", "/api/v1/library/resources/{resource_id}/preview", kLocked, kRequired, kNoBody,
          handle_preview},
    Route{"POST", "/api/v1/library/audit", kOwn, kHandler, kRaw, handle_library_audit},
    Route{"POST", "/api/v1/library/discovery/refresh", kLocked, kDesktop, kNoBody,
          handle_media_discovery_refresh},
    Route{"POST", "/api/v1/library/discovery/cancel", kLocked, kDesktop, kNoBody,
          handle_media_discovery_cancel},
    Route{"GET", "/api/v1/cleanup-events", kLocked, kRequired, kNoBody, handle_list_cleanup_events},
    Route{"POST", "/api/v1/cleanup-events", kLocked, kRequired, kJson,
          handle_report_cleanup_event},
    Route{"GET", "/api/v1/restore-events/{event_id}/manifest", kLocked, kRequired, kNoBody,
          handle_restore_manifest},
    Route{"GET", kDownload, kLocked, kRequired, kNoBody, handle_restore_download},
    Route{"POST", "/api/v1/backup-spaces/create", kLocked, kNone, kRaw, handle_create_backup_space},
    Route{"POST", "/api/v1/backup-directories/list", kLocked, kRequired, kNoBody,
          handle_backup_directory_request},
    Route{"POST", "/api/v1/backup-directories/create", kLocked, kRequired, kNoBody,
          handle_backup_directory_request},
};

bool is_segment_pattern(std::string_view path) { return path.find('{') != std::string_view::npos; }

bool matches_pattern(std::string_view pattern, std::span<const std::string> segments) {
  // The pattern is split by the same function as the request path, so both lose their outer
  // slashes in the same way and the positions line up.
  const std::vector<std::string> parts = path_segments(pattern);
  if (parts.size() != segments.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The name inside the braces is only a label and is not compared. "/api/v1/uploads//status"
    // therefore matches with an empty upload id, which the handler receives as it is.
    if (parts[i].starts_with('{')) continue;
    if (parts[i] != segments[i]) return false;
  }
  return true;
}

}  // namespace

// The array lives as long as the program, so the span, and a Route pointer found through it, stay
// valid.
std::span<const Route> route_table() { return kRoutes; }

api::ApiError reject_backup_directory_request() {
  return api::api_error_forbidden(directory_access_unavailable_error());
}

std::optional<platform::Url> resolve_request_target(std::string_view target) {
  std::string text(kPlaceholderOrigin);
  text.append(target);  // a target without a leading "/" runs into the host name
  // The parser needs an absolute URL, while a request target has just path and query.
  // "/a/../health?x=1" is parsed behind the placeholder host and ends with the path "/health".
  return platform::parse_url(text);
}

// Every outer slash goes, but a doubled inner one leaves an empty segment:
// "/api/v1/uploads//status/" gives "api", "v1", "uploads", "", "status".
std::vector<std::string> path_segments(std::string_view pathname) {
  while (pathname.starts_with('/')) pathname.remove_prefix(1);
  while (pathname.ends_with('/')) pathname.remove_suffix(1);
  std::vector<std::string> segments;
  for (;;) {
    const auto slash = pathname.find('/');
    // With no slash left, substr takes the whole rest, so the last segment is stored before the
    // return. The result is never empty: "/" gives one empty segment.
    segments.emplace_back(pathname.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    pathname.remove_prefix(slash + 1);
  }
}

// `pathname` and `segments` must come from the same URL. A null result covers an unknown path as
// well as a known path with another method. The table has no HEAD entry, so a HEAD request finds a
// route only when it is looked up as "GET".
const Route* find_route(std::span<const Route> routes, std::string_view method,
                        std::string_view pathname, std::span<const std::string> segments) {
  for (const Route& route : routes) {
    if (route.method != method) continue;
    // Exact paths are compared with the path as it stands, patterns with its segments. A trailing
    // slash therefore matters only for the former: "/api/v1/devices/" misses its route, while
    // "/api/v1/devices/abc/" still matches the pattern.
    const bool hit = is_segment_pattern(route.path) ? matches_pattern(route.path, segments)
                                                    : route.path == pathname;
    if (hit) return &route;
  }
  return nullptr;
}

namespace {

// Used for both streaming and the body limit, so the two decisions cannot disagree about a
// request. It looks only at the end of the path and so covers more than the kChunk route.
bool is_chunk_upload(std::string_view method, std::string_view target) {
  // The query is cut off first, so "/x/chunk?offset=0" counts as "/x/chunk". Without a "?" find
  // returns npos and the whole target is kept.
  const std::string_view path = target.substr(0, target.find('?'));
  return method == "PUT" && path.ends_with("/chunk");
}

}  // namespace

bool request_streams_body(std::string_view method, std::string_view target) {
  return is_chunk_upload(method, target);
}

std::uint64_t request_body_limit(std::string_view method, std::string_view target) {
  // Decided on the raw path, before any routing: the limit must be known before
  // the body is read or a 100-continue is sent.
  const std::string_view path = target.substr(0, target.find('?'));
  if (is_chunk_upload(method, target)) return kChunkBodyLimit;
  // The comparison is exact apart from the query: "/api/v1/backup-directories/list?x=1" gets the
  // small limit. With a trailing slash the default applies, and find_route has no entry for that
  // path either.
  if (method == "POST" &&
      (path == "/api/v1/backup-directories/create" || path == "/api/v1/backup-directories/list")) {
    return kBackupDirectoryBodyLimit;
  }
  return kDefaultBodyLimit;
}

}  // namespace corvanta::native_receiver::runtime
