/*
 * Picks one fixed sentence of setup advice by comparing the platform name exactly, case included.
 * A name other than "windows" or "macos" falls through to the last return, so "linux", "Windows"
 * and an empty name all get the general text.
 */
#include "network/network_advice.h"

namespace corvanta::network {

std::string local_network_guidance_text(std::string_view platform) {
  if (platform == "windows") return "Windows Defender Firewall must allow Corvanta Desktop on private networks.";
  if (platform == "macos") {
    return "macOS Local Network permission must allow Corvanta Desktop before iPhone pairing can reach this computer.";
  }
  return "Allow Corvanta Desktop through local network and firewall prompts on this computer.";
}

std::string firewall_guidance_text(std::string_view platform) {
  if (platform == "windows") {
    return "Allow private-network inbound connections when Windows shows the firewall prompt.";
  }
  if (platform == "macos") {
    return "No Windows firewall prompt is expected on macOS; keep the receiver reachable on the home network.";
  }
  return "Confirm the system firewall allows local inbound connections for the receiver port.";
}

}  // namespace corvanta::network
