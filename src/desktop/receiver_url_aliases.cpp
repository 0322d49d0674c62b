/*
 * Maps receiver URLs to loopback control URLs and answers lookups from that map. Both sides lose
 * their trailing slashes on the way in, and lookups and removals strip theirs the same way, so the
 * spellings meet. A control URL must pass the loopback check before it is stored. The free
 * functions at the end all work on one shared instance.
 */
#include "desktop/receiver_url_aliases.h"

#include "platform/url.h"

namespace corvanta::desktop {
namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

// The backslash is searched for in the raw text, because parsers that follow the WHATWG URL rules
// read it as "/" in http URLs, and the parsed parts would no longer show it. The port must be
// written out and not be zero.
bool is_loopback_control_url(std::string_view control_url) {
  const auto url = platform::parse_url(control_url);
  return url && url->scheme == "http" && url->host == "127.0.0.1" && url->port && *url->port != 0 &&
         url->username.empty() && url->password.empty() && !url->query && !url->fragment &&
         !url->opaque_path && url->pathname() == "/" && control_url.find('\\') == std::string_view::npos;
}

void ReceiverUrlAliases::register_alias(std::string_view receiver_url, std::string_view control_url) {
  const std::string_view value = without_trailing_slashes(control_url);
  if (!is_loopback_control_url(value)) return;
  auto entries = entries_.lock();
  if (!entries) return;
  (**entries).insert_or_assign(std::string(without_trailing_slashes(receiver_url)), std::string(value));
}

void ReceiverUrlAliases::unregister_alias(std::string_view receiver_url, std::string_view control_url) {
  auto entries = entries_.lock();
  if (!entries) return;
  // The map's transparent comparator lets this lookup use the view directly, without building a
  // string for the key.
  auto it = (**entries).find(without_trailing_slashes(receiver_url));
  if (it != (**entries).end() && it->second == without_trailing_slashes(control_url)) (**entries).erase(it);
}

std::optional<std::string> ReceiverUrlAliases::control_url_for(std::string_view base_url) {
  auto entries = entries_.lock();
  if (!entries) return std::nullopt;
  auto it = (**entries).find(without_trailing_slashes(base_url));
  if (it == (**entries).end()) return std::nullopt;
  // The copy is made while the lock is still held, so a later change to the map cannot affect the
  // caller's text.
  return it->second;
}

std::vector<std::string> ReceiverUrlAliases::resolve(std::string_view base_url) {
  if (auto control = control_url_for(base_url)) return {std::move(*control)};
  return {std::string(base_url)};
}

ReceiverUrlAliases& receiver_url_aliases() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static ReceiverUrlAliases aliases;
  return aliases;
}

void register_receiver_url_alias(const native_receiver::runtime::NativeReceiverStatus& status) {
  receiver_url_aliases().register_alias(status.receiver_url, status.control_url);
}

void unregister_receiver_url_alias(std::string_view receiver_url, std::string_view control_url) {
  receiver_url_aliases().unregister_alias(receiver_url, control_url);
}

std::vector<std::string> resolve_receiver_base_urls(std::string_view base_url) {
  return receiver_url_aliases().resolve(base_url);
}

std::optional<std::string> registered_control_url(std::string_view base_url) {
  return receiver_url_aliases().control_url_for(base_url);
}

}  // namespace corvanta::desktop
