#include "engine/db/sqlite.h"

#include <algorithm>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/check.h"

namespace engine::db {

namespace {

ValueType value_type_of(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER:
      return ValueType::Integer;
    case SQLITE_FLOAT:
      return ValueType::Real;
    case SQLITE_TEXT:
      return ValueType::Text;
    case SQLITE_BLOB:
      return ValueType::Blob;
    default:
      return ValueType::Null;
  }
}

DbError error_of(sqlite3* db, int rc) {
  // The connection's message describes its latest failure; without a connection (or when the
  // failure left none) SQLite's generic text for the code stands in.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  return DbError::sqlite(rc & 0xff, extended, message != nullptr ? message : "");
}

}  // namespace

std::string_view value_type_name(ValueType type) {
  switch (type) {
    case ValueType::Integer:
      return "INTEGER";
    case ValueType::Real:
      return "REAL";
    case ValueType::Text:
      return "TEXT";
    case ValueType::Blob:
      return "BLOB";
    case ValueType::Null:
      return "NULL";
  }
  return "NULL";
}

DbError DbError::sqlite(int code, int extended_code, std::string message) {
  DbError error;
  error.kind = DbErrorKind::Sqlite;
  error.code = code;
  error.extended_code = extended_code;
  error.message = std::move(message);
  return error;
}

DbError DbError::wrong_type(int column, std::string column_name, ValueType found) {
  DbError error;
  error.kind = DbErrorKind::WrongType;
  error.column = column;
  error.column_name = std::move(column_name);
  error.found = found;
  return error;
}

DbError DbError::no_row() {
  DbError error;
  error.kind = DbErrorKind::NoRow;
  return error;
}

DbError DbError::conversion(int column, std::string column_name, ValueType found,
                            std::string message) {
  DbError error;
  error.kind = DbErrorKind::Conversion;
  error.column = column;
  error.column_name = std::move(column_name);
  error.found = found;
  error.message = std::move(message);
  return error;
}

DbError DbError::text(std::string message) {
  DbError error;
  error.kind = DbErrorKind::Message;
  error.message = std::move(message);
  return error;
}

std::string DbError::to_text() const {
  switch (kind) {
    case DbErrorKind::Sqlite:
      return fmt::format("errore SQLite {} (codice esteso {}): {}", code, extended_code, message);
    case DbErrorKind::WrongType:
      return fmt::format("tipo di valore non valido nella colonna {} ({}): {}", column, column_name,
                         value_type_name(found));
    case DbErrorKind::NoRow:
      return "nessuna riga restituita";
    case DbErrorKind::Conversion:
      return fmt::format("conversione non riuscita nella colonna {} ({}, {}): {}", column,
                         column_name, value_type_name(found), message);
    case DbErrorKind::Message:
      return message;
  }
  return message;
}

// ---- Statement ----------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

sqlite3_stmt* Statement::release() { return std::exchange(stmt_, nullptr); }

DbError Statement::last_error(int rc) const { return error_of(db_, rc); }

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = last_error(rc);
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go away at once.
  note_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_optional_int64(int index, std::optional<std::int64_t> value) {
  return value ? bind_int64(index, *value) : bind_null(index);
}

Statement& Statement::bind_optional_text(int index, std::optional<std::string_view> value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

DbResult<bool> Statement::step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(rc));
}

DbResult<void> Statement::execute() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

