/*
 * Decides which URLs are acceptable to the updater and derives a channel's manifest URL from the
 * stable one. Both the text overload and channel_update_endpoint parse first and then apply the
 * same test to the parsed URL, so text that does not parse is refused.
 */
#include "app_updates/update_urls.h"

namespace corvanta::app_updates {

bool is_secure_update_url(const platform::Url& url) {
  return url.scheme == "https" && url.host.has_value() && !url.host->empty() && url.username.empty() &&
         url.password.empty();
}

bool is_secure_update_url(std::string_view url) {
  auto parsed = platform::parse_url(url);
  return parsed && is_secure_update_url(*parsed);
}

std::expected<std::string, std::string> channel_update_endpoint(std::string_view endpoint,
                                                                UpdateChannel channel) {
  const std::unexpected<std::string> failed(std::string("update_failed"));
  auto url = platform::parse_url(endpoint);
  if (!url || !is_secure_update_url(*url) || url->query || url->fragment) return failed;
  if (url->opaque_path || url->path.empty() || url->path.back() != "stable.json") return failed;
  // Resolving the bare file name against the endpoint replaces its last segment: for the beta
  // channel, /desktop/stable.json becomes /desktop/beta.json on the same host.
  auto resolved = platform::parse_url(update_manifest_file_name(channel), &*url);
  if (!resolved) return failed;
  return resolved->serialize();
}

}  // namespace corvanta::app_updates
