// A receiver state on a temporary backup folder (LibraryFixture) with verbs for
// media discovery: files with chosen contents and times, one scan with hooks,
// the progress, the stored base state and the resource rows.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/library/media_discovery_scan.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/sqlite_connection.h"
#include "native_receiver/library/library_fixture.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::library {

// The two id rules, written out: label, relative path, size as 8 bytes little-endian.
inline std::string expected_existing_file_id(std::string_view prefix, std::string_view label,
                                             std::string_view relative_path, std::uint64_t size) {
  std::string bytes(label);
  bytes += relative_path;
  // Shifting writes the lowest byte first on any host: size 4 becomes the byte 04 followed by
  // seven zero bytes.
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((size >> (8 * i)) & 0xff);
  // The first 32 hex digits keep 128 bits of the digest.
  return std::string(prefix) + state::sha256_hex(bytes).substr(0, 32);
}
inline std::string expected_resource_id(std::string_view relative_path, std::uint64_t size) {
  return expected_existing_file_id("legacy-", "corvanta-existing-backup-resource", relative_path, size);
}
// The label differs from the resource's, so the two ids of one file differ in their digest part
// and not just in the prefix.
inline std::string expected_asset_id(std::string_view relative_path, std::uint64_t size) {
  return expected_existing_file_id("legacy-import/", "corvanta-existing-backup-asset", relative_path, size);
}

class MediaDiscoveryFixture : public LibraryFixture {
 protected:
  std::filesystem::path put(const std::string& relative, std::string_view contents) {
    const std::filesystem::path path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    testing::write_file(path, contents);
    return path;
  }

  // Sets access and modification time alike, to a whole second. A failed assertion leaves only
  // this helper; the calling test goes on.
  static void set_mtime(const std::filesystem::path& path, std::int64_t unix_seconds) {
    const std::array<timeval, 2> times{timeval{unix_seconds, 0}, timeval{unix_seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times.data()), 0);
  }

  // Runs a scan with the fixture's own stop and cancel flags, which stay false unless a test sets
  // them.
  std::expected<void, std::string> scan(const MediaDiscoveryScanHooks& hooks = {}) {
    return scan_backup_space_media(*shared_, dir_.path(), state().database_path, {stop_, cancel_}, hooks);
  }

  state::MediaDiscoveryProgress progress() { return state().media_discovery; }

  // Gives a null JSON value when the base row, or the database itself, is absent.
  nlohmann::json stored_base() {
    auto rows = sql_rows("SELECT payload FROM receiver_state WHERE id = 1");
    return rows.empty() ? nlohmann::json() : nlohmann::json::parse(rows.front());
  }

  // Returns the first column of each row as text, with SQL NULL as "NULL". A database that cannot
  // be opened gives no rows and no test failure, so an empty result can also mean that there is no
  // database yet; SQL that does not prepare does fail the test.
  std::vector<std::string> sql_rows(const std::string& sql) {
    std::vector<std::string> rows;
    auto connection = state::SqliteConnection::open(state().database_path, SQLITE_OPEN_READONLY);
    if (!connection) return rows;
    auto statement = connection->prepare(sql);
    EXPECT_TRUE(statement.has_value()) << statement.error();
    if (!statement) return rows;
    // An error from step ends the loop through the empty expected, the end of the rows through the
    // false value inside it.
    while (auto row = statement->step()) {
      if (!*row) break;
      rows.push_back(statement->column_text(0).value_or("NULL"));
    }
    return rows;
  }

  void exec_sql(const std::string& sql) {
    // Without the create flag a missing database is an error here, not a new empty file.
    auto connection = state::SqliteConnection::open(state().database_path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    auto done = connection->execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  std::string receiver_log() {
    std::error_code ec;
    if (!std::filesystem::exists(state::receiver_log_path(dir_.path()), ec)) return "";
    return testing::read_file(state::receiver_log_path(dir_.path()));
  }

  // Atomic, so another thread may set them while a scan is running.
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
};

}  // namespace corvanta::native_receiver::library
