/*
 * Checks how a request target becomes a route and how that route sets the size allowed for the
 * body. A target is first resolved as a URL, its path is then split into segments, and the table
 * is searched with the method, the path and the segments together. Paths without placeholders are
 * matched on the path text, those with placeholders on the segments, which explains the different
 * treatment of trailing slashes.
 */
#include "native_receiver/runtime/route_table.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::native_receiver::runtime {
namespace {

TEST(RouteTableTest, ResolvedPathsAndSegments) {
  auto url = resolve_request_target("/api/v1/library/../pairing?x=1");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->pathname(), "/api/v1/pairing");
  // Slashes at both ends are trimmed, but an empty segment in the middle is kept.
  EXPECT_EQ(path_segments("/api/v1/uploads//status"),
            (std::vector<std::string>{"api", "v1", "uploads", "", "status"}));
  EXPECT_EQ(path_segments("//api/v1/uploads/u1/status//"),
            (std::vector<std::string>{"api", "v1", "uploads", "u1", "status"}));
  EXPECT_EQ(path_segments("/"), (std::vector<std::string>{""}));

  const auto route_of = [](std::string_view method, std::string_view target) -> std::string_view {
    auto resolved = resolve_request_target(target);
    if (!resolved) return "unresolved";
    const std::string pathname = resolved->pathname();
    const Route* r = find_route(route_table(), method, pathname, path_segments(pathname));
    return r != nullptr ? r->path : "none";
  };
  EXPECT_EQ(route_of("GET", "/api/v1/library/../pairing"), "/api/v1/pairing");
  EXPECT_EQ(route_of("GET", "/api/v1/pairing/"), "none");
  EXPECT_EQ(route_of("GET", "/api/v1/uploads/u1/status/"), "/api/v1/uploads/{upload_id}/status");
  EXPECT_EQ(route_of("GET", "/api/v1/uploads//status"), "/api/v1/uploads/{upload_id}/status");
  // A placeholder takes exactly one segment: this path has six, the pattern five.
  EXPECT_EQ(route_of("GET", "/api/v1/uploads/a/b/status"), "none");
  EXPECT_EQ(route_of("DELETE", "/api/v1/devices/%41"), "/api/v1/devices/{client_device_id}");
  EXPECT_EQ(route_of("GET", "/api/v1/cleanup-events"), "/api/v1/cleanup-events");
  EXPECT_EQ(route_of("POST", "/api/v1/cleanup-events"), "/api/v1/cleanup-events");
  EXPECT_EQ(route_of("PUT", "/api/v1/cleanup-events"), "none");
}

TEST(RouteTableTest, BodyLimitsComeFromTheRoute) {
  struct Case {
    std::string_view method;
    std::string_view target;
    std::uint64_t limit;
  };
  // 16777216 is 16 MiB, 4194304 is 4 MiB. The larger and smaller limits need a match on method and
  // resolved path; a target that matches no route, or does not resolve, falls back to 4 MiB.
  const Case cases[] = {
      {"PUT", "/api/v1/uploads/u/resources/r/chunk?offset=5", 16777216},
      {"PUT", "/api/v1/uploads//resources//chunk", 16777216},
      {"PUT", "/api/v1/uploads/u/resources/r/x/../chunk", 16777216},
      {"put", "/api/v1/uploads/u/resources/r/chunk", 4194304},
      {"PUT", "/u/chunk", 4194304},  // no such route
      {"POST", "/api/v1/uploads/u/resources/r/chunk", 4194304},
      {"POST", "/api/v1/backup-directories/create", 4096},
      {"POST", "/api/v1/backup-directories/list?x", 4096},
      {"POST", "/api/v1/./backup-directories/list", 4096},
      {"GET", "/api/v1/backup-directories/list", 4194304},
      {"POST", "/api/v1/manifest", 4194304},
      {"GET", ":99999", 4194304},
  };
  for (const Case& c : cases)
    EXPECT_EQ(request_body_limit(c.method, c.target), c.limit) << c.target;
}

TEST(RouteTableTest, EveryMethodAndPathIsListedOnce) {
  const auto table = route_table();
  // Has to be changed along with the table when a route is added or removed.
  EXPECT_EQ(table.size(), 23u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      EXPECT_FALSE(table[i].method == table[j].method && table[i].path == table[j].path)
          << table[i].path;
    }
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
