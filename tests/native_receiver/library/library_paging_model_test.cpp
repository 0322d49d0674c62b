// Paging by next_cursor against a model: random libraries, random filters and
// limits, and rows changed or added between pages. The model's own filter and
// comparator say which rows a walk must visit, and in which order.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "native_receiver/state/resource_deltas.h"

namespace corvanta::native_receiver::library {
namespace {

// Builds random libraries in memory and in the index database, then checks the pages served from
// the database against lists worked out from memory. The matches and before methods filter and
// order the in-memory rows, and walk follows the cursors and returns the ids it was served. The
// comparison holds only while both copies agree, so build_library stores the whole state and
// touch_some persists its changes before another page is asked for. Random choices come from one
// fixed-seed generator, so an extra draw anywhere shifts the data that follows.
constexpr std::array<std::string_view, 3> kSorts = {"date", "received", "size"};

struct Filters {
  std::optional<std::string> status, device_presence, kind, device_id, search;
  bool desktop = false;
};

class LibraryPagingModelTest : public LibraryFixture {
 protected:
  // Each test gets a new fixture, so this sequence starts afresh whichever tests ran before.
  std::mt19937 rng_{20240601};

  // Gives 0 to n - 1. The argument must be at least 1, because 0 - 1 wraps round to the largest
  // 64-bit value.
  std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  // The list must not be empty. The result refers into it, so a caller that passes a braced list
  // has to copy the element within the same statement.
  template <typename T>
  const T& pick_of(const std::vector<T>& items) { return items[pick(items.size())]; }

  // Few distinct values, so that ties are common.
  std::string timestamp() { return fmt::format("2024-05-0{}T00:00:0{}Z", 1 + pick(3), pick(4)); }

  // Redraws the fields that the filters and orders read, but keeps the id and upload. It serves
  // both for new rows and for rows a walk has already visited.
  void randomise(state::NativeResource& r) {
    r.updated_at = timestamp();
    r.captured_at = pick(4) == 0 ? std::optional<std::string>() : std::optional(timestamp());
    // Missing and empty capture times both occur, because captured_sort must treat them alike and
    // fall back to updated_at.
    if (r.captured_at && pick(5) == 0) r.captured_at = "";
    r.size = pick(5) * 100;
    r.status = pick_of<std::string>({"verified", "verified", "pending", "failed"});
    // One verified row in six also loses its path, so computer_only must test the path as well as
    // the status. The path is not put back when a row is redrawn.
    if (r.status != "verified" || pick(6) == 0) r.final_path.reset();
    const auto kind = pick(3);
    r.media_type = kind == 0 ? "image/jpeg" : kind == 1 ? "video/mp4" : "application/octet-stream";
    r.resource_type = kind == 0 ? "photo" : kind == 1 ? "video" : "file";
    r.filename = fmt::format("{}_{}.bin", pick(3) == 0 ? "beach" : "town", r.resource_id);
  }

  // Changes memory only; the caller must store or persist the row before it queries.
  void add_random_resource(const std::string& id) {
    const std::string upload = pick_of<std::string>({"up-1", "up-1", "up-2", "legacy-import"});
    randomise(add_resource(id, upload));
  }

  void build_library(std::size_t rows) {
    add_upload("up-1", "phone-1");
    add_upload("up-2", "phone-2");
    add_upload("legacy-import", "legacy-import");
    for (std::size_t i = 0; i < rows; ++i) add_random_resource(fmt::format("r{:03}", i));
    std::vector<std::string> removed;
    for (const auto& [id, r] : state().resources) {
      if (pick(5) == 0) removed.push_back(id);
    }
    // The event and removed_ get the same ids, found files included. Rows that touch_some adds
    // later are in neither.
    add_cleanup_event(removed);
    removed_ = std::set<std::string>(removed.begin(), removed.end());
    store();
  }

