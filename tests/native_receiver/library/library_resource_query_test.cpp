// GET /api/v1/library/resources through the real router on a real index file:
// the wire forms of limit, offset and cursor, the filters and the Desktop
// session's rules, the failures, and the receiver log line.
#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "native_receiver/state/base64url.h"
#include "native_receiver/state/resource_deltas.h"
#include "native_receiver/state/sqlite_connection.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Sends GET requests through the router to a small stored library and checks the status, the JSON
// reply and the log. Rows are set up in memory, and store must write them to the index database
// before a request, since the route reads them from there. Most expected ids, totals and cursors
// follow from the seven rows of store_mixed_library, so a change to one of those rows reaches
// across several tests.
constexpr std::string_view kResources = "/api/v1/library/resources";
// The reply for a cursor that cannot be decoded. One that decodes but holds a bad size gets a
// different text.
constexpr std::string_view kInvalidCursor = "library resource cursor is invalid";

class LibraryResourceQueryTest : public LibraryFixture {
 protected:
  // Phones 1 and 2 and found files; one removed phone row and one found file that
  // a cleanup event named.
  void store_mixed_library() {
    add_upload("up-1", "phone-1");
    add_upload("up-2", "phone-2");
    add_upload("legacy-import", "legacy-import");
    // Sizes and update times rise together and the capture times are equal, so the date, received
    // and size orders all give v, p, f2, f1, c, b, a.
    add_resource("a", "up-1", 10, "2024-05-03T00:00:01Z");
    add_resource("b", "up-1", 20, "2024-05-03T00:00:02Z");
    add_resource("c", "up-2", 30, "2024-05-03T00:00:03Z");
    add_resource("f1", "legacy-import", 40, "2024-05-03T00:00:04Z");
    add_resource("f2", "legacy-import", 50, "2024-05-03T00:00:05Z");
    // The reference leads to the stored row, so these edits count as long as they come before
    // store().
    state::NativeResource& p = add_resource("p", "up-1", 60, "2024-05-03T00:00:06Z");
    p.status = "pending";
    p.final_path.reset();
    state::NativeResource& v = add_resource("v", "up-2", 70, "2024-05-03T00:00:07Z");
    v.status = "failed";
    v.media_type = "video/mp4";
    v.resource_type = "video";
    v.final_path.reset();
    add_cleanup_event({"b", "f2"});
    store();
  }

  // Returns the matching ids sorted by name, so the filter tests do not depend on page order. The
  // limit of 200 fits the whole library on one page.
  std::vector<std::string> ids(const std::string& query_string, std::string_view token = kPhoneToken) {
    auto [status, page] = get(std::string(kResources) + "?limit=200&" + query_string, token);
    EXPECT_EQ(status, 200) << page.dump();
    std::vector<std::string> out = ids_of(page);
    std::ranges::sort(out);
    return out;
  }

  std::string receiver_log() {
    const auto path = dir_.path() / ".corvanta" / "logs" / "receiver.log";
    // The log may not exist yet; an empty text lets a test assert that a line is absent.
    return std::filesystem::exists(path) ? testing::read_file(path) : std::string();
  }
};

TEST_F(LibraryResourceQueryTest, LimitAndOffsetAsTheyArriveOnTheWire) {
  // Even an empty library must be stored, because a read does not create the index.
  store();
  struct Case {
    std::string_view query;
    std::uint64_t limit;
    std::uint64_t offset;
  };
  // A number out of range is clamped to 1 or 200, but text that does not parse gives the default
  // of 50. So 1000 becomes 200, while the 25-digit number, too large for 64 bits, becomes 50. A
  // leading blank also spoils a number, and the first of two offsets wins.
  const Case cases[] = {
      {"limit=%2B7", 7, 0},  {"limit=+7", 50, 0},  // a bare "+" form-decodes to a blank
      {"limit=0", 1, 0},     {"limit=1000", 200, 0}, {"limit=200", 200, 0},
      {"limit=-1", 50, 0},   {"limit=abc", 50, 0},   {"limit=%2B", 50, 0},
      {"limit=1234567890123456789012345", 50, 0},    {"limit=%2012", 50, 0},
      {"offset=-3", 50, 0},  {"offset=%2B12", 50, 12}, {"offset=12&offset=5", 50, 12},
      {"", 50, 0},
  };
  for (const Case& c : cases) {
    auto [status, page] = get(std::string(kResources) + "?" + std::string(c.query));
    ASSERT_EQ(status, 200) << c.query << page.dump();
    EXPECT_EQ(page["limit"], c.limit) << c.query;
    EXPECT_EQ(page["offset"], c.offset) << c.query;
  }
}

