/*
 * Hands out the session's token only after matching the receiver URL, with both read under the
 * same lock so that they belong together.
 */
#include "desktop/receiver_session_token.h"

namespace corvanta::desktop {

std::expected<std::string, std::string> desktop_token_for_receiver(ReceiverSession& session,
                                                                   std::string_view validated_url) {
  auto fields = session.fields.lock();
  if (!fields) return std::unexpected(std::string(kReceiverSessionStateLockFailed));
  if (!(*fields)->receiver_url) return std::unexpected(std::string(kDesktopNotAuthorized));
  std::string_view held = *(*fields)->receiver_url;
  while (held.ends_with('/')) held.remove_suffix(1);
  // Only the held URL loses its slashes, so a `validated_url` ending in "/" never matches. This
  // test precedes the token check.
  if (held != validated_url) return std::unexpected(std::string(kDesktopOtherReceiver));
  if (!(*fields)->desktop_token) return std::unexpected(std::string(kDesktopNotAuthorized));
  return *(*fields)->desktop_token;
}

}  // namespace corvanta::desktop
