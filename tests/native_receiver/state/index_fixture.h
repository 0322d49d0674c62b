// Shared verbs for tests of the index database: raw SQL on a file, reading rows
// back as text, a fixed clock, and a sample state.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native_receiver/state/sqlite_connection.h"
#include "platform/env.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::state::testing {

// A clock that reads what the test sets; everything else is the real system.
class FixedClockEnv : public platform::EnvWrapper {
 public:
  FixedClockEnv() : EnvWrapper(platform::posix_env()) {}
  std::chrono::system_clock::time_point system_now() override { return now; }
  void set_unix_seconds(long long seconds) {
    now = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  }
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'717'243'200)};  // 2024-06-01
};

// Runs SQL on a file with a plain connection (no open sequence).
inline void exec_sql(const std::filesystem::path& file, const std::string& sql) {
  auto connection =
      SqliteConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  auto done = connection->execute(sql);
  ASSERT_TRUE(done.has_value()) << done.error();
}

// Every row of a query, each column as text ("NULL" for null), joined by "|".
inline std::vector<std::string> query_rows(const std::filesystem::path& file,
                                           const std::string& sql) {
  std::vector<std::string> rows;
  auto connection = SqliteConnection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(connection.has_value()) << connection.error();
  if (!connection) return rows;
  auto statement = connection->prepare(sql);
  EXPECT_TRUE(statement.has_value()) << statement.error();
  if (!statement) return rows;
  while (auto row = statement->step()) {
    if (!*row) break;
    std::string line;
    int columns = sqlite3_column_count(statement->get());
    for (int i = 0; i < columns; ++i) {
      if (i > 0) line += '|';
      const unsigned char* text = sqlite3_column_text(statement->get(), i);
      line += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(line);
  }
  return rows;
}

inline std::string query_one(const std::filesystem::path& file, const std::string& sql) {
  auto rows = query_rows(file, sql);
  return rows.empty() ? std::string("(no row)") : rows.front();
}

// A state with three resources: a stored photo of a known upload, a video that a
// cleanup event names, and a resource whose upload is unknown.
inline nlohmann::json sample_state() {
  return nlohmann::json::parse(R"({
    "receiver_id": "receiver-1",
    "devices": {},
    "uploads": {"up-1": {"upload_id": "up-1", "device_id": "dev-A", "device_name": "Anna Phone"}},
    "cleanup_events": [{"event_id": "ev-1", "resource_ids": ["res-b", "res-none"]}],
    "resources": {
      "res-a": {"resource_id": "res-a", "upload_id": "up-1", "filename": " IMG_0001.HEIC",
                "media_type": "image/heic", "resource_type": "photo", "status": "verified",
                "received_bytes": 10, "size": 10, "updated_at": "2024-05-01T10:00:00Z",
                "captured_at": "2024-04-30T09:00:00Z", "final_path": "/b/2024/04/IMG_0001.HEIC",
                "storage_relative_path": "2024/04/IMG_0001.HEIC", "sha256": "ABC"},
      "res-b": {"resource_id": "res-b", "upload_id": "up-1", "filename": "clip.MOV",
                "media_type": "video/quicktime", "resource_type": "video", "status": "verified",
                "received_bytes": 7, "size": 7, "updated_at": "2024-05-02T10:00:00Z",
                "captured_at": "", "final_path": "/b/clip.MOV", "sha256": "   "},
      "res-c": {"resource_id": "res-c", "upload_id": "up-9", "filename": "notes.bin",
                "media_type": "application/octet-stream", "resource_type": "file",
                "status": "uploading", "received_bytes": 3, "size": 9,
                "updated_at": "2024-05-03T10:00:00Z", "final_path": null}
    }
  })");
}

}  // namespace corvanta::native_receiver::state::testing