TEST_F(LibraryResourceQueryTest, CursorsAsTheyArriveOnTheWire) {
  store_mixed_library();
  const std::string four = R"({"sort":"date","primary":"9","secondary":"9","resource_id":"ab"})";
  // The text has 64 bytes, so one byte is left over after the groups of three. It takes two
  // characters, twelve bits for eight, and leaves four bits unused.
  ASSERT_NE(four.size() % 3, 0u);  // so that the last character has unused bits
  const std::string e = state::encode_base64url(four);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The last byte "}" encodes as "fQ". Taking "R" instead changes only an unused bit, so a lax
  // decoder would read the same JSON from two different cursors.
  const std::string low_bit_set = e.substr(0, e.size() - 1) + alphabet[alphabet.find(e.back()) + 1];
  auto encoded = [](std::string_view text) { return state::encode_base64url(text); };
  const std::string whole = encoded(R"({"sort":"date","primary":"9","secondary":"9","resource_id":"a"})");
  // A full last group is needed so that the "A" added below stands alone, with six bits that
  // cannot make a byte.
  ASSERT_EQ(whole.size() % 4, 0u);
  struct Case {
    std::string cursor;  // as it stands in the query string
    std::uint16_t status;
  };
  // Unknown members are ignored, but a missing, repeated or non-text member is refused. The array
  // form must have exactly four entries.
  const Case cases[] = {
      {e, 200},
      {e + "%3D", 500},                           // padding
      {e + "=", 500},                             // padding, unescaped
      {e.substr(0, 3) + "%2F" + e.substr(4), 500},  // "/" is not in the alphabet
      {whole + "A", 500},                         // a lone last character
      {e + "A", 500},                             // the JSON and a NUL byte
      {low_bit_set, 500},                         // non-zero unused bits
      {encoded(R"({"sort":"date","primary":"9","secondary":"9"})"), 500},
      {encoded(R"({"sort":"date","primary":"9","primary":"9","secondary":"9","resource_id":"a"})"), 500},
      {encoded(R"({"sort":"date","primary":9,"secondary":"9","resource_id":"a"})"), 500},
      {encoded(R"({"sort":"date","primary":"9","secondary":"9","resource_id":"a","page":2})"), 200},
      {encoded(R"(["date","9","9"])"), 500},
      {encoded(R"(["date","9","9","a"])"), 200},
      {encoded(R"(["date","9","9","a","b"])"), 500},
      {"+" + e + "++", 200},  // blanks around the text after form decoding
      {"%20%09" + e + "%0A", 200},
  };
  for (const Case& c : cases) {
    auto [status, reply] = get(std::string(kResources) + "?cursor=" + c.cursor);
    EXPECT_EQ(status, c.status) << c.cursor << reply.dump();
    if (c.status == 500) {
      // Compares the whole reply, so an extra field would fail too. The added parentheses keep the
      // macro from splitting the braces at their comma.
      EXPECT_EQ(reply, (json{{"error", kInvalidCursor}})) << c.cursor;
    }
  }
}

