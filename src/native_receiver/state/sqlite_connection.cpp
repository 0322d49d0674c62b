/*
 * Turns SQLite's result codes into std::expected values that carry SQLite's message, while
 * unique_ptr members own the handles. An opened connection prepares statements; a statement is
 * bound, stepped, and read by column while step reports a row, then reset before it is bound for
 * another run. run_write_transaction puts a caller's body between BEGIN IMMEDIATE and COMMIT and
 * leaves undoing to TransactionRollback, whose destructor asks the connection whether a
 * transaction is still open.
 */
#include "native_receiver/state/sqlite_connection.h"

#include <fmt/format.h>

namespace corvanta::native_receiver::state {

std::expected<SqliteConnection, std::string> SqliteConnection::open(
    const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Wrapped before rc is looked at: a failed open usually still yields a handle, which holds the
  // error text and has to be closed.
  SqliteConnection connection(raw);
  if (rc != SQLITE_OK) {
    // Without a handle there is no connection to ask, so the text comes from the code alone.
    if (raw == nullptr) return std::unexpected(std::string(sqlite3_errstr(rc)));
    return std::unexpected(connection.last_error());
  }
  // Failures now return detailed codes such as SQLITE_BUSY_SNAPSHOT; the comparisons with
  // SQLITE_OK, SQLITE_ROW and SQLITE_DONE work as before.
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

std::expected<void, std::string> SqliteConnection::execute(std::string_view sql) {
  // sqlite3_exec reads up to a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message is SQLite's allocation, so it is copied before being freed; freeing null does
  // nothing.
  std::string error = message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc));
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::expected<SqliteStatement, std::string> SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement is compiled,
  // and the null tail argument drops the position of anything after it.
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  SqliteStatement statement(raw);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  // SQLite answers SQLITE_OK with a null statement for text of only blanks or comments.
  if (raw == nullptr) return std::unexpected(std::string("statement text is empty"));
  return statement;
}

bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

std::string SqliteConnection::last_error() const { return sqlite3_errmsg(db_.get()); }

std::expected<void, std::string> SqliteStatement::bind_text(int index, std::string_view value) {
  // A default-constructed view has no data pointer, which SQLite would bind as NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
  // statement is stepped.
  int rc = sqlite3_bind_text64(statement_.get(), index, data, value.size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::string> SqliteStatement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<bool, std::string> SqliteStatement::step() {
  int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error());
}

std::expected<void, std::string> SqliteStatement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

void SqliteStatement::reset() {
  sqlite3_reset(statement_.get());
  // sqlite3_reset keeps the old bindings. Clearing them makes a parameter that is not bound again
  // NULL instead of the previous run's value.
  sqlite3_clear_bindings(statement_.get());
}

int SqliteStatement::column_type(int column) const {
  return sqlite3_column_type(statement_.get(), column);
}

std::int64_t SqliteStatement::column_int64(int column) const {
  // SQLite converts here without an error: NULL reads as 0, so a caller that must tell them apart
  // checks column_type first.
  return sqlite3_column_int64(statement_.get(), column);
}

std::expected<std::string, std::string> SqliteStatement::column_text(int column) const {
  int type = column_type(column);
  if (type != SQLITE_TEXT) {
    const char* name = sqlite3_column_name(statement_.get(), column);
    return std::unexpected(fmt::format("column {} is stored as {}, not as text",
                                       name != nullptr ? name : "?",
                                       type == SQLITE_BLOB      ? "a blob"
                                       : type == SQLITE_NULL    ? "null"
                                       : type == SQLITE_INTEGER ? "an integer"
                                                                : "a real number"));
  }
  // The text is fetched before its length, so the length counts the UTF-8 bytes just returned.
  // Using it keeps zero bytes inside the value.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  int length = sqlite3_column_bytes(statement_.get(), column);
  return std::string(bytes != nullptr ? bytes : "", static_cast<std::size_t>(length));
}

std::string SqliteStatement::last_error() const {
  return sqlite3_errmsg(sqlite3_db_handle(statement_.get()));
}

TransactionRollback::~TransactionRollback() {
  // After a successful COMMIT, or an error on which SQLite rolled back by itself, no transaction
  // is open and nothing runs.
  if (connection_.in_transaction()) (void)connection_.execute("ROLLBACK");
}

std::expected<void, std::string> run_write_transaction(
    SqliteConnection& connection, const WriteTransactionTexts& texts,
    const std::function<std::expected<void, std::string>()>& body) {
  // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
  // through the body.
  if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(std::string(texts.begin_failed) + begun.error());
  }
  // Created only after BEGIN succeeded; otherwise a BEGIN refused inside an already open
  // transaction would roll that one back.
  TransactionRollback rollback(connection);
  if (auto written = body(); !written) return written;
  if (auto committed = connection.execute("COMMIT"); !committed) {
    return std::unexpected(std::string(texts.commit_failed) + committed.error());
  }
  return {};
}

}  // namespace corvanta::native_receiver::state
