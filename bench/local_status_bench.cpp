// The local status of backup spaces without a running receiver (so every
// resource is counted), beside the bare SQLite aggregate that groups the same
// payloads by status with json_extract on the same index file. Then ten spaces
// of 10,000 resources with an 8 MiB receiver log each, the window's poll once a
// second. A benchmark, not a test.
//   local_status_bench [resources]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/backup_space_receiver_sessions.h"
#include "space_status/backup_space_local_status.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_store.h"

namespace {

namespace fs = std::filesystem;
namespace state = corvanta::native_receiver::state;
using nlohmann::json;

constexpr int kRepeats = 9;

// `resources` resources over 1,000 uploads; the newest upload holds 500 of them.
void fill(const fs::path& root, std::size_t resources) {
  fs::create_directories(root);
  json index = {{"receiver_id", "bench"}, {"devices", json::object()}, {"uploads", json::object()},
                {"resources", json::object()}};
  const std::size_t active = std::min<std::size_t>(500, resources / 2);
  const std::size_t per_upload = std::max<std::size_t>(1, (resources - active) / 999);
  for (int u = 0; u < 1000; ++u) {
    index["uploads"][fmt::format("up-{:04}", u)] = {{"created_at", fmt::format("2024-01-01T00:{:02}:{:02}Z", u / 60 % 60, u % 60)}};
  }
  index["uploads"]["up-0999"]["created_at"] = "2024-06-01T00:00:00Z";
  const char* statuses[] = {"verified", "verified", "verified", "pending", "uploading", "failed"};
  for (std::size_t i = 0; i < resources; ++i) {
    const std::size_t upload = i < active ? 999 : std::min<std::size_t>(998, (i - active) / per_upload);
    const std::string id = fmt::format("res-{:07}", i);
    index["resources"][id] = {{"resource_id", id}, {"upload_id", fmt::format("up-{:04}", upload)},
                              {"filename", fmt::format("IMG_{:05}.JPG", i)}, {"media_type", "image/jpeg"},
                              {"status", statuses[i % 6]}, {"size", 1000 + i}, {"received_bytes", i % 2 ? 1000 + i : 10},
                              {"bytes_per_second", 1024.5}, {"updated_at", fmt::format("2024-06-01T00:{:02}:{:02}Z", i / 60 % 60, i % 60)}};
  }
  auto stored = state::write_receiver_index_value(state::index_database_path(root), std::move(index));
  if (!stored) {
    std::fprintf(stderr, "store failed: %s\n", stored.error().c_str());
    std::exit(1);
  }
}

double median_ms(const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void bare_aggregate(const fs::path& database) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT json_extract(payload, '$.status'), count(*), sum(json_extract(payload, '$.size')), "
                     "sum(json_extract(payload, '$.received_bytes')) FROM resource_state GROUP BY 1",
                     -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

void write_log(const fs::path& root) {
  fs::create_directories(root / ".corvanta" / "logs");
  std::ofstream log(root / ".corvanta" / "logs" / "receiver.log", std::ios::binary);
  std::size_t written = 0;
  for (std::size_t i = 0; written < 8 * 1024 * 1024; ++i) {
    const std::string line = fmt::format("[2024-06-01T00:{:02}:{:02}Z] INFO http_request peer=192.168.1.{}:5000 "
                                         "method=PUT path=/api/v1/uploads/up/resources/r{}/chunk status=200\n",
                                         i / 60 % 60, i % 60, i % 250, i);
    log << line;
    written += line.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t resources = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const fs::path dir = fs::temp_directory_path() / fmt::format("corvanta-local-status-bench-{}", ::getpid());
  fs::create_directories(dir);
  corvanta::desktop::BackupSpaceReceiverSessions sessions;

  const fs::path root = dir / "big";
  fill(root, resources);
  corvanta::desktop::DesktopSettings one;
  one.backup_spaces.push_back({"big", "Big", root.native(), std::nullopt, "1", "1"});
  std::size_t counted = 0;
  const double status_ms = median_ms([&] {
    auto statuses = corvanta::space_status::collect_backup_space_local_statuses(one, sessions);
    counted = statuses ? statuses->front().resource_count : 0;
  });
  const double bare_ms = median_ms([&] { bare_aggregate(state::index_database_path(root)); });
  std::printf("local status, %zu resources in 1000 uploads (500 active): %.1f ms (counted %zu)\n", resources,
              status_ms, counted);
  std::printf("bare SQLite json_extract aggregate by status:          %.1f ms (ratio %.2f)\n", bare_ms,
              status_ms / bare_ms);

  corvanta::desktop::DesktopSettings ten;
  for (int s = 0; s < 10; ++s) {
    const fs::path space = dir / fmt::format("space-{}", s);
    fill(space, 10'000);
    write_log(space);
    ten.backup_spaces.push_back({fmt::format("s{}", s), "Space", space.native(), std::nullopt, "1", "1"});
  }
  const double ten_ms = median_ms([&] { (void)corvanta::space_status::collect_backup_space_local_statuses(ten, sessions); });
  std::printf("ten spaces of 10,000 resources and an 8 MiB log each:  %.1f ms per poll (budget 1000 ms)\n", ten_ms);
  fs::remove_all(dir);
  return 0;
}
