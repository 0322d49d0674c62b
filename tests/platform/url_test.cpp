/*
 * Checks URL parsing, resolution against a base, port changes, IP address forms and form decoding
 * against fixed inputs. Most tests parse a text and compare its serialisation, which shows
 * normalisation of case, dot segments, escapes and default ports in one string. The others look at
 * single components or call the address and form helpers directly.
 */
#include "platform/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Inputs and serialisations from the URL Standard's examples and its test data;
// an empty expectation means that parsing fails.
TEST(UrlTest, AbsoluteUrls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"HTTP://EXAMPLE.COM:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:0443/x", "https://example.com/x"},
      {"http://h:/p", "http://h/p"},
      {"  http://h/p \t", "http://h/p"},
      {"http://h/a\n/b", "http://h/a/b"},
      {"http://h/a/%2e%2E/b", "http://h/b"},
      {"http://h/a/.%2E/b/%2e/c", "http://h/b/c"},
      {"http://h/a/..", "http://h/"},
      {"http:\\\\h\\a\\b", "http://h/a/b"},
      {"http:h/x", "http://h/x"},
      {"https:////h//x", "https://h//x"},
      {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
      {"https://h/?a='b'", "https://h/?a=%27b%27"},
      {"http://h/\xc3\xa9?\xc3\xa9", "http://h/%C3%A9?%C3%A9"},
      {"http://h/%zz%41", "http://h/%zz%41"},
      {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://%41.COM/", "http://a.com/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/"},
      {"http://3232235521/", "http://192.168.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://09.com/", "http://09.com/"},
      {"http://[::1]:8765/", "http://[::1]:8765/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0::]/", "http://[1::]/"},
      {"http://[FE80::1:0:0:1]/", "http://[fe80::1:0:0:1]/"},
      {"http://[::ffff:192.168.1.10]/", "http://[::ffff:c0a8:10a]/"},
      {"ftp://192.168.1.2", "ftp://192.168.1.2/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"foo://Host/a/../b", "foo://Host/b"},
      {"", ""},
      {"///", ""},
      {"not a url", ""},
      {"http://", ""},
      {"http://ex ample.com/", ""},
      {"http://a%2Fb/", ""},
      {"http://a%25b/", ""},
      {"http://192.168.0.257/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://foo.09/", ""},
      {"http://999999999999/", ""},
      {"http://[::1/", ""},
      {"http://[1::2::3]/", ""},
      {"http://[1:2:3:4:5:6:7:8:9]/", ""},
      {"http://[::1.2.3]/", ""},
      {"http://[::01.2.3.4]/", ""},
      {"http://h:65536/", ""},
      {"http://h:8a/", ""},
      {"http://user@/", ""},
      {"http://\xc3\xa9.com/", ""},
      {"file:///etc/passwd", ""},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = parse_url(input);
    if (expected.empty()) {
      // The message is built only when the expectation fails, which means url holds a value and
      // may be dereferenced.
      EXPECT_FALSE(url.has_value()) << input << " gave " << url->serialize();
    } else {
      // A failed parse is compared as a fixed text, so the row is reported and the loop goes on.
      EXPECT_EQ(url ? url->serialize() : "(failed)", expected) << input;
    }
  }
}

TEST(UrlTest, Components) {
  // Scheme and host are lowered while the user name and password keep their case. The %2F stays
  // encoded, since decoding it would add a path separator.
  const auto url = parse_url("https://User:Pw@Desk.LOCAL:8765/api/v1/x%2Fy?offset=5#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "Pw");
  EXPECT_EQ(url->host, "desk.local");
  EXPECT_EQ(url->port, 8765);
  EXPECT_EQ(url->pathname(), "/api/v1/x%2Fy");
  EXPECT_EQ(url->query, "offset=5");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_EQ(parse_url("http://h")->pathname(), "/");
  // No query and an empty query are different values: only a "?" in the input makes the optional
  // hold a text.
  EXPECT_FALSE(parse_url("http://h/")->query.has_value());
  EXPECT_EQ(parse_url("http://h/?")->query, "");
}

TEST(UrlTest, RequestTargetsBehindAPlaceholderHost) {
  // A request target appended to a fixed origin gets the same normalisation as any URL: ".."
  // removes "library", an empty segment between two slashes is kept, and a backslash counts as a
  // slash for http.
  EXPECT_EQ(parse_url("http://receiver.invalid/api/v1/library/../pairing")->pathname(), "/api/v1/pairing");
  EXPECT_EQ(parse_url("http://receiver.invalid/api/v1/uploads//status")->pathname(), "/api/v1/uploads//status");
  EXPECT_EQ(parse_url("http://receiver.invalid\\api\\v1")->pathname(), "/api/v1");
  // A target without a leading "/" runs into the host name.
  EXPECT_EQ(parse_url("http://receiver.invalidx/y")->host, "receiver.invalidx");
  // A "[" is forbidden inside a host name, so this target makes the whole parse fail.
  EXPECT_FALSE(parse_url("http://receiver.invalid[/").has_value());
}

TEST(UrlTest, RelativeToABase) {
  // The base has a port, path, query and fragment, so each row shows what is inherited. "d"
  // replaces the last segment "c"; "//other/p" keeps only the scheme, so port 81 is gone; an empty
  // reference keeps the query but drops the fragment. "http:d" counts as relative because its
  // scheme equals the base's.
  const auto base = parse_url("http://h:81/a/b/c?q#f");
  ASSERT_TRUE(base);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d", "http://h:81/a/b/d"},
      {"../d?x", "http://h:81/a/d?x"},
      {"/d", "http://h:81/d"},
      {"\\d", "http://h:81/d"},
      {"//other/p", "http://other/p"},
      {"?y", "http://h:81/a/b/c?y"},
      {"#g", "http://h:81/a/b/c?q#g"},
      {"", "http://h:81/a/b/c?q"},
      {"https://x/", "https://x/"},
      {"http:d", "http://h:81/a/b/d"},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = parse_url(input, &*base);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->serialize(), expected) << input;
  }
}