  Filters random_filters() {
    Filters f;
    // Picks each value or no filter with equal odds: with three values, an index of 3 means unset.
    auto maybe = [&](std::vector<std::string> values) -> std::optional<std::string> {
      const auto i = pick(values.size() + 1);
      return i == values.size() ? std::nullopt : std::optional(values[i]);
    };
    f.status = maybe({"verified", "pending", "failed"});
    // No presence rule knows "gone", so the model lets it filter nothing.
    f.device_presence = maybe({"present", "removed", "computer_only", "gone"});
    f.kind = maybe({"photo", "video"});
    f.device_id = maybe({"phone-1", "phone-2"});
    // Upper case here against lower case in the filenames makes the search prove that it ignores
    // case.
    f.search = maybe({"BEACH"});
    f.desktop = pick(2) == 0;
    return f;
  }

  // The model's reading of the filters, written from the rules, not from the SQL.
  bool matches(const state::NativeResource& r, const Filters& f) const {
    const bool found = r.upload_id == "legacy-import";
    const bool removed = removed_.contains(r.resource_id);
    const std::string device = state_uploads_device(r.upload_id);
    if (f.status && r.status != *f.status) return false;
    // For the Desktop session a found file is neither removed nor present, so both filters drop
    // it.
    if (f.device_presence == "removed" && (!removed || (f.desktop && found))) return false;
    if (f.device_presence == "present" && (removed || (f.desktop && found))) return false;
    // Without a Desktop session this value filters nothing.
    if (f.device_presence == "computer_only" && f.desktop &&
        !(r.status == "verified" && r.final_path && (removed || found))) {
      return false;
    }
    const std::string kind = r.media_type == "image/jpeg" ? "photo" : r.media_type == "video/mp4" ? "video" : "other";
    if (f.kind && kind != *f.kind) return false;
    // Found files pass whatever device is asked for.
    if (f.device_id && device != *f.device_id && device != "legacy-import") return false;
    if (f.search && r.filename.find("beach") == std::string::npos) return false;
    return true;
  }

  // Repeats the uploads made in build_library; a new upload there needs its device here too.
  std::string state_uploads_device(const std::string& upload_id) const {
    return upload_id == "up-1" ? "phone-1" : upload_id == "up-2" ? "phone-2" : "legacy-import";
  }

  static std::string captured_sort(const state::NativeResource& r) {
    return r.captured_at && !r.captured_at->empty() ? *r.captured_at : r.updated_at;
  }

  // True when `a` comes before `b` in the order of `sort`.
  static bool before(std::string_view sort, const state::NativeResource& a, const state::NativeResource& b) {
    if (sort == "size") {
      if (a.size != b.size) return a.size > b.size;
    } else if (sort == "date") {
      if (captured_sort(a) != captured_sort(b)) return captured_sort(a) > captured_sort(b);
    }
    // The received order starts here; the other two reach it only on a tie. Ids are unique, so the
    // last step leaves no ties and one exact sequence can be expected.
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.resource_id < b.resource_id;
  }

  std::vector<std::string> reference(std::string_view sort, const Filters& f) {
    std::vector<const state::NativeResource*> rows;
    for (const auto& [id, r] : state().resources) {
      if (matches(r, f)) rows.push_back(&r);
    }
    std::ranges::sort(rows, [&](auto* a, auto* b) { return before(sort, *a, *b); });
    std::vector<std::string> ids;
    for (auto* r : rows) ids.push_back(r->resource_id);
    return ids;
  }

  LibraryResourceQuery to_query(std::string_view sort, const Filters& f) {
    LibraryResourceQuery q;
    q.status = f.status;
    q.device_presence = f.device_presence;
    q.kind = f.kind;
    q.device_id = f.device_id;
    q.query = f.search;
    // Half the date walks leave the sort out, which checks that date is the default.
    if (sort != "date" || pick(2) == 0) q.sort = std::string(sort);
    return q;
  }

