#include "native_receiver/pairing/desktop_session.h"

#include <gtest/gtest.h>

namespace corvanta::native_receiver::pairing {
namespace {

TEST(DesktopAuthorizationJson, KeysInFieldOrderWithNullsAndNoToken) {
  DesktopAuthorization authorization{.receiver_name = "Office \"PC\"",
                                     .desktop_name = "office",
                                     .backup_space_name = "Photos",
                                     .backup_space_id = std::nullopt,
                                     .base_url = "https://127.0.0.1:8765",
                                     .client_device_id = "desktop-ui",
                                     .paired_at = "2025-03-01T10:00:00Z",
                                     .desktop_token = "cvt_secret"};
  EXPECT_EQ(serialize_desktop_authorization(authorization),
            R"({"receiver_name":"Office \"PC\"","desktop_name":"office","backup_space_name":"Photos",)"
            R"("backup_space_id":null,"base_url":"https://127.0.0.1:8765","client_device_id":"desktop-ui",)"
            R"("paired_at":"2025-03-01T10:00:00Z"})");
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
