// The process-wide map from a receiver's public base URL to its loopback control
// URL, filled by the receiver sessions when they start, re-address or stop a
// receiver, and read by the desktop client, which sends authorized requests only
// to a control URL found here. Keys are exact text (letter case and port
// included), without trailing "/". One mutex guards the map; it is held only for
// one lookup, insert or removal, and no other lock is taken inside it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_receiver/runtime/receiver_status.h"
#include "native_receiver/state/poisonable_mutex.h"

namespace corvanta::desktop {

class ReceiverUrlAliases {
 public:
  // Stores the pair, replacing an older value for the key. Stores nothing when
  // the lock is poisoned or the control URL is not "http://127.0.0.1:{port}":
  // the map must never send the Desktop token anywhere but this computer.
  void register_alias(std::string_view receiver_url, std::string_view control_url);
  // Removes the entry for receiver_url only while it still maps to control_url,
  // so that stopping an old receiver never drops a newer one's entry.
  void unregister_alias(std::string_view receiver_url, std::string_view control_url);
  // The candidates to request for base_url: the registered control URL, else
  // base_url unchanged (also when the lock is poisoned).
  [[nodiscard]] std::vector<std::string> resolve(std::string_view base_url);
  [[nodiscard]] std::optional<std::string> control_url_for(std::string_view base_url);

  void poison_for_test() { entries_.poison_for_test(); }

 private:
  native_receiver::state::Poisonable<std::map<std::string, std::string, std::less<>>> entries_;
};

// True for "http://127.0.0.1:{port}" with a port and nothing after it but "/".
[[nodiscard]] bool is_loopback_control_url(std::string_view control_url);

// The one map of the process, created on first use.
[[nodiscard]] ReceiverUrlAliases& receiver_url_aliases();

void register_receiver_url_alias(const native_receiver::runtime::NativeReceiverStatus& status);
// Removes the entry for receiver_url only while it still maps to control_url.
void unregister_receiver_url_alias(std::string_view receiver_url, std::string_view control_url);
[[nodiscard]] std::vector<std::string> resolve_receiver_base_urls(std::string_view base_url);
// The loopback control URL registered for base_url, if any (authorized requests go only there).
[[nodiscard]] std::optional<std::string> registered_control_url(std::string_view base_url);

}  // namespace corvanta::desktop
