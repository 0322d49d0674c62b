#include "context/updater_configuration.h"

#include "context/updater_build_values.h"

namespace corvanta::context {

nlohmann::json plugin_configuration() {
  return nlohmann::json{{"updater",
                         {{"endpoints", nlohmann::json::array({CORVANTA_UPDATE_ENDPOINT_TEXT})},
                          {"pubkey", CORVANTA_UPDATE_PUBKEY_TEXT},
                          {"requireSignedVersion", true},
                          {"windows", {{"installMode", "passive"}}}}}};
}

std::string_view update_ca_file() { return CORVANTA_UPDATE_CA_FILE_TEXT; }

}  // namespace corvanta::context
