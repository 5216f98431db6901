/*
 * Puts a layer between SQLite and its default VFS that counts writes and syncs by kind of file and
 * makes a chosen one fail, end the process or cut off those that follow. SQLite calls the static
 * callbacks, which ask the shared state whether to fail and otherwise forward to the real VFS; the
 * public methods arm and read that same state under its mutex. The fault object must be built
 * before the connections it is to affect and must outlive them, as their callbacks use the state.
 * The rest are test helpers: triggers that abort a statement, connections and scratch folders, and
 * a text dump that makes two databases comparable.
 */
#include "testing/fs/sqlite_fault.h"

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/check.h"

namespace test_support {

namespace {

// Columns of the count table. kAny holds the total over all files, and the last enumerator is the
// number of columns.
enum FileIndex : std::size_t { kAny = 0, kMainDb, kWal, kJournal, kOther, kFileIndexes };

// Has no answer of kOther: files of that kind can be counted or failed only through Any. The final
// return covers a value outside the enumerators.
std::size_t index_of(SqliteFaultVfs::Files files) {
  switch (files) {
    case SqliteFaultVfs::Files::Any:
      return kAny;
    case SqliteFaultVfs::Files::MainDb:
      return kMainDb;
    case SqliteFaultVfs::Files::Wal:
      return kWal;
    case SqliteFaultVfs::Files::Journal:
      return kJournal;
  }
  return kAny;
}

// Everything the wrapping layer knows; one instance while a SqliteFaultVfs lives.
struct State {
  std::mutex mutex;  // guards everything below
  // The VFS that was the default before ours; all forwarded calls go to it.
  sqlite3_vfs* real = nullptr;
  sqlite3_vfs vfs{};
  // Indexed by operation, then by file kind. There are two rows, so the values of Op must be 0 and
  // 1.
  std::array<std::array<std::uint64_t, kFileIndexes>, 2> counts{};
  bool armed = false;
  SqliteFaultVfs::Op op = SqliteFaultVfs::Op::Write;
  std::size_t files = kAny;
  // Matching operations still to come, the failing one included: armed with 3, it goes 2, 1, 0 and
  // the third one fails.
  std::uint64_t remaining = 0;
  int code = SQLITE_OK;
  bool crash = false;
  bool sticky = false;
  // Set when the countdown ends. From then on only `sticky` decides whether later matches fail
  // too.
  bool fired = false;
  // die_at: the fault ends every later write and sync; `on_death` runs when it strikes.
  bool dies = false;
  // Outlasts the fault that set it: arming another one does not clear it, disarm() does.
  bool dead = false;
  std::function<void()> on_death;

  using Op = SqliteFaultVfs::Op;

  // The extended codes SQLite has for a failed write and a failed sync, so the caller sees an
  // ordinary I/O error.
  static int dead_code(Op seen) {
    return seen == Op::Write ? SQLITE_IOERR_WRITE : SQLITE_IOERR_FSYNC;
  }

