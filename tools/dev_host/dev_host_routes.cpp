/*
 * Splits the request target into path and query, applies the access rules, then tries the routes
 * from top to bottom until one answers. Commands go through invoke, which blocks until the
 * dispatcher's reply is in; the other routes answer from the window log, the scripted dialogs, the
 * asset scope or the embedded assets. Order matters: the embedded assets take any GET left over,
 * so a more specific GET route has to stand before them.
 */
#include "dev_host_routes.h"

#include "commands/reply_json.h"
#include "context/served_asset.h"
#include "dev_host_invoke.h"
#include "platform/secret_compare.h"
#include "platform/url.h"
#include "native_receiver/state/json_record.h"

namespace corvanta::dev_host {
namespace {

using native_receiver::api::error_response;
using native_receiver::api::ReceiverRequest;
using native_receiver::api::ReceiverResponse;

constexpr std::string_view kInvokePrefix = "/invoke/";
constexpr std::string_view kWindowPrefix = "/__dev/window/";

ReceiverResponse json_text_response(std::uint16_t status, std::string_view reason, const std::string& json) {
  ReceiverResponse response;
  response.status = status;
  response.reason = reason;
  response.body.assign(json.begin(), json.end());
  return response;
}

// The interface's page: where the login and a bare "/" send the browser.
ReceiverResponse see_index_page() {
  ReceiverResponse response;
  response.status = 303;
  response.reason = "See Other";
  response.headers.emplace_back("Location", "/index.html");
  return response;
}

// Only the first "token" parameter counts: a wrong one ends the loop, and a query without one
// falls through to the same 401. On a match the token becomes a cookie that page scripts cannot
// read and that the browser leaves out of cross-site requests. The redirect then takes the browser
// to an address without the token.
ReceiverResponse login(const DevHostAccess& access, std::string_view query) {
  for (const auto& [name, value] : platform::parse_form_urlencoded(query)) {
    if (name != "token") continue;
    if (!platform::token_matches(access.token, value)) break;
    ReceiverResponse response = see_index_page();
    response.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + access.token +
                                                    "; Path=/; HttpOnly; SameSite=Strict");
    return response;
  }
  return error_response(401, "missing or invalid token");
}

ReceiverResponse invoke(commands::CommandDispatcher& dispatcher, std::string_view path, ReceiverRequest& request) {
  const std::string name = platform::percent_decode(path.substr(kInvokePrefix.size()));
  auto type = request.headers.find("content-type");
  // A prefix test, so "application/json; charset=utf-8" counts as JSON too. With any other type,
  // or none, the command receives the raw bytes.
  const bool json = type != request.headers.end() && type->second.starts_with("application/json");
  commands::CommandPayload payload = commands::BytesPayload{std::move(request.body)};
  if (json) {
    // The body has already been moved into payload, so the JSON is read from there and
    // request.body must not be used again.
    const auto& bytes = std::get<commands::BytesPayload>(payload).bytes;
    auto reader = native_receiver::state::JsonReader::parse(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!reader) return error_response(400, "invalid JSON: " + reader.error());
    payload = std::move(*reader);
  }
  InvokeResult result = invoke_and_wait(dispatcher, name, std::move(payload));
  if (result.outcome) return json_text_response(200, "OK", *result.outcome);
  const std::string failure = commands::text_reply(result.outcome.error());
  // Both failures carry an error text; handled tells them apart: 404 for a name the dispatcher
  // does not know, 422 for a command that ran and failed.
  if (!result.handled) return json_text_response(404, "Not Found", failure);
  return json_text_response(422, "Unprocessable Content", failure);
}

ReceiverResponse asset(std::string_view path) {
  auto served = context::serve_embedded_asset(path);
  // Two layers to unwrap: an outer error means the lookup itself failed (503), an empty inner
  // value means there is no such asset (404).
  if (!served) return error_response(503, served.error());
  if (!*served) return error_response(404, "endpoint not found");
  ReceiverResponse response;
  response.content_type = (*served)->content_type;
  response.body.assign((*served)->body.begin(), (*served)->body.end());
  if ((*served)->content_security_policy) {
    response.headers.emplace_back("Content-Security-Policy", *(*served)->content_security_policy);
  }
  return response;
}

}  // namespace

ReceiverResponse route_dev_host_request(const DevHostAccess& access, commands::CommandDispatcher& dispatcher,
                                        WindowOperationLog& window, const commands::AssetScope& assets,
                                        ReceiverRequest request, const TestActions* actions,
                                        ScriptedDialogs* dialogs) {
  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  // Without a '?' the position is npos and substr keeps the whole target. "/__dev/login?token=x"
  // gives the path "/__dev/login" and the query "token=x". Both are views into request.target, so
  // the target must stay unchanged until the reply is built.
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const bool is_login = request.method == "GET" && path == "/__dev/login";
  // Stands before every route, so none runs unchecked. A login is excused from the header and
  // cookie token here, but not from the Host check, and login compares its query token itself.
  if (auto refusal = refuse_request(access, request, is_login)) return std::move(*refusal);
  if (is_login) return login(access, query);
  if (request.method == "POST" && path.starts_with(kInvokePrefix)) return invoke(dispatcher, path, request);
  if (request.method == "POST" && actions != nullptr && (path == "/__dev/tray/pause" || path == "/__dev/tray/resume")) {
    // The text after the last '/' is the action, so "/__dev/tray/pause" passes "pause". When
    // actions is null these paths match no route and end in the final 404.
    auto done = (*actions)(path.substr(path.rfind('/') + 1));
    if (done) return json_text_response(200, "OK", std::string(commands::kNullReply));
    return json_text_response(422, "Unprocessable Content", commands::text_reply(done.error()));
  }
  if (request.method == "POST" && path.starts_with(kWindowPrefix)) {
    if (!window.record(path.substr(kWindowPrefix.size()))) return error_response(404, "endpoint not found");
    return json_text_response(200, "OK", "null");
  }
  if (dialogs != nullptr && request.method == "POST" && path == "/__dev/dialogs/answers") {
    const std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    if (auto added = dialogs->add_answers(body); !added) return error_response(400, added.error());
    return json_text_response(200, "OK", std::string(commands::kNullReply));
  }
  // Without dialogs this path goes on to the embedded asset lookup below, as any unclaimed GET
  // does, while the POST above ends in the final 404.
  if (dialogs != nullptr && request.method == "GET" && path == "/__dev/dialogs/requests") {
    return json_text_response(200, "OK", dialogs->requests_json());
  }
  if (request.method == "GET" && path == "/__dev/window-operations") return json_text_response(200, "OK", window.to_json());
  if (request.method == "GET" && path.starts_with(commands::kAssetRoutePrefix)) {
    // The path is handed over still percent-encoded, and an absent Range header becomes nullopt
    // rather than an empty range.
    auto range = request.headers.find("range");
    return commands::serve_asset_file(assets, path.substr(commands::kAssetRoutePrefix.size()),
                                      range == request.headers.end() ? std::nullopt
                                                                     : std::optional<std::string_view>(range->second));
  }
  if (request.method == "GET" && path == "/") return see_index_page();
  if (request.method == "GET") return asset(path);
  // Reached by POSTs that no route claimed and by every other method, HEAD included, although the
  // access check lets HEAD through without an Origin.
  return error_response(404, "endpoint not found");
}

}  // namespace corvanta::dev_host
