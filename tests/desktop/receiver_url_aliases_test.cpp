#include "desktop/receiver_url_aliases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

TEST(ReceiverUrlAliasesTest, ExactKeysWithoutTrailingSlashes) {
  ReceiverUrlAliases aliases;
  aliases.register_alias("https://192.168.1.20:8765/", "http://127.0.0.1:50123/");
  EXPECT_THAT(aliases.resolve("https://192.168.1.20:8765/"), ElementsAre("http://127.0.0.1:50123"));
  EXPECT_THAT(aliases.control_url_for("https://192.168.1.20:8765"), Optional(std::string("http://127.0.0.1:50123")));
  // Another letter case or port is another key; the base comes back as given.
  EXPECT_THAT(aliases.resolve("HTTPS://192.168.1.20:8765/"), ElementsAre("HTTPS://192.168.1.20:8765/"));
  EXPECT_EQ(aliases.control_url_for("https://192.168.1.20:8766"), std::nullopt);

  aliases.register_alias("https://192.168.1.20:8765", "http://127.0.0.1:50124");
  EXPECT_THAT(aliases.resolve("https://192.168.1.20:8765"), ElementsAre("http://127.0.0.1:50124"));
}

TEST(ReceiverUrlAliasesTest, UnregisterOnlyTheEntryOfThatReceiver) {
  ReceiverUrlAliases aliases;
  aliases.register_alias("https://192.168.1.20:8765", "http://127.0.0.1:50124");
  // An older receiver's stop must not drop the newer entry.
  aliases.unregister_alias("https://192.168.1.20:8765/", "http://127.0.0.1:50123");
  EXPECT_TRUE(aliases.control_url_for("https://192.168.1.20:8765").has_value());
  aliases.unregister_alias("https://192.168.1.20:8765/", "http://127.0.0.1:50124/");
  EXPECT_EQ(aliases.control_url_for("https://192.168.1.20:8765"), std::nullopt);
  EXPECT_THAT(aliases.resolve("https://192.168.1.20:8765"), ElementsAre("https://192.168.1.20:8765"));
}

TEST(ReceiverUrlAliasesTest, OnlyHttpOnLoopbackIsStored) {
  ReceiverUrlAliases aliases;
  for (const char* control : {"https://127.0.0.1:50123", "http://192.168.1.20:50123", "http://localhost:50123",
                              "http://127.0.0.1", "http://127.0.0.1:50123/api", "http://u@127.0.0.1:50123",
                              "http://127.0.0.1:50123?x", "http://127.0.0.1:50123#x", "http://[::1]:50123",
                              "http://127.0.0.1:50123\\@example.com", "not a url", ""}) {
    aliases.register_alias("https://192.168.1.20:8765", control);
    EXPECT_EQ(aliases.control_url_for("https://192.168.1.20:8765"), std::nullopt) << control;
  }
}

TEST(ReceiverUrlAliasesTest, APoisonedLockStoresNothingAndResolvesToTheBase) {
  ReceiverUrlAliases aliases;
  aliases.register_alias("https://192.168.1.20:8765", "http://127.0.0.1:50123");
  aliases.poison_for_test();
  aliases.register_alias("https://192.168.1.21:8766", "http://127.0.0.1:50125");
  EXPECT_THAT(aliases.resolve("https://192.168.1.20:8765/"), ElementsAre("https://192.168.1.20:8765/"));
  EXPECT_EQ(aliases.control_url_for("https://192.168.1.21:8766"), std::nullopt);
}

TEST(ReceiverUrlAliasesTest, ProcessWideMapTakesTheStatus) {
  native_receiver::runtime::NativeReceiverStatus status;
  status.receiver_url = "https://10.9.8.7:8790/";
  status.control_url = "http://127.0.0.1:40001";
  register_receiver_url_alias(status);
  EXPECT_THAT(resolve_receiver_base_urls("https://10.9.8.7:8790"), ElementsAre("http://127.0.0.1:40001"));
  EXPECT_THAT(registered_control_url("https://10.9.8.7:8790//"), Optional(std::string("http://127.0.0.1:40001")));
  unregister_receiver_url_alias(status.receiver_url, status.control_url);
  EXPECT_EQ(registered_control_url("https://10.9.8.7:8790"), std::nullopt);
}

}  // namespace
}  // namespace corvanta::desktop