  // Counts one operation and says whether it must fail (and with what).
  int check(Op seen, std::size_t kind) {
    // Filled under the lock, run after it.
    std::function<void()> hook;
    int result = SQLITE_OK;
    {
      std::lock_guard lock(mutex);
      auto& row = counts[static_cast<std::size_t>(seen)];
      // Counted before any decision, so failed operations are included. `kind` comes from open and
      // is never kAny; otherwise the total would grow twice.
      ++row[kAny];
      ++row[kind];
      // Comes before the filter below: once dead, writes and syncs fail on all files, not just on
      // the kind the fault was armed for.
      if (dead) return dead_code(seen);
      // An operation that does not match leaves the countdown untouched.
      if (!armed || seen != op || (files != kAny && files != kind)) return SQLITE_OK;
      if (!fired) {
        // Reached only until the fault strikes. Counting on after zero would wrap the unsigned
        // value round.
        if (--remaining != 0) return SQLITE_OK;
        fired = true;
      } else if (!sticky) {
        // A one-shot fault has already struck, so later matches pass.
        return SQLITE_OK;
      }
      // Ends the process without destructors, exit handlers or flushing. The operation has not
      // been forwarded yet, so the nth write does not reach the file.
      if (crash) _exit(kInjectedCrashExit);
      result = code;
      if (dies) {
        // Set under the same lock as the decision, so no write or sync from another thread slips
        // through between the two.
        dead = true;
        hook = std::move(on_death);
        // A moved-from function has an unspecified state; clearing it makes sure the hook runs
        // once.
        on_death = nullptr;
      }
    }
    // Outside the lock: the hook may arm faults elsewhere and read the counts.
    if (hook) hook();
    return result;
  }
};

// Global because SQLite's callbacks are plain functions without an object. Null while no
// SqliteFaultVfs exists.
State* g_state = nullptr;

// The file object SQLite allocates for us: our header, then the real layer's file.
struct FaultFile {
  // Must stay the first member: SQLite handles the object as a sqlite3_file, and the casts here
  // rely on both having the same address.
  sqlite3_file base;
  std::size_t kind;
  // Points into the same block of memory, just behind the header, so it needs no freeing of its
  // own.
  sqlite3_file* real;
};

// Rounded up to a multiple of 16, so the real layer's object behind it keeps its alignment. With
// 8-byte members the struct takes 24 bytes, and (24 + 15) / 16 * 16 gives 32.
constexpr std::size_t kHeaderSize = (sizeof(FaultFile) + 15) / 16 * 16;

// Valid for files set up by FaultHooks::open, which fills in the pointer.
sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }
const sqlite3_io_methods* real_methods(sqlite3_file* file) { return real_of(file)->pMethods; }

// The wrapping layer's callbacks: every one forwards to the real layer, writes and syncs after
// the armed fault had its say.
struct FaultHooks {
  static int close(sqlite3_file* file) { return real_methods(file)->xClose(real_of(file)); }
  static int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return real_methods(file)->xRead(real_of(file), buffer, amount, offset);
  }
  // An injected failure returns before the real write, so none of the bytes reach the file; there
  // are no partial writes.
  static int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    const int injected =
        g_state->check(SqliteFaultVfs::Op::Write, reinterpret_cast<FaultFile*>(file)->kind);
    if (injected != SQLITE_OK) return injected;
    return real_methods(file)->xWrite(real_of(file), buffer, amount, offset);
  }
  // Neither counted nor failed, even after a die_at fault has struck; the same holds for deleting
  // a file.
  static int truncate(sqlite3_file* file, sqlite3_int64 size) {
    return real_methods(file)->xTruncate(real_of(file), size);
  }
  // When a failure is injected the real sync is skipped, and what was written before stays as the
  // real layer left it.
  static int sync(sqlite3_file* file, int flags) {
    const int injected =
        g_state->check(SqliteFaultVfs::Op::Sync, reinterpret_cast<FaultFile*>(file)->kind);
    if (injected != SQLITE_OK) return injected;
    return real_methods(file)->xSync(real_of(file), flags);
  }
  static int file_size(sqlite3_file* file, sqlite3_int64* size) {
    return real_methods(file)->xFileSize(real_of(file), size);
  }
  static int lock(sqlite3_file* file, int level) {
    return real_methods(file)->xLock(real_of(file), level);
  }
  static int unlock(sqlite3_file* file, int level) {
    return real_methods(file)->xUnlock(real_of(file), level);
  }
  static int check_reserved_lock(sqlite3_file* file, int* out) {
    return real_methods(file)->xCheckReservedLock(real_of(file), out);
  }
  static int file_control(sqlite3_file* file, int op, void* arg) {
    return real_methods(file)->xFileControl(real_of(file), op, arg);
  }
  static int sector_size(sqlite3_file* file) {
    return real_methods(file)->xSectorSize(real_of(file));
  }
  static int device_characteristics(sqlite3_file* file) {
    return real_methods(file)->xDeviceCharacteristics(real_of(file));
  }
  // The shared memory of WAL mode is changed through this mapping, not through write, so those
  // changes do not appear in the counts.
  static int shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return real_methods(file)->xShmMap(real_of(file), region, size, extend, out);
  }
  static int shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    return real_methods(file)->xShmLock(real_of(file), offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* file) { real_methods(file)->xShmBarrier(real_of(file)); }
  static int shm_unmap(sqlite3_file* file, int delete_flag) {
    return real_methods(file)->xShmUnmap(real_of(file), delete_flag);
  }
  static int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return real_methods(file)->xFetch(real_of(file), offset, amount, out);
  }
  static int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return real_methods(file)->xUnfetch(real_of(file), offset, page);
  }

  // All slots are filled whatever the version, as the version number tells SQLite how far it may
  // go: 1 stops before the shared-memory calls, 2 includes them, 3 adds fetch and unfetch.
  static constexpr sqlite3_io_methods methods(int version) {
    return sqlite3_io_methods{version,
                              close,
                              read,
                              write,
                              truncate,
                              sync,
                              file_size,
                              lock,
                              unlock,
                              check_reserved_lock,
                              file_control,
                              sector_size,
                              device_characteristics,
                              shm_map,
                              shm_lock,
                              shm_barrier,
                              shm_unmap,
                              fetch,
                              unfetch};
  }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
    // One table per version the real file can have: SQLite only calls what the version offers.
    static const std::array<sqlite3_io_methods, 3> kMethods = {methods(1), methods(2), methods(3)};
    auto* fault = reinterpret_cast<FaultFile*>(file);
    // SQLite allocated szOsFile bytes for this file: our header and, right after it, room for the
    // real layer's object.
    fault->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeaderSize);
    // Temporary files and other journals fall under kOther. The kind is fixed here for as long as
    // the file is open.
    fault->kind = (flags & SQLITE_OPEN_MAIN_DB)        ? kMainDb
                  : (flags & SQLITE_OPEN_WAL)          ? kWal
                  : (flags & SQLITE_OPEN_MAIN_JOURNAL) ? kJournal
                                                       : kOther;
    sqlite3_vfs* real = g_state->real;
    // The name is passed on as the same pointer, not as a copy, because SQLite keeps URI
    // parameters in the memory behind it.
    const int rc = real->xOpen(real, name, fault->real, flags, out_flags);
    const sqlite3_io_methods* inner = fault->real->pMethods;
    // Null methods tell SQLite that there is nothing to close, so this has to be mirrored. If the
    // real layer set methods although opening failed, SQLite calls our close, which forwards it.
    if (inner == nullptr) {
      fault->base.pMethods = nullptr;
    } else {
      // Clamped to the three tables: version 0 becomes 1 and 5 becomes 3, giving indexes 0 and 2.
      // Offering more than the real file has would lead SQLite to call methods it lacks.
      const int version = inner->iVersion < 1 ? 1 : (inner->iVersion > 3 ? 3 : inner->iVersion);
      fault->base.pMethods = &kMethods[static_cast<std::size_t>(version - 1)];
    }
    return rc;
  }
  // Forwarded calls must receive the real VFS as their first argument, not ours, since it may look
  // up its own data there.
  static sqlite3_vfs* real() { return g_state->real; }
  static int remove(sqlite3_vfs*, const char* name, int sync_dir) {
    return real()->xDelete(real(), name, sync_dir);
  }
  static int access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return real()->xAccess(real(), name, flags, out);
  }
  static int full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return real()->xFullPathname(real(), name, size, out);
  }
  static void* dl_open(sqlite3_vfs*, const char* name) { return real()->xDlOpen(real(), name); }
  static void dl_error(sqlite3_vfs*, int size, char* out) { real()->xDlError(real(), size, out); }
  static void (*dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return real()->xDlSym(real(), handle, symbol);
  }
  static void dl_close(sqlite3_vfs*, void* handle) { real()->xDlClose(real(), handle); }
  static int randomness(sqlite3_vfs*, int size, char* out) {
    return real()->xRandomness(real(), size, out);
  }
  static int sleep(sqlite3_vfs*, int microseconds) { return real()->xSleep(real(), microseconds); }
  static int current_time(sqlite3_vfs*, double* out) { return real()->xCurrentTime(real(), out); }
  static int last_error(sqlite3_vfs*, int size, char* out) {
    // This callback may be missing in a VFS; 0 then stands for no error information.
    return real()->xGetLastError != nullptr ? real()->xGetLastError(real(), size, out) : 0;
  }
  static int current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    // Present from VFS version 2 on, which is why the constructor insists on that version.
    return real()->xCurrentTimeInt64(real(), out);
  }
};

}  // namespace