TEST_F(LibraryResourceQueryTest, FiltersAndTheDesktopSessionsPresenceRules) {
  store_mixed_library();
  const std::vector<std::string> all{"a", "b", "c", "f1", "f2", "p", "v"};
  EXPECT_EQ(ids(""), all);
  EXPECT_EQ(ids("device_presence=removed"), (std::vector<std::string>{"b", "f2"}));
  EXPECT_EQ(ids("device_presence=removed", kDesktopToken), (std::vector<std::string>{"b"}));
  EXPECT_EQ(ids("device_presence=present"), (std::vector<std::string>{"a", "c", "f1", "p", "v"}));
  EXPECT_EQ(ids("device_presence=present", kDesktopToken), (std::vector<std::string>{"a", "c", "p", "v"}));
  // These rows are verified, have a stored path, and are either removed (b) or found files (f1,
  // f2). Rows a and c are still on their phones; p and v are not verified.
  EXPECT_EQ(ids("device_presence=computer_only", kDesktopToken),
            (std::vector<std::string>{"b", "f1", "f2"}));
  // A phone's request ignores this value, just as it ignores the misspelt "Removed" below.
  EXPECT_EQ(ids("device_presence=computer_only"), all);
  EXPECT_EQ(ids("device_presence=Removed"), all);
  // The phone's own rows come with the found files, which belong to no single phone; c and v are
  // phone-2's.
  EXPECT_EQ(ids("device_id=phone-1"), (std::vector<std::string>{"a", "b", "f1", "f2", "p"}));
  EXPECT_EQ(ids("kind=video&status=failed"), (std::vector<std::string>{"v"}));
  // The blanks at both ends are trimmed before the search, and case is ignored.
  EXPECT_EQ(ids("query=%20IMG_C.JPG+"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(ids("query=img_c"), (std::vector<std::string>{"c"}));

  LibraryResourceQuery blank_search;
  blank_search.query = "   ";
  EXPECT_EQ(query(blank_search)["total"], 7);

  // Unlike an unknown presence, an unknown status is compared as it stands and matches no row.
  auto [status, none] = get(std::string(kResources) + "?status=all");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(none, (json{{"limit", 50}, {"next_cursor", nullptr}, {"offset", 0},
                        {"resources", json::array()}, {"total", 0}}));

  // The same found file: present to a phone, unknown to the Desktop session.
  auto presence_of = [&](std::string_view token) {
    auto page = get(std::string(kResources) + "?query=img_f1", token).second;
    return page["resources"][0]["device_presence"];
  };
  EXPECT_EQ(presence_of(kPhoneToken), "present");
  EXPECT_EQ(presence_of(kDesktopToken), "unknown");
  EXPECT_EQ(get(std::string(kResources), std::nullopt).first, 401);
}

TEST_F(LibraryResourceQueryTest, OrdersCursorsOfOtherSortsAndOffsetsBesideACursor) {
  store_mixed_library();
  // Equal capture times: the date order falls back to updated_at, newest first.
  auto page = get(std::string(kResources) + "?limit=2").second;
  EXPECT_THAT(ids_of(page), ElementsAre("v", "p"));
  EXPECT_EQ(page["total"], 7);
  // The cursor describes the last row served, p, and not the first row of the next page.
  EXPECT_EQ(state::decode_base64url(page["next_cursor"].get<std::string>()),
            R"({"sort":"date","primary":"2024-05-01T10:00:00Z","secondary":"2024-05-03T00:00:06Z","resource_id":"p"})");

  auto by_size = get(std::string(kResources) + "?sort=size&limit=2").second;
  EXPECT_THAT(ids_of(by_size), ElementsAre("v", "p"));
  const std::string size_cursor = by_size["next_cursor"];
  // The size travels as text, so the primary field is a string in every sort.
  EXPECT_EQ(state::decode_base64url(size_cursor),
            R"({"sort":"size","primary":"60","secondary":"2024-05-03T00:00:06Z","resource_id":"p"})");
  // Rows smaller than p's 60 follow: f2 with 50, then f1 with 40.
  EXPECT_THAT(ids_of(get(std::string(kResources) + "?sort=size&limit=2&cursor=" + size_cursor).second),
              ElementsAre("f2", "f1"));
  // Sent without its sort the cursor is ignored: the date order from the offset.
  auto ignored = get(std::string(kResources) + "?limit=2&offset=1&cursor=" + size_cursor).second;
  // Offset 1 in v, p, f2 gives p and f2. Had the cursor been followed, the page would be f2 and
  // f1.
  EXPECT_THAT(ids_of(ignored), ElementsAre("p", "f2"));
  // With a cursor that applies, the offset is echoed but not used.
  auto echoed =
      get(std::string(kResources) + "?sort=size&limit=2&offset=10&cursor=" + size_cursor).second;
  EXPECT_THAT(ids_of(echoed), ElementsAre("f2", "f1"));
  EXPECT_EQ(echoed["offset"], 10);

  auto received = get(std::string(kResources) + "?sort=received&limit=1").second;
  // This order already sorts by updated_at, so the secondary text is empty and only the id breaks
  // ties.
  EXPECT_EQ(state::decode_base64url(received["next_cursor"].get<std::string>()),
            R"({"sort":"received","primary":"2024-05-03T00:00:07Z","secondary":"","resource_id":"v"})");
  // A sort text that is "size" only without case orders by date and keeps its text.
  auto mixed_case = get(std::string(kResources) + "?sort=Size&limit=1").second;
  EXPECT_THAT(ids_of(mixed_case), ElementsAre("v"));
  EXPECT_THAT(*state::decode_base64url(mixed_case["next_cursor"].get<std::string>()),
              HasSubstr(R"("sort":"Size")"));

  // Builds the array form, whose entries are read by position: sort, primary, secondary, resource
  // id.
  const auto size_cursor_with = [](std::string primary) {
    return state::encode_base64url(json::array({"size", primary, "2024-05-03T00:00:06Z", "p"}).dump());
  };
  // The plus sign is inside the encoded text, so form decoding cannot turn it into a blank. It
  // reads as 60, and f2 follows.
  EXPECT_THAT(ids_of(get(std::string(kResources) + "?sort=size&limit=1&cursor=" + size_cursor_with("+60")).second),
              ElementsAre("f2"));
  // The second character is the letter O. The cursor itself decodes, and the failure comes only
  // when its size is read as a number.
  auto [status, refused] = get(std::string(kResources) + "?sort=size&cursor=" + size_cursor_with("6O"));
  EXPECT_EQ(status, 500);
  EXPECT_EQ(refused["error"], "library resource cursor contains an invalid size");
}

TEST_F(LibraryResourceQueryTest, ReadsNeverCreateAMissingIndexAndDamagedRowsAreNamed) {
  store_mixed_library();
  {
    // The inner block closes this connection before the request below and before the files are
    // deleted.
    auto connection = state::SqliteConnection::open(state().database_path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(connection->execute("UPDATE resource_state SET payload = '{' WHERE resource_id = 'c'").has_value());
  }
  // The search selects only row c, so the reply has to fail on the damaged row and name it.
  auto [damaged_status, damaged] = get(std::string(kResources) + "?query=img_c");
  EXPECT_EQ(damaged_status, 500);
  EXPECT_THAT(damaged["error"].get<std::string>(), ::testing::StartsWith("receiver resource c is damaged: "));

  const auto metadata = dir_.path() / ".corvanta";
  // The side files go too, so that nothing of the old database is left. Removing a name that does
  // not exist is no error.
  for (const char* name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"}) {
    std::filesystem::remove(metadata / name);
  }
  auto [status, reply] = get(std::string(kResources));
  EXPECT_EQ(status, 500);
  EXPECT_THAT(reply["error"].get<std::string>(), ::testing::StartsWith("unable to open receiver index database: "));
  // An open that may create files would leave a new, empty index here and hide the loss of the old
  // one.
  EXPECT_FALSE(std::filesystem::exists(metadata / "index.sqlite3"));

  std::filesystem::remove_all(metadata);
  EXPECT_EQ(get(std::string(kResources)).first, 500);
  // With the folder gone as well, neither the read nor its logging may bring it back.
  EXPECT_FALSE(std::filesystem::exists(metadata));
}

TEST_F(LibraryResourceQueryTest, LogsServedPagesOnlyForADeviceFilterWithEscapedValues) {
  store_mixed_library();
  get(std::string(kResources));
  EXPECT_THAT(receiver_log(), ::testing::Not(HasSubstr("library_resources served")));

  get(std::string(kResources) + "?device_id=phone-1&limit=1");
  // The total counts the matches a, b, f1, f2 and p, but legacy_import counts found files on the
  // served page only. That page holds just p, hence 0.
  EXPECT_THAT(receiver_log(), HasSubstr("] library_resources served status=any device_id=phone-1 total=5 "
                                        "legacy_import=0 offset=0 limit=1\n"));
  get(std::string(kResources) + "?device_id=phone-1&status=verified");
  // Without p four rows match, and with the default limit the page holds both found files.
  EXPECT_THAT(receiver_log(), HasSubstr("served status=verified device_id=phone-1 total=4 legacy_import=2 "));

  // A line feed in a value cannot start a forged line.
  get(std::string(kResources) + "?device_id=x%0A%5B2026-01-01T00%3A00%3A00Z%5D+forged&status=a%0Db");
  const std::string log = receiver_log();
  // The raw string holds a backslash and a letter, which is how the log must show the carriage
  // return and line feed.
  EXPECT_THAT(log, HasSubstr(R"(status=a\rb device_id=x\n[2026-01-01T00:00:00Z] forged total=0 )"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("\n[2026-01-01T00:00:00Z] forged")));
}

}  // namespace
}  // namespace corvanta::native_receiver::library
