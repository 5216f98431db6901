/*
 * Runs quarantine_if_corrupt on real files in a scratch folder, then checks which names exist and
 * what bytes they hold. make_fixture supplies the damaged inputs: plain random bytes, or a store
 * built by make_store and patched at a chosen offset. Damage the probe can see must lead to
 * renames, while a healthy, locked or unreadable file must stay where it is. Two tests occupy a
 * target name beforehand to show that an existing file is never replaced.
 */
#include "engine/db/quarantine.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/db/meta_keys.h"
#include "engine/db/state_db.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace engine::db {
namespace {
namespace db_quarantine_test {

using ::testing_support::IsOk;

using test_support::ScratchDir;

// A file that cannot be opened reads as an empty string, not as a failure.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ASSERT macros return from the function they stand in, which is why the helpers using them return
// void; a failure here is recorded but does not stop the calling test.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Overwrites `bytes.size()` bytes of the file at `offset`.
void patch_file(const std::filesystem::path& path, std::size_t offset, const std::string& bytes) {
  std::string content = read_file(path);
  // The patch must lie inside the file, so that damage changes bytes but never the length.
  ASSERT_LE(offset + bytes.size(), content.size());
  content.replace(offset, bytes.size(), bytes);
  write_file(path, content);
}

std::string random_bytes(std::size_t size) {
  // The fixed seed makes every call with one size return the same bytes, so a test can call this
  // again to check that a file is unchanged.
  std::mt19937 generator(20250307);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

// A healthy, closed store (its WAL checkpointed into the file) with enough remote rows to fill
// pages beyond the first.
void make_store(const std::filesystem::path& path) {
  auto store = StateDb::open(path);
  ASSERT_THAT(store, IsOk()) << store.error().to_text();
  // The cursor marks the old store: a store opened later at the same path must not have it.
  ASSERT_THAT(store->set_meta(meta_key::kCursor, "c-1"), IsOk());
  for (int i = 0; i < 200; ++i) {
    auto insert = store->connection().prepare(
        "INSERT INTO remote(node_id,parent_id,name,kind,size,revision,status,downloadable)"
        " VALUES(?1,'0',?2,'file',1,'1','active',1)");
    ASSERT_THAT(insert, IsOk());
    const std::string id = std::to_string(i);
    ASSERT_TRUE(insert->bind_text(1, id).bind_text(2, "file-" + id + ".txt").execute());
  }
}

// Looks up the table's root page, the page its b-tree starts on. It returns a value, so it can use
// EXPECT but not ASSERT.
std::int64_t page_of_table(const std::filesystem::path& path, SqlLiteral table) {
  auto connection = Connection::open(path, SQLITE_OPEN_READONLY);
  auto statement = connection->prepare("SELECT rootpage FROM sqlite_master WHERE name=?1");
  statement->bind_text(1, table.text());
  EXPECT_EQ(statement->step(), true);
  return *statement->int64(0);
}

// The first three kinds are visible to a probe that reads only the schema; TablePage is damage
// that such a probe does not reach.
enum class Damage { RandomBytes, Header, SchemaPage, TablePage };

void make_fixture(const std::filesystem::path& path, Damage damage) {
  if (damage == Damage::RandomBytes) {
    write_file(path, random_bytes(8192));
    return;
  }
  make_store(path);
  switch (damage) {
    case Damage::Header:
      // These 15 characters replace bytes 0 to 14 and leave the closing NUL of the magic text in
      // place; the mismatch is enough for SQLite to say the file is not a database.
      patch_file(path, 0, "Not a database!");  // the 16-byte magic text
      break;
    case Damage::SchemaPage:
      // Page 1 holds the schema: its b-tree header starts after the 100-byte file header.
      patch_file(path, 100, std::string(8, '\xff'));
      break;
    case Damage::TablePage: {
      const std::int64_t page = page_of_table(path, "remote");
      // Page 1 is the schema page, and damaging it would turn this into the SchemaPage case.
      ASSERT_GT(page, 1);
      // Pages count from 1, so page 3 starts at byte 8192. The offset holds only for a page size
      // of 4096; 0xff is no valid b-tree page type.
      patch_file(path, static_cast<std::size_t>((page - 1) * 4096), std::string(8, '\xff'));
      break;
    }
    // Handled by the early return above; listed so that the switch names every enumerator.
    case Damage::RandomBytes:
      break;
  }
}

TEST(Quarantine, ADamagedStoreAndItsCompanionsAreSetAside) {
  struct Case {
    const char* label;
    Damage damage;
    bool wal;
    bool shm;
  };
  const Case cases[] = {
      {"random bytes with both companions", Damage::RandomBytes, true, true},
      {"random bytes alone", Damage::RandomBytes, false, false},
      {"damaged header with a wal", Damage::Header, true, false},
      {"damaged header with an shm", Damage::Header, false, true},
      {"damaged schema page", Damage::SchemaPage, true, true},
      {"damaged schema page alone", Damage::SchemaPage, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const auto path = dir / "stato.db";
    make_fixture(path, c.damage);
    if (c.wal) write_file(dir / "stato.db-wal", "wal bytes");
    if (c.shm) write_file(dir / "stato.db-shm", "shm bytes");
    // Read before the call, so the comparison below shows that neither the probe nor the rename
    // changed the damaged bytes.
    const std::string main_bytes = read_file(path);

    const auto moved = quarantine_if_corrupt(path, 1741338300123);
    ASSERT_EQ(moved, dir / "stato.db.corrotto-1741338300123");
    EXPECT_EQ(read_file(*moved), main_bytes);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(dir / "stato.db-wal"));
    EXPECT_FALSE(std::filesystem::exists(dir / "stato.db-shm"));
    const auto moved_wal = dir / "stato.db.corrotto-1741338300123-wal";
    const auto moved_shm = dir / "stato.db.corrotto-1741338300123-shm";
    if (c.wal) {
      EXPECT_EQ(read_file(moved_wal), "wal bytes");
    }
    if (c.shm) {
      // The shared-memory index is SQLite's to rebuild; the probe may have rewritten it.
      EXPECT_TRUE(std::filesystem::exists(moved_shm));
    }
    if (c.damage == Damage::RandomBytes && !c.wal && !c.shm) {
      EXPECT_FALSE(std::filesystem::exists(moved_wal));
      EXPECT_FALSE(std::filesystem::exists(moved_shm));
    }
    // A store in WAL mode gets companions from the probe itself; they go aside as well, which
    // the free companion paths above show.

    // The original path is free: a fresh store starts there, without a cursor.
    auto fresh = StateDb::open(path);
    ASSERT_THAT(fresh, IsOk()) << fresh.error().to_text();
    // The stores built by make_store held the cursor "c-1", so its absence shows that nothing was
    // carried over from the file set aside.
    EXPECT_EQ(test_support::value_or_fail(fresh->get_meta(meta_key::kCursor)), std::nullopt);
  }
}

TEST(Quarantine, TheSuffixIsWrittenInDecimalWhateverItsSize) {
  // The two ends of the unsigned range: a conversion through a signed type would print the upper
  // one as -1.
  for (std::uint64_t suffix : {std::uint64_t{0}, std::uint64_t{18446744073709551615u}}) {
    ScratchDir dir;
    write_file(dir / "backup-plesk.db", random_bytes(4096));
    EXPECT_EQ(quarantine_if_corrupt(dir / "backup-plesk.db", suffix),
              dir / ("backup-plesk.db.corrotto-" + std::to_string(suffix)));
  }
}

TEST(Quarantine, WhatIsNotDamagedIsLeftAlone) {
  struct Case {
    const char* label;
    void (*make)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"a healthy store", [](const std::filesystem::path& p) { make_store(p); }},
      {"a store of an unsupported version",
       [](const std::filesystem::path& p) {
         make_store(p);
         auto connection = Connection::open(p, Connection::kStoreFlags);
         // The version is ordinary table data, so SQLite still reads the file without complaint
         // and the probe has no corruption to report.
         ASSERT_TRUE(
             connection->execute_batch("UPDATE meta SET value='2' WHERE key='schema_version'"));
       }},
      {"a damaged table page (the probe reads only the schema)",
       [](const std::filesystem::path& p) { make_fixture(p, Damage::TablePage); }},
      {"an empty file (SQLite takes it as an empty database)",
       [](const std::filesystem::path& p) { write_file(p, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const auto path = dir / "stato.db";
    c.make(path);
    // An empty companion is put there after the store is made, to show that the companions stay
    // too when the main file is not moved.
    write_file(dir / "stato.db-wal", "");
    const std::string before = read_file(path);
    EXPECT_EQ(quarantine_if_corrupt(path, 7), std::nullopt);
    EXPECT_EQ(read_file(path), before);
    EXPECT_TRUE(std::filesystem::exists(dir / "stato.db-wal"));
    EXPECT_FALSE(std::filesystem::exists(dir / "stato.db.corrotto-7"));
  }
}

TEST(Quarantine, AMissingPathGivesNothingAndCreatesNothing) {
  ScratchDir dir;
  // The existence check returns before SQLite opens anything, so the folder stays empty.
  EXPECT_EQ(quarantine_if_corrupt(dir / "stato.db", 1), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Quarantine, ARefusedRenameKeepsEverythingAndNeverReplacesAnEarlierCopy) {
  ScratchDir dir;
  const auto path = dir / "stato.db";
  write_file(path, random_bytes(4096));
  write_file(dir / "stato.db-wal", "wal");
  // The same name from an earlier quarantine in the same millisecond.
  write_file(dir / "stato.db.corrotto-5", "earlier copy");
  // The main file is renamed first, and a refusal ends the call before the companions are touched;
  // otherwise the log would be parted from its database.
  EXPECT_EQ(quarantine_if_corrupt(path, 5), std::nullopt);
  EXPECT_EQ(read_file(dir / "stato.db.corrotto-5"), "earlier copy");
  EXPECT_EQ(read_file(path), random_bytes(4096));
  EXPECT_TRUE(std::filesystem::exists(dir / "stato.db-wal"));
  EXPECT_FALSE(std::filesystem::exists(dir / "stato.db.corrotto-5-wal"));
}

TEST(Quarantine, ACompanionThatCannotFollowStaysAndTheMainFileIsStillGiven) {
  ScratchDir dir;
  const auto path = dir / "stato.db";
  write_file(path, random_bytes(4096));
  write_file(dir / "stato.db-wal", "wal");
  write_file(dir / "stato.db-shm", "shm");
  write_file(dir / "stato.db.corrotto-5-wal", "earlier wal");
  // The taken "-wal" name stops only that companion: the loop goes on to "-shm", and the result
  // still names the moved main file.
  EXPECT_EQ(quarantine_if_corrupt(path, 5), dir / "stato.db.corrotto-5");
  EXPECT_EQ(read_file(dir / "stato.db.corrotto-5-wal"), "earlier wal");
  EXPECT_EQ(read_file(dir / "stato.db-wal"), "wal");
  EXPECT_TRUE(std::filesystem::exists(dir / "stato.db.corrotto-5-shm"));
  EXPECT_FALSE(std::filesystem::exists(dir / "stato.db-shm"));
}

TEST(Quarantine, ABusyStoreIsLeftAlone) {
  ScratchDir dir;
  const auto path = dir / "stato.db";
  // The holder must live until the end of the test, since closing it would release the lock that
  // the probe has to meet.
  auto holder = Connection::open(path, Connection::kStoreFlags);
  ASSERT_THAT(holder, IsOk());
  // A rollback-journal database under an exclusive lock: every reader waits, then is busy.
  ASSERT_TRUE(
      holder->execute_batch("CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1)"));
  const auto started = std::chrono::steady_clock::now();
  // A busy error is an SQLite error too, but only the corruption and not-a-database codes count as
  // damage.
  EXPECT_EQ(quarantine_if_corrupt(path, 9), std::nullopt);
  // The probe waited out the store's busy time-out before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir / "stato.db.corrotto-9"));
}

TEST(Quarantine, AFileThatCannotBeOpenedIsLeftAlone) {
  ScratchDir dir;
  const auto path = dir / "stato.db";
  write_file(path, random_bytes(4096));
  // With no rights for group and others, the child's user cannot open the file.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The folder is open to all, so a refused rename cannot be what keeps the file in place.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // Root reads every file; a child that gave up root cannot, as a user without rights.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change its
    // group. Without the right to switch ids the child exits with 3 and the test fails.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    if (access(path.c_str(), R_OK) == 0) _exit(4);  // still allowed: the test would prove nothing
    // _exit skips destructors and exit handlers, so the child does not run the cleanup of objects
    // it shares with the parent, such as the scratch folder.
    _exit(quarantine_if_corrupt(path, 11).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 means nothing was moved, 1 that the file was set aside; 3 and 4 mean the child never reached
  // the call.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir / "stato.db.corrotto-11"));
}

}  // namespace db_quarantine_test
}  // namespace
}  // namespace engine::db
