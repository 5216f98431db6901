// A thin RAII layer over SQLite's C interface for the engine's state store: a connection that
// closes itself, prepared statements with checked column reads, a small cache of prepared
// statements, and a transaction guard. Every value reaches SQL through a bound parameter; the
// only SQL text ever put together at run time is the store's own fixed column additions.
//
// Errors are values (`DbError`): an SQLite failure with its codes and message, a column holding
// a value of another storage type than the read expects, a missing row, a column whose text did
// not convert into the record it holds, or a plain message.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace engine::db {

// SQLite's five storage classes, as `sqlite3_column_type` reports them.
enum class ValueType : std::uint8_t { Integer, Real, Text, Blob, Null };

std::string_view value_type_name(ValueType type);

enum class DbErrorKind : std::uint8_t {
  Sqlite,      // code, extended_code, message
  WrongType,   // column, column_name, found (the storage type the column held)
  NoRow,       // a query that must give a row gave none
  Conversion,  // column, column_name, found, message (why the stored text is not the record)
  Message,     // message
};

struct DbError {
  DbErrorKind kind = DbErrorKind::Message;
  int code = 0;           // primary result code (SQLITE_BUSY, SQLITE_CORRUPT, ...)
  int extended_code = 0;  // extended result code (SQLITE_IOERR_FSYNC, ...)
  int column = -1;        // 0-based column of the failed read
  std::string column_name;
  ValueType found = ValueType::Null;
  std::string message;

  static DbError sqlite(int code, int extended_code, std::string message);
  static DbError wrong_type(int column, std::string column_name, ValueType found);
  static DbError no_row();
  static DbError conversion(int column, std::string column_name, ValueType found,
                            std::string message);
  static DbError text(std::string message);

  // One line for the log, in the store's language.
  std::string to_text() const;

  friend bool operator==(const DbError&, const DbError&) = default;
};

template <typename T>
using DbResult = std::expected<T, DbError>;

// SQL text that is fixed in the program. Its constructor only accepts a constant expression, so
// a text that came from outside (a name, a path, a server answer) cannot become SQL through it.
// For the same reason the text lives as long as the program: a pointer that a constant
// expression gives can only name an object of static storage, so the view never dangles.
class SqlLiteral {
 public:
  consteval SqlLiteral(const char* text) : text_(text) {}  // NOLINT: implicit on purpose
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Connection;
class StatementCache;

// One prepared statement. Bind with 1-based parameter numbers (?1, ?2, ...), then step; read
// columns with 0-based indexes after a step that gave a row. A failed bind is remembered and
// returned by the next step, so a run of binds needs no check of its own.
// Owned by the thread that owns its connection.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind_int64(int index, std::int64_t value);
  Statement& bind_text(int index, std::string_view value);
  Statement& bind_null(int index);
  Statement& bind_optional_int64(int index, std::optional<std::int64_t> value);
  Statement& bind_optional_text(int index, std::optional<std::string_view> value);

  // True when a row is ready to be read, false when the statement has finished.
  DbResult<bool> step();
  // Steps to the end, ignoring any rows.
  DbResult<void> execute();
  // Makes the statement ready to run again; bindings are cleared too.
  void reset();

  ValueType column_type(int column) const;
  std::string column_name(int column) const;

  // Checked reads: a value of another storage type fails with DbErrorKind::WrongType; NULL is
  // accepted only by the optional forms.
  DbResult<std::int64_t> int64(int column) const;
  DbResult<std::optional<std::int64_t>> optional_int64(int column) const;
  // The view stays valid until the next step, reset or destruction.
  DbResult<std::string_view> text_view(int column) const;
  DbResult<std::string> text(int column) const;
  DbResult<std::optional<std::string>> optional_text(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  friend class StatementCache;
  friend class CachedStatement;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3_stmt* release();
  DbError last_error(int rc) const;
  void note_bind(int rc);
  DbResult<void> check_type(int column, ValueType wanted, bool null_ok) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<DbError> bind_error_;
};

// A statement borrowed from the connection's cache; it goes back, reset and unbound, when this
// handle ends, so neither a binding nor an unfinished read reaches its next user, and a step
// that failed leaves nothing behind but the error it returned. Use it like a pointer to the
// statement.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return *statement_; }
  Statement* operator->() { return &*statement_; }

 private:
  friend class Connection;
  CachedStatement(StatementCache* cache, SqlLiteral sql, Statement statement)
      : cache_(cache), sql_(sql), statement_(std::move(statement)) {}

  StatementCache* cache_;
  SqlLiteral sql_;
  std::optional<Statement> statement_;
};

// The statements held ready for reuse, least recently returned first; over capacity the oldest
// is finalized. A statement borrowed twice at once (a walk whose rows run the same statement)
// is prepared a second time, and only one of the two is kept when both are back. Keys are the
// fixed texts themselves, which outlive the cache. Kept behind a pointer so its address
// survives moves of the connection.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // The statement prepared from `sql`, now the caller's, or null when none is held.
  sqlite3_stmt* take(SqlLiteral sql);
  void give_back(SqlLiteral sql, sqlite3_stmt* stmt);
  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }
  void clear();

 private:
  std::vector<std::pair<SqlLiteral, sqlite3_stmt*>>::iterator find(SqlLiteral sql);

  std::size_t capacity_;
  std::vector<std::pair<SqlLiteral, sqlite3_stmt*>> entries_;
};

