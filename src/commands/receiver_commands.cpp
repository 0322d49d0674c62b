/*
 * Queries a receiver at a given address and turns its answer into a JSON reply. Both commands
 * validate the address first and use only the validated text afterwards, and a step that fails
 * ends the command with its own error. The probe works without a session, while the device list
 * first obtains a token from one.
 */
#include "commands/receiver_commands.h"

#include "commands/reply_json.h"
#include "desktop/receiver_client.h"
#include "desktop/receiver_session_token.h"
#include "native_receiver/api/receiver_url.h"
#include "native_receiver/state/json_write.h"

namespace corvanta::commands {

CommandResult receiver_probe(std::string_view base_url) {
  auto url = native_receiver::api::validate_receiver_url(base_url);
  if (!url) return std::unexpected(std::move(url.error()));
  auto health = desktop::get_receiver_health(url->text);
  if (!health) return std::unexpected(std::move(health.error()));
  // Assembled by hand so that the members keep this order; receiver_json_reply would sort them by
  // key.
  std::string reply = "{\"receiver_url\":";
  native_receiver::state::append_json_string(reply, url->text);
  reply += ",\"status\":";
  native_receiver::state::append_json_string(reply, health->status);
  reply += ",\"service\":";
  native_receiver::state::append_json_string(reply, health->service);
  reply += '}';
  return reply;
}

CommandResult receiver_devices(std::string_view base_url, desktop::ReceiverSession& session) {
  auto url = native_receiver::api::validate_receiver_url(base_url);
  if (!url) return std::unexpected(std::move(url.error()));
  // The token is requested for the validated text, the same address the request below goes to.
  auto token = desktop::desktop_token_for_receiver(session, url->text);
  if (!token) return std::unexpected(std::move(token.error()));
  auto devices = desktop::get_receiver_json(url->text, "/api/v1/devices", *token);
  if (!devices) return std::unexpected(std::move(devices.error()));
  return receiver_json_reply(*devices);
}

}  // namespace corvanta::commands
