#include "commands/reply_json.h"

#include "native_receiver/state/json_write.h"

namespace corvanta::commands {

std::string text_reply(std::string_view text) {
  std::string out;
  native_receiver::state::append_json_string(out, text);
  return out;
}

// nlohmann's default object is a std::map<std::string, ...>, whose order compares
// bytes as unsigned characters: exactly the byte order of the keys.
std::string receiver_json_reply(const nlohmann::json& value) {
  std::string out;
  native_receiver::state::append_json_value(out, value);
  return out;
}

}  // namespace corvanta::commands