// An open database connection. Closing happens when the object ends; statements still alive
// then keep SQLite's connection object until they are finalized.
// Owned by one thread at a time (opened without SQLite's own mutex).
class Connection {
 public:
  // The state store's flags: read-write, created when missing, URI names, no connection mutex.
  static constexpr int kStoreFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  static constexpr int kBusyTimeoutMs = 5000;
  // Room for every fixed statement of the store's writers and loads together, with the
  // transaction's own, so that a run of writers never evicts a statement it is about to use.
  static constexpr std::size_t kStatementCacheSize = 64;

  // Opens `path` with `flags` and the busy time-out of every store connection.
  // A file opened for writing is kept to its owner (0600, the "-wal" and "-shm" files too),
  // whatever the umask.
  static DbResult<Connection> open(const std::filesystem::path& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs several fixed statements in one go (schema batches, pragmas). Takes no values.
  DbResult<void> execute_batch(SqlLiteral sql);
  // Prepares a fixed statement afresh, owned by the caller. The store runs its statements
  // through `prepare_cached`; this is for one that a caller keeps for itself.
  DbResult<Statement> prepare(SqlLiteral sql);
  // Prepares the statement made by joining fixed parts (the store's column additions).
  DbResult<Statement> prepare_joined(std::initializer_list<SqlLiteral> parts);
  // Borrows the statement from the cache, preparing it when it is not there.
  DbResult<CachedStatement> prepare_cached(SqlLiteral sql);
  // Runs one fixed statement that takes no values (BEGIN, COMMIT, a whole-table DELETE) to its
  // end, through the cache.
  DbResult<void> execute(SqlLiteral sql);

  // True while a transaction is open (SQLite may end one by itself after some failures).
  bool in_transaction() const;

  // Write groups. While a group is open, every write of the connection lands in one open
  // transaction instead of committing (and syncing) on its own, and each `Transaction` begun
  // meanwhile is a savepoint inside it, still kept whole. The owner decides when the group
  // becomes durable: `commit_group` commits what was written so far and goes on grouping,
  // `end_group` commits and closes. Whatever must be on disk before a later effect (a row that
  // tells the next run what that effect did) is committed by `commit_group` before the effect.
  //
  // A group that failed stays failed until it is closed: its first error (a failed COMMIT, or
  // the transaction ended by SQLite itself after an I/O error, which lost its writes) is given
  // again by every later `commit_group` and by `end_group`, so that no guarded effect follows a
  // write that never reached the disk. Outside a group both commits do nothing.
  [[nodiscard]] DbResult<void> begin_group();
  [[nodiscard]] DbResult<void> commit_group();
  [[nodiscard]] DbResult<void> end_group();
  bool group_open() const { return group_open_; }
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // The savepoints rolled back to so far (SQLite's rollback hook sees only whole transactions).
  std::uint64_t savepoints_rolled_back() const { return savepoints_rolled_back_; }
  const StatementCache& statement_cache() const { return *cache_; }

  sqlite3* handle() const { return db_; }

 private:
  friend class Transaction;
  Connection(sqlite3* db, std::unique_ptr<StatementCache> cache)
      : db_(db), cache_(std::move(cache)) {}
  DbError error(int rc) const;
  DbResult<Statement> prepare_text(std::string_view sql);
  void close();
  // COMMIT of the group's transaction; the group's first failure when it has one.
  DbResult<void> commit_group_transaction();

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  bool group_open_ = false;
  // The group's first failure; the group gives it until it is closed.
  std::optional<DbError> group_error_;
  // Transactions open inside the group as savepoints: the group commits only between them.
  int open_savepoints_ = 0;
  std::uint64_t savepoints_rolled_back_ = 0;
};

// A transaction begun with "BEGIN DEFERRED", or, while the connection has a write group open, a
// savepoint inside the group's transaction: released on `commit` (its writes become the group's,
// durable with the group's next commit), rolled back to when it ends without, so that it still
// commits whole or leaves nothing behind. Unless `commit` succeeded, the guard rolls back when
// it ends, and only while a transaction is still open: SQLite rolls some failures back by
// itself, and a second ROLLBACK would then only add an error of its own. The error a caller
// sees is always the first one; a failed rollback never replaces it.
// Owned by the thread that owns its connection.
class Transaction {
 public:
  [[nodiscard]] static DbResult<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits (releases the savepoint); on failure the transaction is rolled back (when still
  // open) and the error of COMMIT (RELEASE) returned.
  DbResult<void> commit();

 private:
  Transaction(Connection* connection, bool savepoint)
      : connection_(connection), savepoint_(savepoint) {}
  void roll_back_if_open();

  Connection* connection_;
  bool savepoint_ = false;
};

}  // namespace engine::db
