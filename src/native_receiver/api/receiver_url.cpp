/*
 * Splits an entered address into checked parts and later joins those parts with a route. Request
 * URLs come from the parsed parts, not from the typed text.
 */
#include "native_receiver/api/receiver_url.h"

#include <fmt/format.h>

#include "native_receiver/api/receiver_address.h"
#include "platform/text_trim.h"
#include "platform/url.h"

namespace corvanta::native_receiver::api {

std::expected<ValidatedReceiverUrl, std::string> validate_receiver_url(std::string_view url) {
  std::string_view text = platform::trim_unicode(url);
  while (text.ends_with('/')) text.remove_suffix(1);

  const auto parsed = platform::parse_url(text);
  if (!parsed) return std::unexpected(std::string(kReceiverUrlInvalid));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(std::string(kReceiverUrlScheme));
  }
  if (!is_local_receiver_host(parsed->host)) return std::unexpected(std::string(kReceiverUrlHost));
  // Query and fragment are refused for being present, whatever they hold. The URL standard reads
  // "\" as "/" in http and https addresses, so the parsed parts may not show it; hence the search
  // in the text itself.
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->query || parsed->fragment ||
      text.find('\\') != std::string_view::npos) {
    return std::unexpected(std::string(kReceiverUrlInvalid));
  }

  std::string path = parsed->pathname();
  // The host is set here, since a missing one has failed the local check. The default port is
  // looked up even when a port is given, so default_port must know both accepted schemes.
  return ValidatedReceiverUrl{
      .text = std::string(text),
      .scheme = parsed->scheme,
      .host = *parsed->host,
      .port = parsed->port.value_or(*platform::default_port(parsed->scheme)),
      .path = path.empty() ? std::string("/") : std::move(path),
  };
}

std::string receiver_request_url(const ValidatedReceiverUrl& base, std::string_view route) {
  std::string_view path = base.path;
  while (path.ends_with('/')) path.remove_suffix(1);
  return fmt::format("{}://{}:{}{}{}", base.scheme, base.host, base.port, path, route);
}

}  // namespace corvanta::native_receiver::api
