/*
 * Forwards library and device commands to the receiver over HTTP. A command first obtains a
 * checked address and a token, then checks or settles its own arguments, and only then sends its
 * request, so a bad argument is reported after a bad address or a failed token. The first step
 * that fails ends the command with its error text. The summary command does more than forward: it
 * also records the reported library root and rewrites the status cache before it replies.
 */
#include "commands/library_commands.h"

#include <expected>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/desktop_status.h"
#include "commands/reply_json.h"
#include "desktop/known_library_roots.h"
#include "desktop/receiver_client.h"
#include "desktop/receiver_query.h"
#include "desktop/receiver_session_token.h"
#include "native_receiver/api/receiver_url.h"
#include "native_receiver/api/url_path_segment.h"

namespace corvanta::commands {
namespace {

// The token was requested for exactly this URL text, so the two belong together and should not be
// mixed with those of another call.
struct Target {
  std::string url;    // the validated base URL
  std::string token;  // the Desktop session's bearer token
};

// The two steps every forwarder starts with, in this order.
std::expected<Target, std::string> receiver_target(std::string_view base_url, desktop::ReceiverSession& session) {
  // The token is requested with the validated text, not with the raw argument, so a rejected
  // address never reaches the session.
  auto url = native_receiver::api::validate_receiver_url(base_url);
  if (!url) return std::unexpected(std::move(url.error()));
  auto token = desktop::desktop_token_for_receiver(session, url->text);
  if (!token) return std::unexpected(std::move(token.error()));
  return Target{std::move(url->text), std::move(*token)};
}

// Last step of most forwarders: an error text passes through unchanged, and received JSON becomes
// the reply through receiver_json_reply.
CommandResult reply(std::expected<nlohmann::json, std::string> received) {
  if (!received) return std::unexpected(std::move(received.error()));
  return receiver_json_reply(*received);
}

// For endpoints whose path says everything. The body is an empty JSON object rather than no body,
// and both discovery commands differ only in the path they pass.
CommandResult post_empty(std::string_view base_url, std::string_view path, desktop::ReceiverSession& session) {
  auto target = receiver_target(base_url, session);
  if (!target) return std::unexpected(std::move(target.error()));
  return reply(desktop::post_receiver_json(target->url, path, target->token, nlohmann::json::object(),
                                           desktop::kReceiverActionTimeout));
}

}  // namespace

// Does not end in reply(), because the received summary is needed for two more steps before it is
// handed back.
CommandResult receiver_library_summary(std::string_view base_url, desktop::ReceiverSession& session) {
  auto target = receiver_target(base_url, session);
  if (!target) return std::unexpected(std::move(target.error()));
  auto summary = desktop::get_receiver_json(target->url, "/api/v1/library/summary", target->token);
  if (!summary) return std::unexpected(std::move(summary.error()));
  // Must stay above the cache write: a failed write returns early, and the root would then not be
  // remembered.
  desktop::remember_reported_library_root(session, *summary);
  // The cached status is built from the summary and the validated URL. When the write fails the
  // caller gets that error instead of the summary, although the receiver has answered.
  if (auto written = write_desktop_status_cache(library_summary_status(*summary, target->url)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return receiver_json_reply(*summary);
}

CommandResult receiver_library_resources(std::string_view base_url, const desktop::LibraryResourcesRequest& request,
                                         desktop::ReceiverSession& session) {
  auto target = receiver_target(base_url, session);
  if (!target) return std::unexpected(std::move(target.error()));
  // The path builder can refuse the request; its error is returned and the receiver is not asked.
  auto path = desktop::library_resources_request_path(request);
  if (!path) return std::unexpected(std::move(path.error()));
  return reply(desktop::get_receiver_json(target->url, *path, target->token));
}

CommandResult receiver_cleanup_events(std::string_view base_url, const std::optional<std::string>& device_id,
                                      std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
                                      desktop::ReceiverSession& session) {
  auto target = receiver_target(base_url, session);
  if (!target) return std::unexpected(std::move(target.error()));
  // Turns the two optional values into definite numbers, so the query below has both a limit and
  // an offset on every call.
  const desktop::PageBounds page = desktop::settle_page_bounds(limit, offset);
  // The result has two layers: the outer one holds a rejection, which ends the command, and the
  // inner one is empty when there is no filter, which only leaves device_id out of the query.
  auto filter = desktop::normalize_filter_param(device_id, "device filter", desktop::kDeviceFilterLimit);
  if (!filter) return std::unexpected(std::move(filter.error()));
  // With settled values of 50 and 100 the path ends in cleanup-events?limit=50&offset=100. The
  // question mark is already in place, so device_id follows as a further parameter.
  std::string path = fmt::format("/api/v1/cleanup-events?limit={}&offset={}", page.limit, page.offset);
  if (*filter) desktop::append_query_param(path, "device_id", **filter);
  return reply(desktop::get_receiver_json(target->url, path, target->token));
}

CommandResult receiver_resource_audit(std::string_view base_url, std::string_view upload_id,
                                      std::string_view resource_id, desktop::ReceiverSession& session) {
  auto target = receiver_target(base_url, session);
  if (!target) return std::unexpected(std::move(target.error()));
  // Both ids are placed between slashes in the path, so each has to pass the segment check first.
  // When both are bad, the error of the upload id is the one returned.
  auto upload = native_receiver::api::validate_url_path_segment(upload_id);
  if (!upload) return std::unexpected(std::move(upload.error()));
  auto resource = native_receiver::api::validate_url_path_segment(resource_id);
  if (!resource) return std::unexpected(std::move(resource.error()));
  const std::string path = fmt::format("/api/v1/uploads/{}/resources/{}/audit", *upload, *resource);
  return reply(desktop::post_receiver_json(target->url, path, target->token, nlohmann::json::object(),
                                           desktop::kReceiverActionTimeout));
}

// A missing audit_id is sent as JSON null and a missing cancel as false, so the body has the same
// four keys on every call.
CommandResult receiver_library_audit_blocking(std::string_view base_url, std::optional<std::uint32_t> limit,
                                              std::optional<std::uint32_t> offset,
                                              const std::optional<std::string>& audit_id, std::optional<bool> cancel,
                                              desktop::ReceiverSession& session) {
  auto target = receiver_target(base_url, session);
  if (!target) return std::unexpected(std::move(target.error()));
  const desktop::PageBounds page = desktop::settle_page_bounds(limit, offset);
  // nlohmann's object keeps its keys sorted: audit_id, cancel, limit, offset.
  const nlohmann::json body = {{"audit_id", audit_id ? nlohmann::json(*audit_id) : nlohmann::json(nullptr)},
                               {"cancel", cancel.value_or(false)},
                               {"limit", page.limit},
                               {"offset", page.offset}};
  // Uses its own timeout instead of kReceiverActionTimeout, as this one request may hold the
  // calling thread for minutes.
  return reply(desktop::post_receiver_json(target->url, "/api/v1/library/audit", target->token, body,
                                           desktop::kReceiverLibraryAuditTimeout));
}

CommandResult receiver_library_discovery_refresh(std::string_view base_url, desktop::ReceiverSession& session) {
  return post_empty(base_url, "/api/v1/library/discovery/refresh", session);
}

CommandResult receiver_library_discovery_cancel(std::string_view base_url, desktop::ReceiverSession& session) {
  return post_empty(base_url, "/api/v1/library/discovery/cancel", session);
}

CommandResult receiver_revoke_device(std::string_view base_url, std::string_view client_device_id,
                                     desktop::ReceiverSession& session) {
  auto target = receiver_target(base_url, session);
  if (!target) return std::unexpected(std::move(target.error()));
  // The DELETE path ends in the text returned by this check, not in the raw argument.
  auto device = native_receiver::api::validate_url_path_segment(client_device_id);
  if (!device) return std::unexpected(std::move(device.error()));
  return reply(desktop::delete_receiver_json(target->url, "/api/v1/devices/" + *device, target->token));
}

}  // namespace corvanta::commands