SqliteFaultVfs::SqliteFaultVfs() {
  CHECK(g_state == nullptr, "one SqliteFaultVfs at a time");
  auto* state = new State;
  // Must come before the registration below. Looked up afterwards, the default would be this layer
  // itself, and each call would forward to itself without end.
  state->real = sqlite3_vfs_find(nullptr);
  CHECK(state->real != nullptr && state->real->iVersion >= 2, "a default SQLite VFS");
  sqlite3_vfs& vfs = state->vfs;
  vfs.iVersion = 2;
  // Tells SQLite how much memory to allocate per file; the real object's part has to be included.
  vfs.szOsFile = static_cast<int>(kHeaderSize) + state->real->szOsFile;
  vfs.mxPathname = state->real->mxPathname;
  vfs.zName = kName;
  vfs.pAppData = state;
  vfs.xOpen = FaultHooks::open;
  vfs.xDelete = FaultHooks::remove;
  vfs.xAccess = FaultHooks::access;
  vfs.xFullPathname = FaultHooks::full_pathname;
  vfs.xDlOpen = FaultHooks::dl_open;
  vfs.xDlError = FaultHooks::dl_error;
  vfs.xDlSym = FaultHooks::dl_sym;
  vfs.xDlClose = FaultHooks::dl_close;
  vfs.xRandomness = FaultHooks::randomness;
  vfs.xSleep = FaultHooks::sleep;
  vfs.xCurrentTime = FaultHooks::current_time;
  vfs.xGetLastError = FaultHooks::last_error;
  vfs.xCurrentTimeInt64 = FaultHooks::current_time_int64;
  // Set before registering, because the callbacks may be used from that moment on and they read
  // it.
  g_state = state;
  // The 1 makes it the default, so connections that name no VFS pass through it.
  CHECK(sqlite3_vfs_register(&state->vfs, 1) == SQLITE_OK, "registering the fault VFS");
}

