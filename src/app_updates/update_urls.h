// Which URLs the updater may ask: the secure-URL test that every manifest,
// redirect target and package URL must pass, and the manifest URL of a channel.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app_updates/update_channel.h"
#include "platform/url.h"

namespace corvanta::app_updates {

// Scheme https, a host, no user name and no password.
bool is_secure_update_url(const platform::Url& url);
bool is_secure_update_url(std::string_view url);

// The configured stable endpoint with its last segment replaced by the channel's
// manifest file; "update_failed" for an endpoint that is not a secure absolute
// URL, carries a query or fragment, or does not end in "stable.json".
[[nodiscard]] std::expected<std::string, std::string> channel_update_endpoint(std::string_view endpoint,
                                                                              UpdateChannel channel);

}  // namespace corvanta::app_updates