void Statement::reset() {
  // sqlite3_reset repeats the last step's failure, which the step already reported.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

ValueType Statement::column_type(int column) const {
  return value_type_of(sqlite3_column_type(stmt_, column));
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

DbResult<void> Statement::check_type(int column, ValueType wanted, bool null_ok) const {
  const ValueType found = column_type(column);
  if (found == wanted || (null_ok && found == ValueType::Null)) return {};
  return std::unexpected(DbError::wrong_type(column, column_name(column), found));
}

DbResult<std::int64_t> Statement::int64(int column) const {
  if (auto ok = check_type(column, ValueType::Integer, false); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return sqlite3_column_int64(stmt_, column);
}

DbResult<std::optional<std::int64_t>> Statement::optional_int64(int column) const {
  if (auto ok = check_type(column, ValueType::Integer, true); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (column_type(column) == ValueType::Null) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{sqlite3_column_int64(stmt_, column)};
}

DbResult<std::string_view> Statement::text_view(int column) const {
  if (auto ok = check_type(column, ValueType::Text, false); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr) {
    // A TEXT value whose bytes cannot be produced means SQLite ran out of memory.
    return std::unexpected(last_error(SQLITE_NOMEM));
  }
  return std::string_view(bytes, static_cast<std::size_t>(size));
}

DbResult<std::string> Statement::text(int column) const {
  auto view = text_view(column);
  if (!view) return std::unexpected(std::move(view.error()));
  return std::string(*view);
}

DbResult<std::optional<std::string>> Statement::optional_text(int column) const {
  if (column_type(column) == ValueType::Null) return std::optional<std::string>{};
  auto value = text(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>{std::move(*value)};
}

// ---- StatementCache -----------------------------------------------------------------------

StatementCache::~StatementCache() { clear(); }

void StatementCache::clear() {
  for (auto& entry : entries_) sqlite3_finalize(entry.second);
  entries_.clear();
}

std::vector<std::pair<SqlLiteral, sqlite3_stmt*>>::iterator StatementCache::find(SqlLiteral sql) {
  // Searched from the most recently returned end: the hot statement is found first. One call
  // site gives one address, so the bytes are compared only when that differs.
  const std::string_view wanted = sql.text();
  for (auto it = entries_.end(); it != entries_.begin();) {
    --it;
    const std::string_view held = it->first.text();
    if (held.size() == wanted.size() && (held.data() == wanted.data() || held == wanted)) {
      return it;
    }
  }
  return entries_.end();
}

sqlite3_stmt* StatementCache::take(SqlLiteral sql) {
  auto it = find(sql);
  if (it == entries_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  entries_.erase(it);
  return stmt;
}

void StatementCache::give_back(SqlLiteral sql, sqlite3_stmt* stmt) {
  if (capacity_ == 0 || find(sql) != entries_.end()) {
    sqlite3_finalize(stmt);
    return;
  }
  while (entries_.size() >= capacity_) {
    sqlite3_finalize(entries_.front().second);
    entries_.erase(entries_.begin());
  }
  entries_.emplace_back(sql, stmt);
}

// ---- CachedStatement ----------------------------------------------------------------------

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : cache_(other.cache_), sql_(other.sql_), statement_(std::move(other.statement_)) {
  other.statement_.reset();
}

CachedStatement::~CachedStatement() {
  if (!statement_) return;
  statement_->reset();
  sqlite3_stmt* stmt = statement_->release();
  if (stmt != nullptr) cache_->give_back(sql_, stmt);
}

// ---- Connection ---------------------------------------------------------------------------

namespace {

// Makes the regular file at `path` readable and writable by its owner alone, creating it empty
// when asked. Best effort: what stops it (a link, a folder, a missing folder) stops SQLite's own
// open too, which reports it.
void restrict_to_owner(const std::string& path, bool create) {
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != 0600) {
    (void)::fchmod(fd, 0600);
  }
  ::close(fd);
}

// The store holds the account's whole tree. SQLite creates a database file 0644 less the umask
// and gives its "-wal" and "-shm" files the database file's mode, so the database file is made
// 0600 before SQLite first opens it; the files of an earlier run are brought to the same mode.
// Names SQLite reads itself (":memory:", URIs, the empty temporary name) are left to it.
void keep_store_to_owner(const std::filesystem::path& path, int flags) {
  const std::string& name = path.native();
  if ((flags & SQLITE_OPEN_READWRITE) == 0 || name.empty() || name == ":memory:" ||
      name.starts_with("file:")) {
    return;
  }
  restrict_to_owner(name, (flags & SQLITE_OPEN_CREATE) != 0);
  for (const char* companion : {"-wal", "-shm"}) restrict_to_owner(name + companion, false);
}

}  // namespace

DbResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  keep_store_to_owner(path, flags);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError error = error_of(db, rc);
    sqlite3_close_v2(db);  // SQLite hands out a handle even when opening failed
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  if (const int busy = sqlite3_busy_timeout(db, kBusyTimeoutMs); busy != SQLITE_OK) {
    DbError error = error_of(db, busy);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  return Connection(db, std::make_unique<StatementCache>(kStatementCacheSize));
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      group_open_(std::exchange(other.group_open_, false)),
      group_error_(std::exchange(other.group_error_, std::nullopt)),
      open_savepoints_(std::exchange(other.open_savepoints_, 0)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    group_open_ = std::exchange(other.group_open_, false);
    group_error_ = std::exchange(other.group_error_, std::nullopt);
    open_savepoints_ = std::exchange(other.open_savepoints_, 0);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) cache_->clear();
  if (db_ != nullptr) {
    // close_v2 waits for statements still held elsewhere instead of failing with SQLITE_BUSY.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

DbError Connection::error(int rc) const { return error_of(db_, rc); }

DbResult<void> Connection::execute_batch(SqlLiteral sql) {
  const std::string text(sql.text());
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(DbError::sqlite(rc & 0xff, sqlite3_extended_errcode(db_), detail));
}

DbResult<Statement> Connection::prepare_text(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error(rc));
  }
  // One statement per prepare: a second one in the text would silently never run.
  CHECK(tail == sql.data() + sql.size() ||
            std::all_of(tail, sql.data() + sql.size(),
                        [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == ';'; }),
        "one SQL statement per prepare");
  CHECK(stmt != nullptr, "an empty SQL text was prepared");
  return Statement(db_, stmt);
}

DbResult<Statement> Connection::prepare(SqlLiteral sql) { return prepare_text(sql.text()); }

DbResult<Statement> Connection::prepare_joined(std::initializer_list<SqlLiteral> parts) {
  std::string sql;
  for (const SqlLiteral& part : parts) sql += part.text();
  return prepare_text(sql);
}

DbResult<CachedStatement> Connection::prepare_cached(SqlLiteral sql) {
  if (sqlite3_stmt* stmt = cache_->take(sql)) {
    return CachedStatement(cache_.get(), sql, Statement(db_, stmt));
  }
  auto statement = prepare_text(sql.text());
  if (!statement) return std::unexpected(std::move(statement.error()));
  return CachedStatement(cache_.get(), sql, std::move(*statement));
}

DbResult<void> Connection::execute(SqlLiteral sql) {
  auto statement = prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return (*statement)->execute();
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

namespace {

// SQLite ends a transaction by itself after some failures (a full disk, an I/O error): every
// write of the group made before is gone with it.
DbError lost_group_error() {
  return DbError::text(
      "il gruppo di scritture è stato annullato da SQLite: le sue scritture sono perse");
}

}  // namespace

DbResult<void> Connection::begin_group() {
  CHECK(!group_open_, "one write group at a time");
  CHECK(!in_transaction(), "a write group begins outside any transaction");
  if (auto begun = execute("BEGIN DEFERRED"); !begun) return begun;
  group_open_ = true;
  group_error_.reset();
  open_savepoints_ = 0;
  return {};
}

DbResult<void> Connection::commit_group_transaction() {
  if (group_error_) return std::unexpected(*group_error_);
  CHECK(open_savepoints_ == 0, "a write group commits between transactions");
  if (!in_transaction()) {
    group_error_ = lost_group_error();
    return std::unexpected(*group_error_);
  }
  // A commit with nothing written writes nothing and syncs nothing.
  if (auto committed = execute("COMMIT"); !committed) {
    group_error_ = committed.error();
    if (in_transaction()) (void)execute("ROLLBACK");
    return committed;
  }
  return {};
}

DbResult<void> Connection::commit_group() {
  if (!group_open_) return {};
  if (auto committed = commit_group_transaction(); !committed) return committed;
  if (auto begun = execute("BEGIN DEFERRED"); !begun) {
    group_error_ = begun.error();
    return begun;
  }
  return {};
}

DbResult<void> Connection::end_group() {
  if (!group_open_) return {};
  auto committed = commit_group_transaction();
  if (!committed && in_transaction() && open_savepoints_ == 0) (void)execute("ROLLBACK");
  group_open_ = false;
  group_error_.reset();
  return committed;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// ---- Transaction ----------------------------------------------------------------------------

DbResult<Transaction> Transaction::begin(Connection& connection) {
  if (!connection.group_open_) {
    if (auto begun = connection.execute("BEGIN DEFERRED"); !begun) {
      return std::unexpected(std::move(begun.error()));
    }
    return Transaction(&connection, false);
  }
  if (connection.group_error_) return std::unexpected(*connection.group_error_);
  if (!connection.in_transaction()) {
    // Without the group's transaction the savepoint would begin and commit one of its own,
    // and the group's loss would go unnoticed.
    connection.group_error_ = lost_group_error();
    return std::unexpected(*connection.group_error_);
  }
  if (auto begun = connection.execute("SAVEPOINT part"); !begun) {
    return std::unexpected(std::move(begun.error()));
  }
  ++connection.open_savepoints_;
  return Transaction(&connection, true);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), savepoint_(other.savepoint_) {}

Transaction::~Transaction() { roll_back_if_open(); }

void Transaction::roll_back_if_open() {
  if (connection_ == nullptr) return;
  Connection* connection = std::exchange(connection_, nullptr);
  if (!savepoint_) {
    if (connection->in_transaction()) {
      // The caller already has the error that ended the transaction; a failed rollback adds
      // nothing it could act on, and SQLite ends the transaction either way.
      (void)connection->execute("ROLLBACK");
    }
    return;
  }
  --connection->open_savepoints_;
  if (!connection->in_transaction()) {
    // SQLite ended the group's transaction itself: the savepoint went with everything before it.
    if (!connection->group_error_) connection->group_error_ = lost_group_error();
    return;
  }
  // Back to where the savepoint began, then off the stack; the group's earlier writes stay.
  ++connection->savepoints_rolled_back_;
  (void)connection->execute("ROLLBACK TO part");
  (void)connection->execute("RELEASE part");
}

DbResult<void> Transaction::commit() {
  CHECK(connection_ != nullptr, "a transaction is committed once");
  auto committed = connection_->execute(savepoint_ ? SqlLiteral("RELEASE part") : "COMMIT");
  if (committed) {
    if (savepoint_) --connection_->open_savepoints_;
    connection_ = nullptr;
    return {};
  }
  roll_back_if_open();
  return committed;
}

}  // namespace engine::db
