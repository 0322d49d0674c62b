/*
 * Reduces a parsed URL to the few parts the receiver cares about and decides from them which host
 * may be named in its certificate. A URL goes through receiver_url_parts first;
 * check_receiver_endpoint then judges the parts alone and touches no socket or file.
 */
#include "native_receiver/runtime/receiver_endpoint.h"

#include <string_view>

#include "native_receiver/api/receiver_address.h"

namespace corvanta::native_receiver::runtime {

ReceiverUrlParts receiver_url_parts(const platform::Url& url) {
  std::string path = url.pathname();
  return ReceiverUrlParts{
      .scheme = url.scheme,
      .has_credentials = !url.username.empty() || !url.password.empty(),
      .host = url.host,
      .port = url.port,
      .path = path.empty() ? std::string("/") : std::move(path),
      .has_query = url.query.has_value(),
      .has_fragment = url.fragment.has_value(),
  };
}

std::expected<std::string, std::string> check_receiver_endpoint(const ReceiverUrlParts& url,
                                                                std::uint16_t listener_port) {
  // With the listener on 8765, an "https" URL without a port counts as 443 and is refused.
  const std::uint16_t effective_port = url.port.value_or(443);
  if (url.scheme != "https" || effective_port != listener_port || !url.host ||
      !api::is_local_receiver_host(std::string_view(*url.host))) {
    return std::unexpected("receiver address requires a local HTTPS host on the same listener port");
  }
  // The view trims without altering the caller's parts, so the result is copied into a new string.
  std::string_view host = *url.host;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return std::string(host);
}

}  // namespace corvanta::native_receiver::runtime
