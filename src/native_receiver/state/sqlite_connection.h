// A thin owner of SQLite handles: one connection, its prepared statements with
// bound parameters, and the write-transaction shape every index writer uses.
// Errors are SQLite's own texts; callers put their step's text in front.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

class SqliteStatement;

// One open connection, used on one thread; closing happens when it is dropped.
class SqliteConnection {
 public:
  // sqlite3_open_v2 with the given flags. The error is SQLite's text for the failure.
  [[nodiscard]] static std::expected<SqliteConnection, std::string> open(
      const std::filesystem::path& path, int flags);

  SqliteConnection(SqliteConnection&&) noexcept = default;
  SqliteConnection& operator=(SqliteConnection&&) noexcept = default;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* get() const { return db_.get(); }

  // Runs a fixed batch of statements (no parameters, no rows wanted).
  [[nodiscard]] std::expected<void, std::string> execute(std::string_view sql);

  [[nodiscard]] std::expected<SqliteStatement, std::string> prepare(std::string_view sql);

  // True while a transaction is open on this connection.
  bool in_transaction() const;

  std::string last_error() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit SqliteConnection(sqlite3* db) : db_(db) {}

  std::unique_ptr<sqlite3, Closer> db_;
};

// One prepared statement of a connection; must not outlive it.
class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&&) noexcept = default;
  SqliteStatement& operator=(SqliteStatement&&) noexcept = default;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  sqlite3_stmt* get() const { return statement_.get(); }

  // Parameters are numbered from 1, as ?1, ?2, ... in the statement text.
  [[nodiscard]] std::expected<void, std::string> bind_text(int index, std::string_view value);
  [[nodiscard]] std::expected<void, std::string> bind_int64(int index, std::int64_t value);

  // true: a row is ready to be read; false: the statement has finished.
  [[nodiscard]] std::expected<bool, std::string> step();

  // Steps a statement that returns no rows to its end.
  [[nodiscard]] std::expected<void, std::string> run();

  // Makes the statement ready to run again with new bindings.
  void reset();

  int column_type(int column) const;
  std::int64_t column_int64(int column) const;
  // The column's bytes; an error when the column is not stored as text.
  [[nodiscard]] std::expected<std::string, std::string> column_text(int column) const;

 private:
  friend class SqliteConnection;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}
  std::string last_error() const;

  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// Rolls back the connection's open transaction when dropped, if one is still
// open; a failing ROLLBACK is ignored. Readers use it so they never commit.
class TransactionRollback {
 public:
  explicit TransactionRollback(SqliteConnection& connection) : connection_(connection) {}
  ~TransactionRollback();
  TransactionRollback(const TransactionRollback&) = delete;
  TransactionRollback& operator=(const TransactionRollback&) = delete;

 private:
  SqliteConnection& connection_;
};

// The texts a write transaction puts in front of SQLite's error when BEGIN
// IMMEDIATE or COMMIT fails.
struct WriteTransactionTexts {
  std::string_view begin_failed;
  std::string_view commit_failed;
};

// "BEGIN IMMEDIATE", `body`, "COMMIT". When anything after BEGIN fails, COMMIT
// included, ROLLBACK runs if the transaction is still open (its own failure is
// ignored) and the first error is the result.
[[nodiscard]] std::expected<void, std::string> run_write_transaction(
    SqliteConnection& connection, const WriteTransactionTexts& texts,
    const std::function<std::expected<void, std::string>()>& body);

}  // namespace corvanta::native_receiver::state
