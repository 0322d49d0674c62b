#include "native_receiver/api/receiver_url.h"

#include <gtest/gtest.h>

#include "support/expected_matchers.h"

namespace corvanta::native_receiver::api {
namespace {

TEST(ReceiverUrlTest, AcceptedAddressesKeepTheirText) {
  struct Row {
    const char* input;
    const char* text;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  const Row rows[] = {
      {" \thttps://192.168.1.20:8765/// \n", "https://192.168.1.20:8765", "https", "192.168.1.20", 8765, "/"},
      {"HTTPS://Studio-PC.LOCAL:8765/", "HTTPS://Studio-PC.LOCAL:8765", "https", "studio-pc.local", 8765, "/"},
      {"https://[::1]:8765", "https://[::1]:8765", "https", "[::1]", 8765, "/"},
      {"http://localhost:8765", "http://localhost:8765", "http", "localhost", 8765, "/"},
      {"https://10.0.0.5", "https://10.0.0.5", "https", "10.0.0.5", 443, "/"},
      {"http://169.254.10.1", "http://169.254.10.1", "http", "169.254.10.1", 80, "/"},
      {"https://[fd12::1]", "https://[fd12::1]", "https", "[fd12::1]", 443, "/"},
      {"http://127.0.0.1:9/base//", "http://127.0.0.1:9/base", "http", "127.0.0.1", 9, "/base"},
      {"\u00a0http://127.0.0.1:9\u3000", "http://127.0.0.1:9", "http", "127.0.0.1", 9, "/"},
  };
  for (const Row& row : rows) {
    auto url = validate_receiver_url(row.input);
    ASSERT_OK(url);
    EXPECT_EQ(url->text, row.text) << row.input;
    EXPECT_EQ(url->scheme, row.scheme) << row.input;
    EXPECT_EQ(url->host, row.host) << row.input;
    EXPECT_EQ(url->port, row.port) << row.input;
    EXPECT_EQ(url->path, row.path) << row.input;
  }
}

TEST(ReceiverUrlTest, RefusalsInTheOrderOfTheTests) {
  struct Row {
    const char* input;
    std::string_view error;
  };
  const Row rows[] = {
      {"", kReceiverUrlInvalid},
      {"///", kReceiverUrlInvalid},
      {"not a url", kReceiverUrlInvalid},
      // Unparsable and remote at once: the parse test comes first.
      {"https://203.0.113.5:99999", kReceiverUrlInvalid},
      {"ftp://192.168.1.2", kReceiverUrlScheme},
      {"mailto:someone@192.168.1.2", kReceiverUrlScheme},
      {"https://172.32.0.1", kReceiverUrlHost},
      {"https://100.64.0.1", kReceiverUrlHost},
      {"https://203.0.113.5", kReceiverUrlHost},
      {"https://[::ffff:192.168.1.10]", kReceiverUrlHost},
      {"https://example.com", kReceiverUrlHost},
      // Remote and carrying a query: the host test still speaks first.
      {"https://203.0.113.5/?a=1", kReceiverUrlHost},
      // Texts that the URL standard and an HTTP client read as different hosts.
      {"http://192.168.1.5\\@example.com", kReceiverUrlInvalid},
      {"http://192.168.1.5\\x", kReceiverUrlInvalid},
      {"http://user@192.168.1.5", kReceiverUrlInvalid},
      {"http://user:secret@192.168.1.5:8765", kReceiverUrlInvalid},
      {"http://192.168.1.5:8765/?x=1", kReceiverUrlInvalid},
      {"http://192.168.1.5:8765?", kReceiverUrlInvalid},
      {"http://192.168.1.5:8765#top", kReceiverUrlInvalid},
  };
  for (const Row& row : rows) {
    auto url = validate_receiver_url(row.input);
    ASSERT_FALSE(url.has_value()) << row.input;
    EXPECT_EQ(url.error(), row.error) << row.input;
  }
}

TEST(ReceiverUrlTest, RequestUrlsAreBuiltFromTheParts) {
  auto root = validate_receiver_url("HTTP://LocalHost:8765/");
  ASSERT_OK(root);
  EXPECT_EQ(receiver_request_url(*root, "/api/v1/devices"), "http://localhost:8765/api/v1/devices");
  auto based = validate_receiver_url("https://[::1]/base/");
  ASSERT_OK(based);
  EXPECT_EQ(receiver_request_url(*based, "/health"), "https://[::1]:443/base/health");
}

}  // namespace
}  // namespace corvanta::native_receiver::api
