// What the state store's own layer costs over SQLite used bare, on one store file per run:
// - a full listing of 100,000 entries and a change page of 1,000 upserts, through the
//   transactional writers, against a bare prepared statement looped in one transaction;
// - loading the remote and the base rows of 100,000 nodes into their maps, against a bare
//   sqlite3_step loop reading the same columns;
// - one per-item writer (the commit of a completed upload: base row, op, hold) against the
//   plainest durable write, "BEGIN; UPDATE ...; COMMIT" of one row. Both commit under
//   synchronous FULL, so this also shows what one commit per completed item costs; and the
//   same writer against the bare statements of its three row changes;
// - 100,000 calls of the one-row base writer inside one transaction (the base rows of a first
//   sync) against one bare statement prepared once and looped in one transaction: what a
//   one-row writer costs per call over the statement it runs.
// Each ratio benchmark times ours and the bare form in the same iteration, alternating which
// goes first, and reports "ratio" = ours / bare.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/db/base_table.h"
#include "engine/db/base_writers.h"
#include "engine/db/remote_table.h"
#include "engine/db/state_db.h"
#include "testing/state_db_rows.h"

namespace {

using bench::ratio;
using engine::db::StateDb;

const int kNodes = static_cast<int>(bench::scaled(100'000));
constexpr int kPageChanges = 1'000;
// A case over the 100,000 rows takes most of a second an iteration on a loaded machine; this
// gives it several.
const double kMinSeconds = bench::min_seconds(5);

constexpr const char* kBareUpsert =
    "INSERT INTO remote(node_id,parent_id,name,kind,size,sha256,revision,status,read_only,"
    "downloadable,shared,web_url) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12) "
    "ON CONFLICT(node_id) DO UPDATE SET parent_id=excluded.parent_id, name=excluded.name, "
    "kind=excluded.kind, size=excluded.size, sha256=excluded.sha256, "
    "revision=excluded.revision, status=excluded.status, read_only=excluded.read_only, "
    "downloadable=excluded.downloadable, shared=excluded.shared, web_url=excluded.web_url";

constexpr const char* kBareBaseUpsert =
    "INSERT INTO base(node_id,parent_id,name,local_name,kind,revision,sha256,status,read_only,"
    "file_id,size,mtime_ns) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12) "
    "ON CONFLICT(node_id) DO UPDATE SET parent_id=excluded.parent_id, name=excluded.name, "
    "local_name=excluded.local_name, kind=excluded.kind, revision=excluded.revision, "
    "sha256=excluded.sha256, status=excluded.status, read_only=excluded.read_only, "
    "file_id=excluded.file_id, size=excluded.size, mtime_ns=excluded.mtime_ns";

void must(bool ok) {
  if (!ok) std::abort();
}

void exec(sqlite3* db, const char* sql) {
  must(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK);
}

// 100 folders of 999 files each below the root: the shape of a real listing.
std::vector<protocol::Entry> make_listing() {
  std::vector<protocol::Entry> entries;
  entries.reserve(kNodes);
  for (int folder = 0; folder < kNodes / 1000; ++folder) {
    const std::string folder_id = fmt::format("f{}", folder);
    entries.push_back(test_support::sample_folder(folder_id));
    for (int file = 0; file < 999; ++file) {
      entries.push_back(
          test_support::sample_entry(fmt::format("{}-{}", folder_id, file), folder_id));
    }
  }
  return entries;
}

// The store file of the run, its listing, a page of changes and a bare connection beside the
// store's own. Made once, removed at exit.
struct Fixture {
  Fixture() : listing(make_listing()) {
    for (int i = 0; i < kNodes; ++i) {
      base_rows.push_back(test_support::sample_base(fmt::format("b{}", i)));
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "velucarta-bench-XXXXXX");
    folder = ::mkdtemp(pattern.data());
    path = std::filesystem::path(folder) / "stato.db";
    auto opened = StateDb::open(path);
    must(opened.has_value());
    store.emplace(std::move(*opened));
    must(engine::db::replace_remote_listing(*store, listing, "c0").has_value());
    {
      auto seeding = engine::db::Transaction::begin(store->connection());
      must(seeding.has_value());
      for (const engine::db::BaseRow& row : base_rows) {
        must(engine::db::upsert_base(*store, row).has_value());
      }
      must(seeding->commit().has_value());
    }
    for (int i = 0; i < kPageChanges; ++i) {
      protocol::Entry entry = listing[static_cast<std::size_t>(i) * 97 % listing.size()];
      entry.revision = protocol::Revision("rev-page");
      page.push_back(test_support::upsert_change(std::move(entry)));
    }
    must(sqlite3_open_v2(path.c_str(), &bare, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                         nullptr) == SQLITE_OK);
    sqlite3_busy_timeout(bare, 5000);
    exec(bare, "PRAGMA synchronous=FULL");
  }
  ~Fixture() {
    sqlite3_close_v2(bare);
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string folder;
  std::filesystem::path path;
  std::vector<protocol::Entry> listing;
  std::vector<engine::db::BaseRow> base_rows;
  std::vector<protocol::Change> page;
  std::optional<StateDb> store;
  sqlite3* bare = nullptr;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void bind_text(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bind_optional(sqlite3_stmt* s, int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(s, index, *text);
  } else {
    sqlite3_bind_null(s, index);
  }
}

// The bare form of a listing or a page: one transaction, one prepared statement, bound and
// stepped per entry, and the cursor.
void bare_write(sqlite3* db, const std::vector<const protocol::Entry*>& entries, bool clear) {
  exec(db, "BEGIN");
  if (clear) exec(db, "DELETE FROM remote");
  sqlite3_stmt* s = nullptr;
  must(sqlite3_prepare_v2(db, kBareUpsert, -1, &s, nullptr) == SQLITE_OK);
  for (const protocol::Entry* e : entries) {
    bind_text(s, 1, e->id.text());
    if (e->parent_id) {
      bind_text(s, 2, e->parent_id->text());
    } else {
      sqlite3_bind_null(s, 2);
    }
    bind_text(s, 3, e->name);
    sqlite3_bind_text(s, 4, e->kind.wire_name().data(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(e->size));
    bind_optional(s, 6, e->sha256);
    bind_text(s, 7, e->revision.text());
    sqlite3_bind_text(s, 8, e->status.wire_name().data(), -1, SQLITE_STATIC);
    if (e->read_only) {
      sqlite3_bind_text(s, 9, e->read_only->wire_name().data(), -1, SQLITE_STATIC);
    } else {
      sqlite3_bind_null(s, 9);
    }
    sqlite3_bind_int64(s, 10, e->downloadable ? 1 : 0);
    sqlite3_bind_int64(s, 11, e->shared_with_others ? 1 : 0);
    bind_optional(s, 12, e->web_url);
    must(sqlite3_step(s) == SQLITE_DONE);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  exec(db,
       "INSERT INTO meta(key,value) VALUES('cursor','c') "
       "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  exec(db, "COMMIT");
}

// The bare form of the base rows of a first sync: one transaction, one statement prepared
// once, bound and stepped per row.
void bare_upsert_base(sqlite3* db, const std::vector<engine::db::BaseRow>& rows) {
  exec(db, "BEGIN");
  sqlite3_stmt* s = nullptr;
  must(sqlite3_prepare_v2(db, kBareBaseUpsert, -1, &s, nullptr) == SQLITE_OK);
  for (const engine::db::BaseRow& row : rows) {
    bind_text(s, 1, row.node_id.text());
    bind_text(s, 2, row.parent_id.text());
    bind_text(s, 3, row.name);
    bind_text(s, 4, row.local_name);
    sqlite3_bind_text(s, 5, row.kind.wire_name().data(), -1, SQLITE_STATIC);
    bind_text(s, 6, row.revision.text());
    // Bound as static text, so it must outlive the step below.
    const std::optional<std::string> sha256 = protocol::optional_text(row.sha256);
    bind_optional(s, 7, sha256);
    sqlite3_bind_text(s, 8, row.status.wire_name().data(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 9, row.read_only ? 1 : 0);
    if (row.file_id) {
      sqlite3_bind_int64(s, 10, static_cast<sqlite3_int64>(*row.file_id));
    } else {
      sqlite3_bind_null(s, 10);
    }
    sqlite3_bind_int64(s, 11, static_cast<sqlite3_int64>(row.size));
    sqlite3_bind_int64(s, 12, row.mtime_ns);
    must(sqlite3_step(s) == SQLITE_DONE);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  exec(db, "COMMIT");
}

// Steps every row of `sql` reading each column as its type, building nothing.
std::int64_t bare_scan(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  must(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK);
  std::int64_t rows = 0;
  const int columns = sqlite3_column_count(s);
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(s, c) == SQLITE_INTEGER) {
        benchmark::DoNotOptimize(sqlite3_column_int64(s, c));
      } else {
        benchmark::DoNotOptimize(sqlite3_column_text(s, c));
        benchmark::DoNotOptimize(sqlite3_column_bytes(s, c));
      }
    }
    ++rows;
  }
  sqlite3_finalize(s);
  return rows;
}

void BM_ListingReplacementRatio(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<const protocol::Entry*> entries;
  for (const protocol::Entry& e : f.listing) entries.push_back(&e);
  ratio(
      state,
      [&] { must(engine::db::replace_remote_listing(*f.store, f.listing, "c").has_value()); },
      [&] { bare_write(f.bare, entries, true); });
}
BENCHMARK(BM_ListingReplacementRatio)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_ChangePageRatio(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<const protocol::Entry*> entries;
  for (const protocol::Change& c : f.page) entries.push_back(&*c.entry);
  ratio(
      state, [&] { must(engine::db::apply_change_page(*f.store, f.page, "c").has_value()); },
      [&] { bare_write(f.bare, entries, false); });
}
BENCHMARK(BM_ChangePageRatio)->Unit(benchmark::kMillisecond);

void BM_LoadRemoteRatio(benchmark::State& state) {
  Fixture& f = fixture();
  // The table as the store's own listing leaves it, whichever case wrote it last.
  must(engine::db::replace_remote_listing(*f.store, f.listing, "c").has_value());
  ratio(
      state,
      [&] {
        auto rows = engine::db::load_remote(*f.store);
        must(rows.has_value() && rows->size() == static_cast<std::size_t>(kNodes));
        benchmark::DoNotOptimize(rows);
      },
      [&] {
        must(bare_scan(f.bare,
                       "SELECT node_id,parent_id,name,kind,size,sha256,revision,status,"
                       "read_only,downloadable,shared,web_url FROM remote") == kNodes);
      });
}
BENCHMARK(BM_LoadRemoteRatio)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_LoadBaseRatio(benchmark::State& state) {
  Fixture& f = fixture();
  ratio(
      state,
      [&] {
        auto rows = engine::db::load_base(*f.store);
        must(rows.has_value() && rows->size() == static_cast<std::size_t>(kNodes));
        benchmark::DoNotOptimize(rows);
      },
      [&] {
        must(bare_scan(f.bare,
                       "SELECT node_id,parent_id,name,local_name,kind,revision,sha256,status,"
                       "read_only,file_id,size,mtime_ns FROM base") == kNodes);
      });
}
BENCHMARK(BM_LoadBaseRatio)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

// One completed upload recorded durably against the plainest durable one-row write, and
// against the bare statements of the same three row changes (update the base row, drop the
// op, release the hold).
void item_commit_ratio(benchmark::State& state, bool same_rows) {
  Fixture& f = fixture();
  std::int64_t op_id = 0;
  std::int64_t size = 0;
  const std::string node = "b1";
  const std::string path = "folder/file.txt";
  auto run_bare = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* s = nullptr;
    must(sqlite3_prepare_v2(f.bare, sql, -1, &s, nullptr) == SQLITE_OK);
    bind(s);
    must(sqlite3_step(s) == SQLITE_DONE);
    sqlite3_finalize(s);
  };
  ratio(
      state,
      [&] {
        engine::db::BaseRow row = test_support::sample_base(node);
        row.size = static_cast<std::uint64_t>(++size);
        must(engine::db::complete_op(*f.store, row, op_id, path).has_value());
      },
      [&] {
        exec(f.bare, "BEGIN");
        run_bare("UPDATE base SET size=?1 WHERE node_id=?2", [&](sqlite3_stmt* s) {
          sqlite3_bind_int64(s, 1, ++size);
          bind_text(s, 2, node);
        });
        if (same_rows) {
          run_bare("DELETE FROM ops WHERE id=?1",
                   [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, op_id); });
          run_bare("DELETE FROM held WHERE path=?1",
                   [&](sqlite3_stmt* s) { bind_text(s, 1, path); });
        }
        exec(f.bare, "COMMIT");
      },
      [&] {
        // The queued op the writer drops, put in place outside the timing.
        exec(f.bare, "INSERT INTO ops(key,payload) VALUES('k','{}')");
        op_id = sqlite3_last_insert_rowid(f.bare);
      });
}

void BM_ItemCommitRatio(benchmark::State& state) { item_commit_ratio(state, false); }
BENCHMARK(BM_ItemCommitRatio)->Unit(benchmark::kMillisecond);

void BM_ItemCommitSameRowsRatio(benchmark::State& state) { item_commit_ratio(state, true); }
BENCHMARK(BM_ItemCommitSameRowsRatio)->Unit(benchmark::kMillisecond);

// The base rows of a first sync, one writer call per row, in one transaction.
void BM_BaseRowsRatio(benchmark::State& state) {
  Fixture& f = fixture();
  ratio(
      state,
      [&] {
        auto transaction = engine::db::Transaction::begin(f.store->connection());
        must(transaction.has_value());
        for (const engine::db::BaseRow& row : f.base_rows) {
          must(engine::db::upsert_base(*f.store, row).has_value());
        }
        must(transaction->commit().has_value());
      },
      [&] { bare_upsert_base(f.bare, f.base_rows); });
}
BENCHMARK(BM_BaseRowsRatio)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

}  // namespace

BENCHMARK_MAIN();