  // Walks every page by next_cursor; between pages, when `mutate`, changes some
  // visited rows and adds new ones. Returns the visited ids in order and the ids
  // changed or added on the way.
  std::pair<std::vector<std::string>, std::set<std::string>> walk(std::string_view sort, const Filters& f,
                                                                  bool mutate) {
    LibraryResourceQuery q = to_query(sort, f);
    std::vector<std::string> visited;
    std::set<std::string> touched;
    // The bound ends the walk even if a cursor stops advancing.
    for (int page_number = 0; page_number < 1000; ++page_number) {
      // The limit is drawn anew for each page, so a cursor has to work with a page size other than
      // the one it came from.
      q.limit = library_page_limit(pick(25));
      const nlohmann::json page = query(q, f.desktop);
      // The total counts the rows that match now, not those left after the cursor, so it is worked
      // out again after each change.
      EXPECT_EQ(page["total"], reference(sort, f).size()) << "page " << page_number;
      for (const auto& row : page["resources"]) visited.push_back(row["resource_id"]);
      // Only an empty page ends the walk, and a page with rows must carry a cursor even if it is
      // the last. Five rows read as 3 and 2 take three requests.
      if (page["resources"].empty()) {
        EXPECT_TRUE(page["next_cursor"].is_null());
        break;
      }
      EXPECT_TRUE(page["next_cursor"].is_string());
      q.cursor = page["next_cursor"].get<std::string>();
      if (mutate) touch_some(visited, touched);
    }
    return {visited, touched};
  }

  void touch_some(const std::vector<std::string>& visited, std::set<std::string>& touched) {
    std::vector<std::string> changed;
    for (std::uint64_t n = pick(3); n > 0; --n) {
      // Needs a visited row, which walk ensures by stopping at an empty page. The same id may be
      // drawn twice.
      const std::string& id = pick_of(visited);
      randomise(state().resources.at(id));
      changed.push_back(id);
    }
    for (std::uint64_t n = pick(3); n > 0; --n) {
      // The prefix differs from build_library's "r", and the counter is never reset, so a new row
      // cannot replace an old one.
      const std::string id = fmt::format("n{:04}", next_new_++);
      add_random_resource(id);
      changed.push_back(id);
    }
    ASSERT_TRUE(state::persist_resource_deltas(state(), changed).has_value());
    touched.insert(changed.begin(), changed.end());
  }

  std::set<std::string> removed_;
  int next_new_ = 0;
};

TEST_F(LibraryPagingModelTest, CursorWalksVisitExactlyTheFilteredRowsInReferenceOrder) {
  for (int library = 0; library < 12; ++library) {
    state().resources.clear();
    // Row ids repeat from one library to the next, so an old event would mark new rows as removed.
    state().cleanup_events.clear();
    build_library(library == 0 ? 0 : pick(301));
    for (int round = 0; round < 4; ++round) {
      const Filters f = random_filters();
      for (std::string_view sort : kSorts) {
        SCOPED_TRACE(fmt::format("library {} round {} sort {}", library, round, sort));
        const std::vector<std::string> expected = reference(sort, f);
        auto [visited, touched] = walk(sort, f, false);
        // Comparing whole sequences catches a missed row, a repeated row and a wrong order at
        // once.
        ASSERT_EQ(visited, expected);
      }
    }
  }
}

TEST_F(LibraryPagingModelTest, RowsLeftUnchangedAreVisitedOnceWhileOthersChange) {
  for (int library = 0; library < 12; ++library) {
    state().resources.clear();
    state().cleanup_events.clear();
    build_library(1 + pick(300));
    for (std::string_view sort : kSorts) {
      SCOPED_TRACE(fmt::format("library {} sort {}", library, sort));
      const Filters f = random_filters();
      const std::vector<std::string> before_walk = reference(sort, f);
      auto [visited, touched] = walk(sort, f, true);
      std::map<std::string, int> seen;
      for (const auto& id : visited) ++seen[id];
      for (const auto& id : before_walk) {
        if (!touched.contains(id)) {
          // A row that was never visited reads as 0 here and fails. Changed rows are left out
          // because they may move across the cursor and be served again or not at all.
          EXPECT_EQ(seen[id], 1) << id;
        }
      }
      // Whatever else was visited matched the filters when it was served.
      for (const auto& [id, count] : seen) {
        if (!touched.contains(id)) {
          EXPECT_EQ(std::ranges::count(before_walk, id), 1) << id;
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::library
