// Library pages against a real receiver over TLS, beside the same SELECTs run
// bare on the same index file. Fills a fresh index with 100,000 resource rows,
// starts a receiver in this process, and fetches pages of 100 for each sort on
// one kept-alive connection: after a cursor deep in the list, at offset 90000,
// and with a search text. A benchmark, not a test.
//   library_query_bench [rows]
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_receiver.h"
#include "generated_index.h"
#include "phone_connection.h"
#include "native_receiver/library/library_resource_cursor.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/native_receiver_persist.h"

namespace {

namespace state = corvanta::native_receiver::state;
namespace library = corvanta::native_receiver::library;

constexpr std::string_view kToken = "cvt_bench-phone-token-0123456789abcdefghijklmno";
constexpr int kRepeats = 20;

// One sort of the listing: its name in the request, the column it sorts by first, the full ORDER
// BY, and the condition that admits only rows after a cursor. uses_secondary tells whether
// updated_at is a key of its own beside the first column.
struct Order {
  std::string_view sort, column, order_by, keyset;
  bool uses_secondary;
};
// Descending keys compare with less-than and the ascending resource_id with greater-than, each key
// counting only when those before it are equal. After size 5, time T2 and id r7 come any size 4,
// size 5 with an earlier time, and size 5 at T2 with id r8. The order_by and keyset of an entry
// must agree, or pages would skip or repeat rows.
constexpr Order kOrders[] = {
    {"date", "captured_sort", "captured_sort DESC, updated_at DESC, resource_id ASC",
     "(captured_sort < ?1 OR (captured_sort = ?1 AND updated_at < ?2) OR (captured_sort = ?1 AND updated_at = ?2 AND resource_id > ?3))",
     true},
    {"received", "updated_at", "updated_at DESC, resource_id ASC",
     "(updated_at < ?1 OR (updated_at = ?1 AND resource_id > ?2))", false},
    {"size", "size", "size DESC, updated_at DESC, resource_id ASC",
     "(size < ?1 OR (size = ?1 AND updated_at < ?2) OR (size = ?1 AND updated_at = ?2 AND resource_id > ?3))", true},
};


// With 20 repeats this returns index 10, the upper of the two middle samples. The first run is
// among them, so a cold cache shifts the order of the samples but hardly the median.
double median_ms(const std::function<void()>& run) {
  std::vector<double> samples;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(samples);
  return samples[samples.size() / 2];
}

// The bare statements of one page: the count and the page, every row stepped and read.
struct Bare {
  // Borrowed: main opens and closes it.
  sqlite3* db = nullptr;
  // where serves the count alone, since page_sql already carries its own condition. texts holds
  // the values for ?1 onwards, without the limit, which is always the last parameter.
  void run(const std::string& where, const std::string& page_sql, const std::vector<std::string>& texts,
           bool size_primary) {
    auto bind = [&](sqlite3_stmt* s, bool with_limit) {
      // This is the highest parameter number and not the number of uses: the date keyset repeats
      // ?1 and ?2, yet with ?4 as the limit n is 4.
      int n = sqlite3_bind_parameter_count(s);
      for (int i = 1; i <= n; ++i) {
        if (with_limit && i == n) {
          sqlite3_bind_int64(s, i, 100);
        } else if (size_primary && i == 1) {
          // The cursor carries its keys as text, so the size is turned back into a number before
          // it is compared.
          sqlite3_bind_int64(s, i, std::stoll(texts[0]));
        } else {
          sqlite3_bind_text(s, i, texts[i - 1].c_str(), -1, SQLITE_TRANSIENT);
        }
      }
    };
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM resource_state" + where).c_str(), -1, &count, nullptr);
    // Of the conditions passed for the count, only the search has a parameter to bind.
    if (where.find("instr") != std::string::npos) sqlite3_bind_text(count, 1, texts[0].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(count);
    sqlite3_finalize(count);
    sqlite3_stmt* page = nullptr;
    sqlite3_prepare_v2(db, page_sql.c_str(), -1, &page, nullptr);
    bind(page, true);
    std::size_t bytes = 0;
    while (sqlite3_step(page) == SQLITE_ROW) {
      // Asks for all seven selected columns, so the statement pays for reading the rows and not
      // just for finding them.
      for (int c = 0; c < 7; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(page, c));
    }
    sqlite3_finalize(page);
    // Zero bytes means that no row came back, whether nothing matched or the statement failed;
    // without this line such a run would pass for a very fast page.
    if (bytes == 0) std::fprintf(stderr, "empty bare page: %s\n", sqlite3_errmsg(db));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 100'000;
  // Has to outlive everything below: its destructor stops the receiver and deletes the index that
  // the bare statements read, and root refers into it.
  const auto receiver = corvanta::bench::BenchReceiver::start("library", corvanta::bench::generated_persist(rows, kToken));
  if (!receiver) return std::fprintf(stderr, "%s\n", receiver.error().c_str()), 1;
  const std::filesystem::path& root = (*receiver)->root();
  const std::uint16_t port = (*receiver)->port();

  corvanta::bench::PhoneConnection phone(kToken, false);
  CURL* curl = phone.curl();
  std::string& body = phone.body;
  // A reply without a resource list is reported as failed even when the transfer went through. The
  // time of such a request still enters the median.
  auto fetch = [&](const std::string& query) {
    body.clear();
    const std::string url = fmt::format("https://127.0.0.1:{}/api/v1/library/resources?{}", port, query);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(curl) != CURLE_OK || body.find("\"resources\"") == std::string::npos) {
      std::fprintf(stderr, "request failed: %s\n", body.substr(0, 200).c_str());
    }
  };
  fetch("limit=1");  // the TLS handshake, once

  Bare bare;
  // Read-only, so the bare statements cannot change the index under the running receiver.
  sqlite3_open_v2(state::index_database_path(root).c_str(), &bare.db, SQLITE_OPEN_READONLY, nullptr);
  std::printf("%zu rows, pages of 100, median of %d, ms\n", rows, kRepeats);
  std::printf("%-9s %-14s %10s %10s %7s\n", "sort", "page", "receiver", "bare", "ratio");
  for (const Order& order : kOrders) {
    const std::string select = fmt::format(
        "SELECT payload, removed, device_id, device_name, {}, updated_at, resource_id\n"
        "             FROM resource_state",
        order.column);
    // The keys of the row at position 90,000 in this order make the deep cursor.
    sqlite3_stmt* deep = nullptr;
    // OFFSET counts from zero: with 100,000 rows it is 89,999, which picks the 90,000th row. The
    // page after that cursor starts at the same row as the page at offset 90,000, so the two cases
    // fetch the same rows by different means.
    sqlite3_prepare_v2(bare.db,
                       fmt::format("SELECT CAST({} AS TEXT), updated_at, resource_id FROM resource_state "
                                   "ORDER BY {} LIMIT 1 OFFSET {}",
                                   order.column, order.order_by, rows * 9 / 10 - 1)
                           .c_str(),
                       -1, &deep, nullptr);
    sqlite3_step(deep);
    // SQLite's text pointers end with the statement, so the keys are copied into the cursor before
    // the finalize. The "received" sort leaves the second key empty because updated_at is already
    // its first.
    library::LibraryResourceCursor cursor{
        std::string(order.sort), reinterpret_cast<const char*>(sqlite3_column_text(deep, 0)),
        order.uses_secondary ? reinterpret_cast<const char*>(sqlite3_column_text(deep, 1)) : "",
        reinterpret_cast<const char*>(sqlite3_column_text(deep, 2))};
    sqlite3_finalize(deep);
    const std::string cursor_text = *library::encode_library_resource_cursor(cursor);

    // One page asked for in two ways: query goes to the receiver, while where, tail and texts make
    // the bare statement. The parameter numbers in tail continue those in where.
    struct Case {
      std::string name, query, where, tail;
      std::vector<std::string> texts;
      bool size_primary;
    };
    const std::string sort = fmt::format("sort={}&limit=100", order.sort);
    // The bare search uses "beach" in lower case because instr tells upper case from lower.
    const Case cases[] = {
        {"deep cursor", sort + "&cursor=" + cursor_text, std::string(" WHERE ") + std::string(order.keyset),
         order.uses_secondary ? " LIMIT ?4" : " LIMIT ?3",
         order.uses_secondary ? std::vector<std::string>{cursor.primary, cursor.secondary, cursor.resource_id}
                              : std::vector<std::string>{cursor.primary, cursor.resource_id},
         order.sort == "size"},
        {"offset 90000", sort + fmt::format("&offset={}", rows * 9 / 10), "", " LIMIT ?1 OFFSET " +
         std::to_string(rows * 9 / 10), {}, false},
        {"search", sort + "&query=Beach", " WHERE instr(search_text, ?1) > 0", " LIMIT ?2", {"beach"}, false},
    };
    for (const Case& c : cases) {
      const double served = median_ms([&] { fetch(c.query); });
      const std::string page_sql =
          select + c.where + "\n             ORDER BY " + std::string(order.order_by) + c.tail;
      // A cursor moves within the list without shortening it, so the count beside that page runs
      // over all rows; a search does narrow the count.
      const std::string count_where = c.name == "deep cursor" ? "" : c.where;
      const double raw = median_ms([&] { bare.run(count_where, page_sql, c.texts, c.size_primary); });
      std::printf("%-9s %-14s %10.2f %10.2f %6.2fx\n", std::string(order.sort).c_str(), c.name.c_str(), served,
                  raw, served / raw);
    }
  }
  sqlite3_close(bare.db);
  return 0;
}