// Connections must be closed by now: their files would still call into the state deleted here. It
// goes last, since both registration calls need it.
SqliteFaultVfs::~SqliteFaultVfs() {
  sqlite3_vfs_unregister(&g_state->vfs);
  // Unregistering the default lets SQLite pick any other; put the real one back explicitly.
  sqlite3_vfs_register(g_state->real, 1);
  delete g_state;
  g_state = nullptr;
}

// Replaces whatever fault was armed and starts the countdown now: `nth` counts matching operations
// after this call, not those already in the totals. Zero is refused because the countdown would
// wrap and the fault would not strike.
void SqliteFaultVfs::fail_at(Op op, std::uint64_t nth, int code, Files files, bool sticky) {
  CHECK(nth >= 1, "operations are counted from 1");
  std::lock_guard lock(g_state->mutex);
  g_state->armed = true;
  g_state->op = op;
  g_state->files = index_of(files);
  g_state->remaining = nth;
  g_state->code = code;
  g_state->crash = false;
  g_state->sticky = sticky;
  g_state->fired = false;
  g_state->dies = false;
  g_state->on_death = nullptr;
}

void SqliteFaultVfs::crash_at(Op op, std::uint64_t nth, Files files) {
  // The code given here is not returned, as the process ends first. fail_at has to come before the
  // lock, because it takes the same non-recursive mutex, and before the flag, because it clears
  // it.
  fail_at(op, nth, SQLITE_IOERR, files);
  std::lock_guard lock(g_state->mutex);
  g_state->crash = true;
}

// Arms a normal fault whose code fits the operation, then adds the hook, which fail_at would
// otherwise erase. The first failure comes from the fault itself, later ones from the dead state.
void SqliteFaultVfs::die_at(Op op, std::uint64_t nth, Files files, std::function<void()> on_death) {
  fail_at(op, nth, State::dead_code(op), files);
  std::lock_guard lock(g_state->mutex);
  g_state->dies = true;
  g_state->on_death = std::move(on_death);
}

bool SqliteFaultVfs::dead() const {
  std::lock_guard lock(g_state->mutex);
  return g_state->dead;
}

// Lets writes and syncs through again and drops a hook that has not run. The counts stay; the
// countdown is set anew by the next fail_at.
void SqliteFaultVfs::disarm() {
  std::lock_guard lock(g_state->mutex);
  g_state->armed = false;
  g_state->dead = false;
  g_state->on_death = nullptr;
}

// Failed operations are included. With Files::Any this is the total, kOther files among them.
std::uint64_t SqliteFaultVfs::count(Op op, Files files) const {
  std::lock_guard lock(g_state->mutex);
  return g_state->counts[static_cast<std::size_t>(op)][index_of(files)];
}

void SqliteFaultVfs::reset_counts() {
  std::lock_guard lock(g_state->mutex);
  g_state->counts = {};
}

