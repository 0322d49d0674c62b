// The window's status poll of one backup space of 100,000 resources, once a
// second as the window polls: with the space's receiver running, then with it
// stopped (the index is read), the host CPU of each call read from /proc. Then
// the local status of an index that changed before every call, beside the bare
// SQLite aggregate by status over the stored columns of the same file, and ten
// spaces of 10,000 resources with an 8 MiB receiver log each, every index
// changed before each poll. Ends with one line of key=value pairs. A benchmark,
// not a test.
//   local_status_bench [resources] [polls]
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/backup_space_receiver_sessions.h"
#include "generated_index.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/native_receiver_persist.h"
#include "space_status/backup_space_local_status.h"

namespace {

namespace fs = std::filesystem;
namespace state = corvanta::native_receiver::state;
namespace runtime = corvanta::native_receiver::runtime;
using corvanta::desktop::BackupSpaceReceiverSessions;
using corvanta::desktop::DesktopSettings;

constexpr int kRepeats = 9;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The library of a phone: `resources` stored photos and videos over 20 uploads,
// the newest upload still under way (a few pending, in transfer and failed).
state::NativeReceiverPersist library(std::size_t resources) {
  state::NativeReceiverPersist persist = corvanta::bench::generated_persist(resources, "bench-phone-token");
  const std::string newest = fmt::format("upload-{:032x}", 19);
  persist.uploads.at(newest).created_at = "2025-01-01T00:00:00Z";
  std::size_t changed = 0;
  for (auto& [id, resource] : persist.resources) {
    if (resource.upload_id != newest || changed >= 60) continue;
    const std::size_t kind = changed++ % 3;
    resource.final_path.reset();
    resource.storage_relative_path.reset();
    if (kind == 0) {
      resource.status = "pending";
      resource.received_bytes = 0;
    } else if (kind == 1) {
      resource.status = "uploading";
      resource.received_bytes = resource.size / 2;
      resource.bytes_per_second = 1'500'000.0;
    } else {
      resource.status = "failed";
      resource.error = "final file is missing";
    }
  }
  return persist;
}

void store(const fs::path& root, const state::NativeReceiverPersist& persist) {
  fs::create_directories(root);
  auto text = state::native_receiver_persist_to_json(persist);
  if (!text) die("persist failed: " + text.error());
  if (auto stored = state::store_backup_space_receiver_index(root, *text); !stored) die("store failed: " + stored.error());
}

// CPU time of the calling thread so far, in nanoseconds (the first field of its
// schedstat). The kernel brings it up to date when the thread sleeps.
double thread_cpu_ns() {
  std::ifstream in("/proc/thread-self/schedstat");
  double ns = 0;
  if (!(in >> ns)) die("cannot read /proc/thread-self/schedstat");
  return ns;
}

struct Timing {
  double wall_ms;
  double cpu_ms;
};

Timing median(std::vector<Timing> runs) {
  auto middle = [&](auto field) {
    std::vector<double> values;
    for (const Timing& t : runs) values.push_back(t.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {middle(&Timing::wall_ms), middle(&Timing::cpu_ms)};
}

double wall_ms(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median_wall_ms(const std::function<void()>& run) {
  std::vector<Timing> runs;
  for (int i = 0; i < kRepeats; ++i) runs.push_back({wall_ms(run), 0.0});
  return median(std::move(runs)).wall_ms;
}

// The window's poll: `polls` calls one second apart, after one that is not counted.
Timing poll_each_second(const DesktopSettings& settings, BackupSpaceReceiverSessions& sessions, int polls,
                        std::uint64_t expected_resources) {
  auto poll = [&] {
    auto statuses = corvanta::space_status::collect_backup_space_local_statuses(settings, sessions);
    if (!statuses) die("status failed: " + statuses.error());
    if (statuses->front().resource_count != expected_resources) {
      die(fmt::format("status counted {} resources of {}", statuses->front().resource_count, expected_resources));
    }
  };
  poll();
  // The thread's CPU is read after each sleep, so each difference is one poll's.
  std::vector<Timing> runs;
  auto next = std::chrono::steady_clock::now();
  next += std::chrono::seconds(1);
  std::this_thread::sleep_until(next);
  double cpu = thread_cpu_ns();
  for (int i = 0; i < polls; ++i) {
    const double wall = wall_ms(poll);
    next += std::chrono::seconds(1);
    std::this_thread::sleep_until(next);
    const double after = thread_cpu_ns();
    runs.push_back({wall, (after - cpu) / 1e6});
    cpu = after;
  }
  return median(std::move(runs));
}

void run_sql(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("cannot open index");
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) die(std::string("sql failed: ") + error);
  sqlite3_close(db);
}

void bare_aggregate(const fs::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("cannot open index");
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT status, count(*), sum(size), sum(received_bytes) FROM resource_state GROUP BY status",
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

void start_receiver(BackupSpaceReceiverSessions& sessions, const fs::path& root) {
  const auto port = static_cast<std::uint16_t>(18000 + ::getpid() % 20000);
  runtime::ReceiverStartRequest request{.receiver_url = fmt::format("https://127.0.0.1:{}", port),
                                        .preferred_port = port,
                                        .backup_root = root,
                                        .desktop_name = "Bench",
                                        .backup_space_name = "Big",
                                        .backup_space_id = std::string("big"),
                                        .archive_rule = "",
                                        .port_range = {1, 0},
                                        .expected_volume = std::nullopt,
                                        .create_missing_folder = false};
  auto slots = sessions.slots.lock();
  if (auto started = runtime::start_native_receiver((**slots)["big"], request); !started) {
    die("receiver failed: " + started.error());
  }
}

void stop_receiver(BackupSpaceReceiverSessions& sessions) {
  auto slots = sessions.slots.lock();
  runtime::stop_native_receiver((**slots)["big"]);
  (*slots)->erase("big");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t resources = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const int polls = argc > 2 ? std::stoi(argv[2]) : 10;
  std::string pattern = (fs::temp_directory_path() / "corvanta-local-status-bench-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) die("cannot make the scratch folder");
  const fs::path dir = pattern;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  BackupSpaceReceiverSessions sessions;

  const fs::path root = dir / "big";
  store(root, library(resources));
  const fs::path database = state::index_database_path(root);
  DesktopSettings one;
  one.backup_spaces.push_back({"big", "Big", root.native(), std::nullopt, "1", "1"});

  start_receiver(sessions, root);
  const Timing running = poll_each_second(one, sessions, polls, resources);
  stop_receiver(sessions);
  const Timing stopped = poll_each_second(one, sessions, polls, resources);
  std::printf("poll of %zu resources, receiver running: %.2f ms, %.2f ms CPU\n", resources, running.wall_ms,
              running.cpu_ms);
  std::printf("poll of %zu resources, receiver stopped: %.2f ms, %.2f ms CPU\n", resources, stopped.wall_ms,
              stopped.cpu_ms);

  // A committed write before every call, so that each call reads the index.
  auto touch = [](const fs::path& index, int i) {
    run_sql(index, fmt::format("UPDATE receiver_state SET updated_at = '2025-01-01T00:00:{:02}Z' WHERE id = 1", i));
  };
  std::vector<Timing> changed_runs;
  for (int i = 0; i < kRepeats; ++i) {
    touch(database, i);
    changed_runs.push_back({wall_ms([&] {
                              auto statuses = corvanta::space_status::collect_backup_space_local_statuses(one, sessions);
                              if (!statuses || statuses->front().resource_count != resources) {
                                die("status of a changed index failed");
                              }
                            }),
                            0.0});
  }
  const double changed_ms = median(std::move(changed_runs)).wall_ms;
  const double aggregate_ms = median_wall_ms([&] { bare_aggregate(database); });
  std::printf("local status of a changed index: %.2f ms; bare aggregate by status: %.2f ms\n", changed_ms,
              aggregate_ms);

  DesktopSettings ten;
  for (int s = 0; s < 10; ++s) {
    const fs::path space = dir / fmt::format("space-{}", s);
    store(space, library(10'000));
    write_log(space);
    ten.backup_spaces.push_back({fmt::format("s{}", s), "Space", space.native(), std::nullopt, "1", "1"});
  }
  std::vector<Timing> ten_runs;
  for (int i = 0; i < kRepeats; ++i) {
    for (const auto& space : ten.backup_spaces) touch(state::index_database_path(space.path), i);
    ten_runs.push_back(
        {wall_ms([&] { (void)corvanta::space_status::collect_backup_space_local_statuses(ten, sessions); }), 0.0});
  }
  const double ten_ms = median(std::move(ten_runs)).wall_ms;
  std::printf("ten changed spaces of 10,000 resources and an 8 MiB log each: %.2f ms per poll\n", ten_ms);
  fs::remove_all(dir);

  // The window polls once a second: a call's CPU in ms over 1000 ms is its share of a core.
  std::printf(
      "poll_cpu_share=%.4f stopped_poll_cpu_share=%.4f local_status_vs_aggregate=%.2f poll_ms=%.2f "
      "stopped_poll_ms=%.2f changed_index_poll_ms=%.2f aggregate_ms=%.2f ten_changed_spaces_poll_ms=%.2f "
      "resources=%zu\n",
      running.cpu_ms / 1000.0, stopped.cpu_ms / 1000.0, changed_ms / aggregate_ms, running.wall_ms, stopped.wall_ms,
      changed_ms, aggregate_ms, ten_ms, resources);
  return 0;
}
