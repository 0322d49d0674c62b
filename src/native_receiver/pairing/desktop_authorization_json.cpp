/*
 * Builds the JSON text by appending to one string, so the order of the calls in the serializer is
 * the order of the keys in the output.
 */
#include "native_receiver/pairing/desktop_session.h"

#include "native_receiver/state/record_codec.h"

namespace corvanta::native_receiver::pairing {

namespace {

template <typename T>
void member(std::string& out, std::string_view key, const T& value) {
  // The length tells whether a comma is due: "{" alone has length 1 and gets none, while any
  // earlier member makes it longer. The string must therefore start with the brace.
  out += out.size() > 1 ? "," : "";
  state::append_json_string(out, key);
  out += ':';
  (void)state::write_json(out, value);  // texts and optional texts cannot fail
}

}  // namespace

std::string serialize_desktop_authorization(const DesktopAuthorization& authorization) {
  std::string out = "{";
  member(out, "receiver_name", authorization.receiver_name);
  member(out, "desktop_name", authorization.desktop_name);
  member(out, "backup_space_name", authorization.backup_space_name);
  member(out, "backup_space_id", authorization.backup_space_id);
  member(out, "base_url", authorization.base_url);
  member(out, "client_device_id", authorization.client_device_id);
  member(out, "paired_at", authorization.paired_at);
  out += '}';
  return out;
}

}  // namespace corvanta::native_receiver::pairing