namespace {

// Runs a statement that returns no rows of interest and turns a failure into the engine's error
// type.
engine::db::DbResult<void> exec(engine::db::Connection& connection, const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(connection.handle(), sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // Copied before the next line frees SQLite's buffer. Without a message the general text for the
  // code is used; freeing null does nothing.
  std::string text = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, gives 10, SQLITE_IOERR. The
  // extended code is passed on beside it.
  return std::unexpected(engine::db::DbError::sqlite(
      rc & 0xff, sqlite3_extended_errcode(connection.handle()), std::move(text)));
}

}  // namespace

// Name, table and condition go into the statement as they are, so they must be valid SQL. Insert
// on "notes" with the condition "NEW.id = 3" refuses that one row; an empty condition refuses them
// all.
engine::db::DbResult<void> add_abort_trigger(engine::db::Connection& connection,
                                             std::string_view name, std::string_view table,
                                             TriggerEvent event, std::string_view condition) {
  const char* what = event == TriggerEvent::Insert   ? "INSERT"
                     : event == TriggerEvent::Update ? "UPDATE"
                                                     : "DELETE";
  std::string sql =
      "CREATE TRIGGER " + std::string(name) + " BEFORE " + what + " ON " + std::string(table);
  if (!condition.empty()) sql += " WHEN " + std::string(condition);
  // ABORT undoes the failing statement but keeps an open transaction and its earlier changes, so
  // the code under test has to decide on the rollback itself.
  sql += " BEGIN SELECT RAISE(ABORT, 'injected fault'); END";
  return exec(connection, sql);
}

// There is no IF EXISTS, so dropping a trigger that is not there returns an error.
engine::db::DbResult<void> drop_trigger(engine::db::Connection& connection, std::string_view name) {
  return exec(connection, "DROP TRIGGER " + std::string(name));
}

engine::db::Connection open_connection(const std::filesystem::path& path) {
  auto connection = engine::db::Connection::open(path, engine::db::Connection::kStoreFlags);
  // Reports path and reason before the check below, whose own message has neither. Without that
  // check the last line would read a missing connection.
  if (!connection) ADD_FAILURE() << path << ": " << connection.error().to_text();
  CHECK(connection.has_value(), "a test connection opens");
  return std::move(*connection);
}

void execute_or_fail(engine::db::Connection& connection, engine::db::SqlLiteral sql) {
  auto done = connection.execute_batch(sql);
  // The message is built only when the expectation fails, so error() is not read after a success.
  // The failure is non-fatal and the caller goes on.
  EXPECT_TRUE(done.has_value()) << sql.text() << ": " << done.error().to_text();
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velucarta-db-XXXXXX").string();
  // mkdtemp replaces the X's in place, which is why it gets a writable string; afterwards
  // `pattern` holds the real name.
  CHECK(mkdtemp(pattern.data()) != nullptr, "creating a scratch folder");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for a file that cannot be removed, which
  // matters in a destructor.
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Puts the stored type before the value, so 1, 1.0 and '1' come out as int:1, real:1.000000 and
// text:'1'. Reals have six decimals, so smaller differences do not show.
void append_value(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      out += "NULL";
      return;
    case SQLITE_INTEGER:
      out += "int:" + std::to_string(sqlite3_column_int64(stmt, column));
      return;
    case SQLITE_FLOAT:
      out += "real:" + std::to_string(sqlite3_column_double(stmt, column));
      return;
    default: {
      // Taken as raw bytes with an explicit length, so zero bytes inside a value are kept. An
      // empty blob gives a null pointer, hence the check before appending.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      const int size = sqlite3_column_bytes(stmt, column);
      out += sqlite3_column_type(stmt, column) == SQLITE_TEXT ? "text:'" : "blob:'";
      if (bytes != nullptr) out.append(bytes, static_cast<std::size_t>(size));
      out += "'";
    }
  }
}

// Runs `sql` and appends each row, one line per row; false on any failure.
bool append_rows(std::string& out, sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  int rc = SQLITE_OK;
  // Leaves the loop at the end of the rows or on an error; the final return tells them apart, so a
  // table that breaks off midway is not taken for a complete one.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
      if (column != 0) out += " | ";
      append_value(out, stmt, column);
    }
    out += "\n";
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

}  // namespace

std::string dump_database(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  std::string out;
  // No VFS is named, so the default is used: while a SqliteFaultVfs lives, that is the fault
  // layer.
  const bool opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  // The schema comes first, in a fixed order, so that equal databases give equal text.
  bool ok = opened && append_rows(out, db,
                                  "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                  "ORDER BY type, name");
  std::vector<std::string> tables;
  if (ok) {
    sqlite3_stmt* stmt = nullptr;
    ok = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name",
                            -1, &stmt, nullptr) == SQLITE_OK;
    while (ok && sqlite3_step(stmt) == SQLITE_ROW) {
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
  }
  // Rows are sorted by rowid to make their order repeatable, so each table must have one: a
  // WITHOUT ROWID table makes the dump fail. The first failure ends the loop.
  for (const std::string& table : tables) {
    if (!ok) break;
    out += "table " + table + ":\n";
    // Names come from the file's own schema; quoting keeps any of them a plain identifier.
    ok = append_rows(out, db, "SELECT * FROM \"" + table + "\" ORDER BY rowid");
  }
  // Also needed after a failed open, which can still leave a handle behind; closing null does
  // nothing.
  sqlite3_close_v2(db);
  // A non-fatal failure: the caller still receives the text gathered so far.
  EXPECT_TRUE(ok) << "cannot dump " << path;
  return out;
}

}  // namespace test_support
