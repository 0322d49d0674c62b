/*
 * Assembles the updater's JSON section, either from the values compiled into the program or from
 * an endpoint and key passed in. Both ways share one builder, so a signed version is required in
 * either case.
 */
#include "context/updater_configuration.h"

#include <string>

#include "context/updater_build_values.h"

namespace corvanta::context {

nlohmann::json updater_plugin_configuration(std::string_view endpoint, std::string_view pubkey) {
  // The texts are copied into the JSON, so the views need not outlive the call; the explicit array
  // keeps "endpoints" a list even with one entry.
  return nlohmann::json{{"updater",
                         {{"endpoints", nlohmann::json::array({std::string(endpoint)})},
                          {"pubkey", std::string(pubkey)},
                          {"requireSignedVersion", true},
                          {"windows", {{"installMode", "passive"}}}}}};
}

nlohmann::json plugin_configuration() {
  return updater_plugin_configuration(CORVANTA_UPDATE_ENDPOINT_TEXT, CORVANTA_UPDATE_PUBKEY_TEXT);
}

std::string_view update_ca_file() { return CORVANTA_UPDATE_CA_FILE_TEXT; }

}  // namespace corvanta::context
