/*
 * Decides whether a request may run, in a fixed order: the Host header, then the token, then the
 * Origin for calls that rely on the cookie. The first failed check returns its error response at
 * once, and nullopt means the caller may go on. The header and cookie helpers return views into
 * the request's own text, so their results hold only while the request lives.
 */
#include "dev_host_access.h"

#include <fmt/format.h>

#include "platform/secret_compare.h"

namespace corvanta::dev_host {
namespace {

using native_receiver::api::error_response;
using native_receiver::api::ReceiverRequest;
using native_receiver::api::ReceiverResponse;

std::string_view header(const ReceiverRequest& request, const std::string& name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view piece = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (piece.starts_with(' ')) piece.remove_prefix(1);
    // The size test comes first so that the index stays in range, and the '=' keeps a longer
    // cookie name from matching. With "a=1; b=2" and the name b, the second piece loses its
    // leading space and gives "2".
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=') {
      return piece.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<ReceiverResponse> refuse_request(const DevHostAccess& access, const ReceiverRequest& request,
                                               bool token_in_query) {
  const std::string own_ip = fmt::format("127.0.0.1:{}", access.port);
  const std::string own_name = fmt::format("localhost:{}", access.port);
  const std::string_view host = header(request, "host");
  // A page of another site that resolves its own name to 127.0.0.1 still sends its name.
  if (host != own_ip && host != own_name) return error_response(403, "host not allowed");
  if (token_in_query) return std::nullopt;

  const std::string_view authorization = header(request, "authorization");
  // A bearer header settles the matter: a wrong one is refused even when a valid cookie came
  // along.
  if (authorization.starts_with("Bearer ")) {
    if (platform::token_matches(access.token, authorization.substr(7))) return std::nullopt;
    return error_response(401, "missing or invalid token");
  }
  auto cookie = cookie_value(header(request, "cookie"), kSessionCookie);
  if (!cookie || !platform::token_matches(access.token, *cookie)) return error_response(401, "missing or invalid token");
  // The cookie rides along with any request the browser makes; a POST must also come
  // from the host's own pages.
  if (request.method != "GET" && request.method != "HEAD") {
    const std::string_view origin = header(request, "origin");
    // A missing Origin reads as empty text and is refused too.
    if (origin != "http://" + own_ip && origin != "http://" + own_name) {
      return error_response(403, "origin not allowed");
    }
  }
  return std::nullopt;
}

}  // namespace corvanta::dev_host
