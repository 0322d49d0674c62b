#include "desktop/receiver_query.h"

#include <gtest/gtest.h>

#include "support/expected_matchers.h"

namespace corvanta::desktop {
namespace {

using Text = std::optional<std::string>;

TEST(ReceiverQueryTest, FilterValues) {
  struct Row {
    Text value;
    std::size_t limit;
    std::expected<Text, std::string> expected;
  };
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\u00e9";  // 150 characters, 300 bytes
  const Row rows[] = {
      {std::nullopt, 200, Text()},
      {"  ", 200, Text()},
      {"all", 200, Text()},
      {" all ", 200, Text()},
      {"All", 200, Text("All")},
      {" phone-1 ", 200, Text("phone-1")},
      {std::string(200, 'x'), 200, Text(std::string(200, 'x'))},
      {std::string(201, 'x'), 200, std::unexpected("device filter is too long")},
      {" " + std::string(200, 'x') + " ", 200, Text(std::string(200, 'x'))},
      {accented, 200, Text(accented)},
      {accented, 149, std::unexpected("device filter is too long")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(normalize_filter_param(row.value, "device filter", row.limit), row.expected)
        << row.value.value_or("(absent)");
  }
}

TEST(ReceiverQueryTest, QueryParametersArePercentEncoded) {
  std::string query = "?limit=1";
  append_query_param(query, "query", "a b&c");
  append_query_param(query, "q", "\u00e9~-._/?=");
  EXPECT_EQ(query, "?limit=1&query=a%20b%26c&q=%C3%A9~-._%2F%3F%3D");
}

TEST(ReceiverQueryTest, LibraryResourcesPaths) {
  struct Row {
    LibraryResourcesQuery query;
    std::expected<std::string, std::string> expected;
  };
  const std::string base = "/api/v1/library/resources?limit=50&offset=0";
  const Row rows[] = {
      {{.limit = 50}, base + "&sort=date"},
      {{.status = "verified", .kind = "video", .limit = 25, .offset = 50},
       "/api/v1/library/resources?limit=25&offset=50&status=verified&kind=video&sort=date"},
      {{.query = "a b&c", .limit = 50}, base + "&sort=date&query=a%20b%26c"},
      {{.status = "all", .device_presence = "all", .kind = "all", .limit = 50}, base + "&sort=date"},
      {{.status = " ", .device_presence = "", .kind = " ", .sort = " ", .limit = 50}, base + "&sort=date"},
      {{.status = "v.1", .limit = 50}, std::unexpected("resource status contains unsupported characters")},
      {{.status = "Audit_Failed-2", .limit = 50}, base + "&status=Audit_Failed-2&sort=date"},
      {{.device_presence = " computer_only ", .sort = "received", .limit = 50},
       base + "&device_presence=computer_only&sort=received"},
      {{.device_presence = "Present", .limit = 50},
       std::unexpected("device presence filter must be present, removed, or computer_only")},
      {{.kind = "Photo", .limit = 50}, std::unexpected("resource kind filter must be photo or video")},
      {{.sort = "all", .limit = 50}, std::unexpected("resource sort must be date, size, or received")},
      // The first failing value decides, in the fixed order.
      {{.status = "v.1", .kind = "audio", .limit = 50},
       std::unexpected("resource status contains unsupported characters")},
      {{.sort = "size", .device_id = "all", .query = "all", .cursor = " c1 ", .limit = 0, .offset = 7},
       "/api/v1/library/resources?limit=0&offset=7&sort=size&cursor=c1"},
      {{.device_id = "dev 1", .query = "x", .limit = 50}, base + "&sort=date&device_id=dev%201&query=x"},
      {{.device_id = std::string(201, 'd'), .limit = 50}, std::unexpected("device filter is too long")},
      {{.query = std::string(201, 'q'), .limit = 50}, std::unexpected("resource search is too long")},
      {{.cursor = std::string(1024, 'c'), .limit = 50}, base + "&sort=date&cursor=" + std::string(1024, 'c')},
      {{.cursor = std::string(1025, 'c'), .limit = 50}, std::unexpected("resource cursor is too long")},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(build_library_resources_path(rows[i].query), rows[i].expected) << "row " << i;
  }
}

TEST(ReceiverQueryTest, PageBounds) {
  struct Row {
    std::optional<std::uint32_t> limit, offset;
    std::uint32_t settled_limit, settled_offset;
  };
  for (const Row& row : {Row{std::nullopt, std::nullopt, 50, 0}, Row{0, 3, 1, 3}, Row{1, 0, 1, 0},
                         Row{200, 0, 200, 0}, Row{500, 0, 200, 0}, Row{4294967295u, 4294967295u, 200, 4294967295u}}) {
    const PageBounds page = settle_page_bounds(row.limit, row.offset);
    EXPECT_EQ(page.limit, row.settled_limit);
    EXPECT_EQ(page.offset, row.settled_offset);
  }
}

}  // namespace
}  // namespace corvanta::desktop