TEST(UrlTest, SetPort) {
  auto url = parse_url("https://192.168.1.20:8765/");
  ASSERT_TRUE(url);
  ASSERT_TRUE(url->set_port(8766));
  EXPECT_EQ(url->serialize(), "https://192.168.1.20:8766/");
  // 443 is the default for https, so setting it removes the port from the text instead of writing
  // ":443".
  ASSERT_TRUE(url->set_port(443));
  EXPECT_EQ(url->serialize(), "https://192.168.1.20/");
  // A mailto URL has no host, so there is nothing a port could belong to.
  EXPECT_FALSE(parse_url("mailto:x")->set_port(1));
}

TEST(UrlTest, IpAddressForms) {
  // The dotted form is strict: four decimal parts without leading zeros or surrounding text. The
  // first part lands in the highest byte, so 192 becomes 0xC0 at the top.
  EXPECT_EQ(parse_ipv4_dotted("192.168.1.1"), 0xC0A80101u);
  EXPECT_EQ(parse_ipv4_dotted("0.0.0.0"), 0u);
  for (const char* bad : {"01.2.3.4", "1.2.3", "256.1.1.1", "1.2.3.4.", "0x1.2.3.4", " 1.2.3.4", "1.2.3.4:80"}) {
    EXPECT_FALSE(parse_ipv4_dotted(bad).has_value()) << bad;
  }
  // This form also takes hex and fewer parts, the last filling all remaining bytes. In "1.256" the
  // 256 fills the low 24 bits, giving 0x01000100. Earlier parts must fit one byte, so "256.1"
  // fails, and 4294967296 is one more than 32 bits hold.
  EXPECT_EQ(parse_ipv4_address("127.1"), 0x7F000001u);
  EXPECT_EQ(parse_ipv4_address("0x7F.0.0.0x1"), 0x7F000001u);
  EXPECT_EQ(parse_ipv4_address("1.256"), 0x01000100u);
  EXPECT_FALSE(parse_ipv4_address("256.1").has_value());
  EXPECT_FALSE(parse_ipv4_address("4294967296").has_value());
  EXPECT_EQ(parse_ipv4_address("4294967295"), 0xFFFFFFFFu);
  const auto v6 = parse_ipv6_address("fd12:3456::1");
  ASSERT_TRUE(v6);
  // Group 0 is the leftmost, and "::" fills the gap with zeros, so the final 1 is group 7.
  EXPECT_EQ((*v6)[0], 0xfd12);
  EXPECT_EQ((*v6)[7], 1);
  EXPECT_EQ(serialize_ipv6(*v6), "fd12:3456::1");
  // The longest run of zeros is shortened, here the three after the 2, not the two before it. A
  // single zero group, as in the last serialisation below, is written out.
  EXPECT_EQ(serialize_ipv6(*parse_ipv6_address("1:0:0:2:0:0:0:3")), "1:0:0:2::3");
  EXPECT_EQ(serialize_ipv6(*parse_ipv6_address("::")), "::");
  EXPECT_EQ(serialize_ipv6(*parse_ipv6_address("1:0:2:3:4:5:6:7")), "1:0:2:3:4:5:6:7");
  EXPECT_FALSE(parse_ipv6_address("fe80::1%eth0").has_value());
  EXPECT_FALSE(parse_ipv6_address(":1").has_value());
  EXPECT_FALSE(parse_ipv6_address("1:").has_value());
}

TEST(UrlTest, FormUrlencoded) {
  // Splitting comes before decoding, so %3D becomes a "=" inside the value of "e". The empty piece
  // between "&&" gives no pair, while "c" and "=d" give an empty value and an empty name. A
  // malformed %zz stays as it is.
  EXPECT_THAT(parse_form_urlencoded("a=1&b=x+y%20z&&c&=d&e=%zz%3D"),
              ElementsAre(Pair("a", "1"), Pair("b", "x y z"), Pair("c", ""), Pair("", "d"), Pair("e", "%zz=")));
  EXPECT_TRUE(parse_form_urlencoded("").empty());
  EXPECT_EQ(percent_decode("%41%4a%4A%"), "AJJ%");
}

}  // namespace
}  // namespace corvanta::platform
