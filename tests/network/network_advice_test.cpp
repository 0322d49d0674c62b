/*
 * Pins the exact guidance texts chosen by platform name for local network and firewall prompts.
 */
#include <gtest/gtest.h>

#include "network/network_advice.h"

namespace corvanta::network {
namespace {

TEST(NetworkAdvice, LinuxTakesTheTextsForOtherPlatforms) {
  EXPECT_EQ(kDesktopPlatform, "linux");
  EXPECT_EQ(local_network_guidance_text(kDesktopPlatform),
            "Allow Corvanta Desktop through local network and firewall prompts on this computer.");
  EXPECT_EQ(firewall_guidance_text(kDesktopPlatform),
            "Confirm the system firewall allows local inbound connections for the receiver port.");
  // The platform is an argument and not a build setting, so the Windows and macOS texts can be
  // checked on Linux too.
  EXPECT_EQ(local_network_guidance_text("windows"),
            "Windows Defender Firewall must allow Corvanta Desktop on private networks.");
  EXPECT_EQ(firewall_guidance_text("macos"),
            "No Windows firewall prompt is expected on macOS; keep the receiver reachable on the home network.");
}

}  // namespace
}  // namespace corvanta::network
