// Selective sync and eviction against a fake server: whole passes on a real root (StdFs over a
// scratch folder, its trash in a scratch XDG_DATA_HOME, a local-copies area beside it) and on
// MemFs, the fault decorator changing files between the hash and the removal or dying mid-way,
// and the store failing under it.

#include "engine/eviction.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/cross_move_board.h"
#include "engine/db/base_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"
#include "engine/plan/local_pairing.h"
#include "engine/plan/plan_context.h"
#include "platform/fs/std_fs.h"
#include "testing/harness/download_world.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace engine {

// The pass's stages and the walk itself, for the cases a whole pass cannot set up.
class EvictionTestPeer {
 public:
  static db::DbResult<std::set<RelPath>> run_eviction(Engine& e, PassContext& pass,
                                                      const protocol::NodeId& root_id) {
    return e.run_eviction(pass, root_id);
  }
  static SelectionExclusions selection_exclusions(const Engine& e, const RemoteRows& remote,
                                                  const BaseRows& base,
                                                  const protocol::NodeId& root_id) {
    return e.selection_exclusions(remote, base, root_id);
  }
};

namespace {
namespace pass_eviction_stage_test {

using E = EngineEvent;
using protocol::NodeId;
using test_support::Content;
using test_support::EngineFixture;
using test_support::FsCall;
using test_support::FsOp;
using test_support::ScratchDataHome;
using test_support::ScratchDir;
using test_support::SqliteFaultVfs;
using test_support::value_or_fail;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

// Any failure of a store operation.
auto IsError() { return IsErrorThat(testing::_); }
template <typename T>
auto HasValue(T value) {
  return IsOkAndHolds(testing::Eq(std::move(value)));
}

namespace meta_key = db::meta_key;

const http::Space kPersonal = http::Space::personal();
constexpr std::string_view kGuardPausedText = "1\t0\t0\t0";

template <typename T>
T value_or_fs(platform::FsResult<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().message;
    return T{};
  }
  return std::move(*result);
}

std::vector<std::string> texts(const std::set<RelPath>& paths) {
  std::vector<std::string> out;
  for (const RelPath& path : paths) out.push_back(join_path(path));
  return out;
}

EngineFixture::Options on_root(bool real_fs) {
  EngineFixture::Options options;
  options.real_fs = real_fs;
  return options;
}

// A member synchronised with its server, the local-copies area set up beside its root. Files
// are read and written past the fault decorator, as another program would.
class World {
 public:
  explicit World(bool real_fs)
      : data_home(real_fs ? std::make_optional<ScratchDataHome>() : std::nullopt),
        f(on_root(real_fs)),
        real(real_fs) {
    if (real) {
      area = (area_dir.path() / "copie").string();
      std::filesystem::create_directories(area);
      static_cast<platform::StdFs&>(f.fs()).set_local_copies_dir(area);
    } else {
      area = "/copie";
      f.mem_fs().set_local_copies_dir(area);
    }
    f.open_or_fail();
  }

  NodeId root() { return NodeId(f.model().personal_root_id()); }
  NodeId folder(const NodeId& parent, std::string name) {
    auto made = f.model().put_folder(kPersonal, parent, std::move(name));
    EXPECT_THAT(made, IsOk());
    return made ? made->id : NodeId();
  }
  NodeId file(const NodeId& parent, std::string name, std::string_view content) {
    auto made = f.model().put_file(kPersonal, parent, std::move(name), Content::text(content));
    EXPECT_THAT(made, IsOk());
    return made ? made->id : NodeId();
  }
  void replace_on_server(const NodeId& node, std::string_view content) {
    EXPECT_THAT(f.model().replace_content(kPersonal, node, Content::text(content)), IsOk());
  }

  PassReport pass() { return value_or_fail(f.engine().sync_pass()); }
  // Passes until the first download of the server's tree has settled.
  void sync() {
    ASSERT_THAT(f.engine().run_passes(5), IsOk());
    (void)f.take_events();
  }
  void select(std::set<std::string> folders) {
    ASSERT_THAT(f.engine().set_selection(std::move(folders)), IsOk());
  }
  void pause_guard() {
    ASSERT_THAT(f.db().set_meta(meta_key::kGuardPaused, kGuardPausedText), IsOk());
  }

  std::optional<std::string> read(std::string_view path) {
    const RelPath at = split_path(path);
    auto meta = f.fs().metadata(at);
    if (!meta || !*meta || (*meta)->kind != platform::FsEntryKind::File) return std::nullopt;
    auto bytes = f.fs().read_at(at, 0, (*meta)->size);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  bool exists(std::string_view path) {
    auto meta = f.fs().metadata(split_path(path));
    return meta && meta->has_value();
  }
  // Adds to the end of the file: same file id, another size and time.
  void append(std::string_view path, std::string_view more) {
    const std::vector<std::uint8_t> bytes(more.begin(), more.end());
    ASSERT_THAT(f.fs().append_file(split_path(path), bytes), IsOk());
  }
  void create(std::string_view path, std::string_view content) {
    const RelPath at = split_path(path);
    ASSERT_THAT(f.fs().create_new_file(at), IsOk());
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    ASSERT_THAT(f.fs().append_file(at, bytes), IsOk());
  }
  // The board item of the local file at `path`, as a pass would publish it.
  plan::CrossMoveItem board_item(std::string_view path) {
    const RelPath at = split_path(path);
    auto meta = f.fs().metadata(at);
    EXPECT_TRUE(meta && *meta) << path;
    return plan::cross_move_item(LocalEntry{at, meta && *meta ? **meta : platform::FsMeta{}});
  }
  // What the local-copies area holds at `path`.
  std::optional<std::string> aside(std::string_view path) {
    const std::string absolute = area + "/" + std::string(path);
    if (!real) return f.mem_fs().read_absolute(absolute);
    std::ifstream in(absolute, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The names the recycle bin holds.
  std::vector<std::string> trashed() {
    std::vector<std::string> out;
    if (!real) {
      for (const std::string& absolute : f.mem_fs().trashed()) {
        out.push_back(absolute.substr(absolute.rfind('/') + 1));
      }
    } else {
      const std::filesystem::path files =
          std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(files, error)) {
        out.push_back(entry.path().filename().string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::set<NodeId> base_nodes() {
    std::set<NodeId> out;
    for (const auto& [node, row] : value_or_fail(db::load_base(f.db()))) out.insert(node);
    return out;
  }
  std::optional<std::string> marker() {
    return value_or_fail(f.db().get_meta(meta_key::kEvicting));
  }

  // The eviction's own events: SpaceFreed and SelectiveSetAside.
  std::vector<EngineEvent> eviction_events() {
    std::vector<EngineEvent> out;
    for (EngineEvent& event : f.take_events()) {
      if (event.is<E::SpaceFreed>() || event.is<E::SelectiveSetAside>()) {
        out.push_back(std::move(event));
      }
    }
    return out;
  }
  E::SelectiveSetAside set_aside(std::string path) {
    return E::SelectiveSetAside{path, area + "/" + path};
  }

  ScratchDir area_dir;
  std::optional<ScratchDataHome> data_home;
  EngineFixture f;
  bool real;
  std::string area;
};

// Docs (a.txt, sub/b.txt) to be kept online only, Keep/c.txt beside it.
struct Tree {
  NodeId docs, a, sub, b, keep, c;
};

Tree make_tree(World& w) {
  Tree t;
  t.docs = w.folder(w.root(), "Docs");
  t.a = w.file(t.docs, "a.txt", "alpha");
  t.sub = w.folder(t.docs, "sub");
  t.b = w.file(t.sub, "b.txt", "beta");
  t.keep = w.folder(w.root(), "Keep");
  t.c = w.file(t.keep, "c.txt", "gamma");
  w.sync();
  return t;
}

class OnBothRoots : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Roots, OnBothRoots, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "StdFs" : "MemFs"; });

// --- A pass's eviction ---------------------------------------------------------------------

TEST_P(OnBothRoots, MarkingAFolderOnlineOnlyEvictsItsUnchangedCopies) {
  World w(GetParam());
  const Tree t = make_tree(w);
  ASSERT_EQ(w.read("Docs/sub/b.txt"), "beta");
  w.select({t.docs.text()});

  const PassReport report = w.pass();

  EXPECT_THAT(w.eviction_events(), ElementsAre(E(E::SpaceFreed{2, 9})));
  EXPECT_EQ(report.skipped, 0u);
  EXPECT_FALSE(w.exists("Docs"));
  EXPECT_EQ(w.read("Keep/c.txt"), "gamma");
  EXPECT_EQ(w.base_nodes(), (std::set<NodeId>{t.keep, t.c}));
  EXPECT_EQ(w.marker(), std::nullopt);
  // Nothing below the folder comes back, nor does its absence reach the server.
  EXPECT_EQ(w.pass().planned, 0u);
  EXPECT_FALSE(w.exists("Docs"));
  EXPECT_TRUE(w.f.model().entry(kPersonal, t.b).has_value());
}

TEST_P(OnBothRoots, EditedAndServerChangedCopiesAreSetAsideInAPass) {
  World w(GetParam());
  const Tree t = make_tree(w);
  w.append("Docs/a.txt", " mine");
  w.replace_on_server(t.b, "beta 2");
  w.select({t.docs.text()});

  EXPECT_EQ(w.pass().skipped, 0u);

  EXPECT_THAT(w.eviction_events(),
              ElementsAre(E(w.set_aside("Docs/sub/b.txt")), E(w.set_aside("Docs/a.txt"))));
  EXPECT_EQ(w.aside("Docs/a.txt"), "alpha mine");
  EXPECT_EQ(w.aside("Docs/sub/b.txt"), "beta");
  EXPECT_FALSE(w.exists("Docs"));
  EXPECT_EQ(w.base_nodes(), (std::set<NodeId>{t.keep, t.c}));
}

TEST_P(OnBothRoots, ClearingAMemberLeavesModifiedCopiesInPlace) {
  World w(GetParam());
  const Tree t = make_tree(w);
  w.append("Docs/a.txt", " mine");
  w.replace_on_server(t.b, "beta 2");
  ASSERT_THAT(w.f.engine().pull_remote_changes(), IsOk());

  EXPECT_THAT(w.f.engine().evict_local_copies(kEvictionBudget), HasValue(true));

  EXPECT_THAT(w.eviction_events(), ElementsAre(E(E::SpaceFreed{1, 5})));
  EXPECT_EQ(w.read("Docs/a.txt"), "alpha mine");
  EXPECT_EQ(w.read("Docs/sub/b.txt"), "beta");
  EXPECT_FALSE(w.exists("Keep"));
  EXPECT_EQ(w.f.engine().evict_kept(), (std::set<NodeId>{t.docs, t.a, t.sub, t.b}));
  EXPECT_EQ(w.base_nodes(), (std::set<NodeId>{t.docs, t.a, t.sub, t.b}));
  // What it left is not looked at again.
  const std::uint64_t hashed = w.f.fault_fs().calls(FsOp::ReadAt);
  EXPECT_THAT(w.f.engine().evict_local_copies(kEvictionBudget), HasValue(true));
  EXPECT_EQ(w.f.fault_fs().calls(FsOp::ReadAt), hashed);
  EXPECT_THAT(w.eviction_events(), IsEmpty());
}

TEST_P(OnBothRoots, AFolderHoldingOnlyJunkIsEmptiedIntoTheRecycleBin) {
  World w(GetParam());
  const Tree t = make_tree(w);
  w.create("Docs/desktop.ini", "[.ShellClassInfo]");
  w.create("Docs/sub/Thumbs.db", "x");
  w.select({t.docs.text()});

  (void)w.pass();

  EXPECT_FALSE(w.exists("Docs"));
  EXPECT_EQ(w.trashed(), (std::vector<std::string>{"Thumbs.db", "desktop.ini"}));
  EXPECT_THAT(w.eviction_events(), ElementsAre(E(E::SpaceFreed{2, 9})));
}

// --- The mend: the file is looked at again just before its removal ----------------------------

struct EditCase {
  const char* what;
  bool in_pass;  // a pass sets the copy aside; clearing a member leaves it in place
  bool real_fs;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.what; }

class EditedBeforeTheRemoval : public testing::TestWithParam<EditCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, EditedBeforeTheRemoval,
                         testing::Values(EditCase{"PassOnDisk", true, true},
                                         EditCase{"PassInMemory", true, false},
                                         EditCase{"ClearingOnDisk", false, true},
                                         EditCase{"ClearingInMemory", false, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_P(EditedBeforeTheRemoval, TheEditIsKeptNotLost) {
  const EditCase& c = GetParam();
  World w(c.real_fs);
  const Tree t = make_tree(w);
  const RelPath target = split_path("Keep/c.txt");
  // Once the digest has read the content, the next look at the file (the digest's own check
  // that it held still) is followed by an edit another program saves.
  bool read = false;
  bool edited = false;
  w.f.fault_fs().set_after_hook([&](const FsCall& call, bool) {
    if (call.path != target) return;
    if (call.op == FsOp::ReadAt) read = true;
    if (call.op == FsOp::Metadata && read && !edited) {
      edited = true;
      w.append("Keep/c.txt", " edited");
    }
  });

  if (c.in_pass) {
    w.select({t.keep.text()});
    (void)w.pass();
  } else {
    ASSERT_THAT(w.f.engine().evict_local_copies(kEvictionBudget), HasValue(true));
  }
  w.f.fault_fs().set_after_hook({});

  ASSERT_TRUE(edited);
  EXPECT_EQ(w.marker(), std::nullopt);
  if (c.in_pass) {
    EXPECT_THAT(w.eviction_events(), ElementsAre(E(w.set_aside("Keep/c.txt"))));
    EXPECT_EQ(w.aside("Keep/c.txt"), "gamma edited");
    EXPECT_FALSE(w.exists("Keep"));
    EXPECT_FALSE(w.base_nodes().contains(t.c));
  } else {
    EXPECT_EQ(w.read("Keep/c.txt"), "gamma edited");
    EXPECT_TRUE(w.f.engine().evict_kept().contains(t.c));
    EXPECT_TRUE(w.base_nodes().contains(t.c));
  }
}

// --- What eviction keeps -----------------------------------------------------------------------

TEST(Eviction, ItemsWithQueuedOperationsAreKeptAndCountedAsSkipped) {
  World w(false);
  const Tree t = make_tree(w);
  w.select({t.docs.text()});
  PassContext pass;
  pass.base_rows = value_or_fail(db::load_base(w.f.db()));
  pass.remote_rows = value_or_fail(db::load_remote(w.f.db()));
  pass.queued_paths = {"Docs/a.txt"};  // a queued upload
  pass.queued_nodes = {t.b};           // a queued move or trash

  auto excluded = EvictionTestPeer::run_eviction(w.f.engine(), pass, w.root());

  ASSERT_THAT(excluded, IsOk());
  EXPECT_THAT(texts(*excluded), ElementsAre("Docs", "Docs/a.txt", "Docs/sub", "Docs/sub/b.txt"));
  // Both files, and the folders still holding them.
  EXPECT_EQ(pass.report.skipped, 4u);
  EXPECT_EQ(w.read("Docs/a.txt"), "alpha");
  EXPECT_EQ(w.read("Docs/sub/b.txt"), "beta");
  EXPECT_THAT(w.eviction_events(), IsEmpty());
  EXPECT_EQ(w.base_nodes(), (std::set<NodeId>{t.docs, t.a, t.sub, t.b, t.keep, t.c}));
  // The pass goes on without the online-only rows.
  EXPECT_EQ(pass.base_rows.size(), 2u);
}

TEST(Eviction, WhileTheGuardIsPausedNothingIsEvicted) {
  World w(false);
  const Tree t = make_tree(w);
  w.append("Docs/a.txt", " mine");
  w.select({t.docs.text()});
  w.pause_guard();

  const PassReport report = w.pass();

  EXPECT_EQ(report.skipped, 4u);
  EXPECT_EQ(w.read("Docs/a.txt"), "alpha mine");
  EXPECT_EQ(w.read("Docs/sub/b.txt"), "beta");
  EXPECT_THAT(w.eviction_events(), IsEmpty());
  // The kept copies are out of the scan: the edit is no upload, nothing reads as deleted.
  EXPECT_EQ(report.planned, 0u);
  EXPECT_EQ(w.f.model().content(kPersonal, t.a)->all().size(), 5u);
  EXPECT_THAT(w.f.engine().evict_local_copies(kEvictionBudget), HasValue(false));
  EXPECT_EQ(w.read("Keep/c.txt"), "gamma");
  EXPECT_THAT(w.eviction_events(), IsEmpty());
}

// 600 unchanged files of 2 bytes in one folder, synchronised: 500 per call or pass.
NodeId big_folder(World& w) {
  const NodeId big = w.folder(w.root(), "Big");
  for (int i = 0; i < 600; ++i) w.file(big, std::to_string(i) + ".txt", "12");
  w.sync();
  return big;
}

TEST(Eviction, MoreFilesThanTheBudgetTakeSeveralCalls) {
  World w(false);
  const NodeId big = big_folder(w);

  EXPECT_THAT(w.f.engine().evict_local_copies(kEvictionBudget), HasValue(false));
  EXPECT_THAT(w.eviction_events(), ElementsAre(E(E::SpaceFreed{500, 1000})));
  EXPECT_EQ(w.base_nodes().size(), 101u);
  EXPECT_TRUE(w.f.engine().evict_kept().contains(big));

  EXPECT_THAT(w.f.engine().evict_local_copies(kEvictionBudget), HasValue(true));
  EXPECT_THAT(w.eviction_events(), ElementsAre(E(E::SpaceFreed{100, 200})));
  // The emptied folder of a cleared member stays with its row until a pass removes it.
  EXPECT_TRUE(w.exists("Big"));
  EXPECT_EQ(w.base_nodes(), std::set<NodeId>{big});
}

TEST(Eviction, MoreFilesThanTheBudgetTakeSeveralPasses) {
  World w(false);
  const NodeId big = big_folder(w);
  w.select({big.text()});

  EXPECT_EQ(w.pass().skipped, 101u);
  EXPECT_THAT(w.eviction_events(), ElementsAre(E(E::SpaceFreed{500, 1000})));
  EXPECT_TRUE(w.exists("Big"));

  EXPECT_EQ(w.pass().skipped, 0u);
  EXPECT_THAT(w.eviction_events(), ElementsAre(E(E::SpaceFreed{100, 200})));
  EXPECT_FALSE(w.exists("Big"));
  EXPECT_THAT(w.base_nodes(), IsEmpty());
  EXPECT_TRUE(w.f.engine().evict_kept().empty());  // the pass never adds to it
}

// A read-only copy loses the attribute only for its removal: a failed removal puts it back,
// drops the marker and keeps the copy for the next call.
TEST(Eviction, AReadOnlyCopyIsRemovedOrLeftAsItWas) {
  World w(false);
  const NodeId only = w.folder(w.root(), "Only");
  const NodeId r = w.file(only, "r.txt", "read me");
  w.sync();
  db::BaseRow row = value_or_fail(db::load_base(w.f.db())).at(r);
  row.read_only = true;
  ASSERT_THAT(db::upsert_base(w.f.db(), row), IsOk());
  const RelPath at = split_path("Only/r.txt");
  ASSERT_THAT(w.f.fs().set_readonly(at, true), IsOk());
  w.f.fault_fs().inject_fault(FsOp::RemoveFile, at, 1,
                              platform::FsError{"", platform::FsErrorKind::Other});

  EXPECT_THAT(w.f.engine().evict_local_copies(kEvictionBudget), HasValue(false));
  EXPECT_EQ(w.read("Only/r.txt"), "read me");
  const std::optional<platform::FsMeta> meta = value_or_fs(w.f.fs().metadata(at));
  ASSERT_TRUE(meta.has_value());
  EXPECT_TRUE(meta->readonly);
  EXPECT_EQ(w.marker(), std::nullopt);
  EXPECT_TRUE(w.base_nodes().contains(r));
  EXPECT_THAT(w.eviction_events(), IsEmpty());

  EXPECT_THAT(w.f.engine().evict_local_copies(kEvictionBudget), HasValue(true));
  EXPECT_FALSE(w.exists("Only/r.txt"));
  EXPECT_THAT(w.eviction_events(), ElementsAre(E(E::SpaceFreed{1, 7})));
}

// --- The marker across a crash and the store's failures --------------------------------------

struct CrashCase {
  const char* what;
  bool after_removal;  // the file was gone when the engine died
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.what; }

class CrashedEviction : public testing::TestWithParam<CrashCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, CrashedEviction,
                         testing::Values(CrashCase{"AfterTheRemoval", true},
                                         CrashCase{"BeforeTheRemoval", false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_P(CrashedEviction, TheNextPassSettlesTheMarker) {
  const CrashCase& c = GetParam();
  SqliteFaultVfs vfs;
  World w(true);
  const NodeId docs = w.folder(w.root(), "Docs");
  const NodeId a = w.file(docs, "a.txt", "alpha");
  w.sync();
  w.select({docs.text()});
  const RelPath target = split_path("Docs/a.txt");
  const auto die = [&] {
    w.f.fault_fs().crash();
    vfs.fail_at(SqliteFaultVfs::Op::Write, 1, SQLITE_IOERR_WRITE, SqliteFaultVfs::Files::Any, true);
  };
  if (c.after_removal) {
    w.f.fault_fs().set_after_hook([&](const FsCall& call, bool succeeded) {
      if (call.op == FsOp::RemoveFile && call.path == target && succeeded) die();
    });
  } else {
    // The switch alone would let this call through: it fails as the first one after the death.
    w.f.fault_fs().set_before_hook([&](const FsCall& call) {
      if (call.op != FsOp::RemoveFile || call.path != target) return;
      die();
      w.f.fault_fs().inject_fault(FsOp::RemoveFile, target, 1,
                                  platform::FsError{"", platform::FsErrorKind::Other});
    });
  }
  EXPECT_THAT(w.f.engine().sync_pass(), IsError());
  w.f.fault_fs().set_after_hook({});
  w.f.fault_fs().set_before_hook({});
  w.f.drop();
  vfs.disarm();
  w.f.fault_fs().recover();
  w.f.open_or_fail();
  ASSERT_EQ(w.marker(), std::optional<std::string>(a.text()));
  ASSERT_EQ(w.exists("Docs/a.txt"), !c.after_removal);
  // Nothing is evicted in the next pass: only the marker is settled.
  w.pause_guard();
  (void)w.f.take_events();

  (void)w.pass();

  EXPECT_EQ(w.marker(), std::nullopt);
  EXPECT_EQ(w.base_nodes().contains(a), !c.after_removal);
  EXPECT_EQ(w.exists("Docs/a.txt"), !c.after_removal);
  EXPECT_TRUE(w.exists("Docs"));
  EXPECT_THAT(w.eviction_events(), IsEmpty());
}

TEST(Eviction, AStoreErrorEndsTheCallWithoutSpaceFreed) {
  World w(false);
  const Tree t = make_tree(w);
  ASSERT_THAT(test_support::add_abort_trigger(w.f.db().connection(), "no_forget", "base",
                                              test_support::TriggerEvent::Delete),
              IsOk());

  EXPECT_THAT(w.f.engine().evict_local_copies(kEvictionBudget), IsError());

  EXPECT_THAT(w.eviction_events(), IsEmpty());
  // The deepest file went first; its rows and the marker stay for the next pass to settle.
  EXPECT_EQ(w.marker(), std::optional<std::string>(t.b.text()));
  EXPECT_FALSE(w.exists("Docs/sub/b.txt"));
  EXPECT_EQ(w.read("Docs/a.txt"), "alpha");
  EXPECT_EQ(w.base_nodes().size(), 6u);
}

// --- The selection ---------------------------------------------------------------------------

TEST(Selection, IsStoredOnceWithoutTheRootAndReadBackAtOpening) {
  SqliteFaultVfs vfs;
  World w(false);
  const Tree t = make_tree(w);
  w.select({w.root().text(), t.docs.text()});
  EXPECT_THAT(w.f.db().get_meta(meta_key::kSelective),
              HasValue(std::optional<std::string>("[\"" + t.docs.text() + "\"]")));

  vfs.reset_counts();
  w.select({t.docs.text()});
  EXPECT_EQ(vfs.count(SqliteFaultVfs::Op::Write), 0u);

  EXPECT_EQ(w.f.reopen().selective(), std::optional(std::set<std::string>{t.docs.text()}));

  vfs.fail_at(SqliteFaultVfs::Op::Write, 1, SQLITE_FULL, SqliteFaultVfs::Files::Any, true);
  EXPECT_THAT(w.f.engine().set_selection({t.keep.text()}), IsError());
  vfs.disarm();
  EXPECT_EQ(w.f.engine().selective(), std::optional(std::set<std::string>{t.docs.text()}));
}

TEST(Selection, TheFolderTreeIsEmptyBeforeTheFirstListing) {
  World w(false);
  const NodeId docs = w.folder(w.root(), "Docs");
  w.file(docs, "a.txt", "alpha");
  EXPECT_THAT(w.f.engine().folder_tree(), HasValue(plan::FolderTree{}));

  w.sync();
  w.select({docs.text()});
  auto tree = w.f.engine().folder_tree();
  ASSERT_THAT(tree, IsOk());
  EXPECT_EQ(*tree, plan::selection_tree(value_or_fail(db::load_remote(w.f.db())),
                                        value_or_fail(db::load_base(w.f.db())), w.root(), {docs}));
  ASSERT_EQ(tree->folders.size(), 1u);
  EXPECT_TRUE(tree->folders[0].online_only);
  EXPECT_EQ(tree->total_local, 5u);
}

TEST(Selection, ExclusionsAreNormalisedAndNeedAPathToTheRoot) {
  EngineFixture::Options options;
  options.names = platform::NamePlatform::Windows;
  EngineFixture f(std::move(options));
  f.open_or_fail();
  const auto remote_row = [](std::string id, std::optional<std::string> parent, std::string name,
                             protocol::NodeKind kind) {
    db::RemoteRow row;
    row.node_id = NodeId(std::move(id));
    if (parent) row.parent_id = NodeId(std::move(*parent));
    row.name = std::move(name);
    row.kind = kind;
    return row;
  };
  RemoteRows remote;
  for (db::RemoteRow row : {
           remote_row("r", std::nullopt, "", protocol::NodeKind::Folder),
           remote_row("d", "r", "Docs", protocol::NodeKind::Folder),
           remote_row("x", "d", "X.txt", protocol::NodeKind::File),
           // A folder whose parent has no row: its path cannot be built.
           remote_row("lost", "gone", "Lost", protocol::NodeKind::Folder),
       }) {
    remote.emplace(row.node_id, row);
  }
  BaseRows base;
  db::BaseRow docs;
  docs.node_id = NodeId("d");
  docs.parent_id = NodeId("r");
  docs.name = "Docs";
  docs.local_name = "Dòcs";  // the local copy under another spelling
  docs.kind = protocol::NodeKind::Folder;
  base.emplace(docs.node_id, docs);
  ASSERT_THAT(f.engine().set_selection({"d", "lost"}), IsOk());

  const SelectionExclusions excluded =
      EvictionTestPeer::selection_exclusions(f.engine(), remote, base, NodeId("r"));

  EXPECT_EQ(excluded.nodes, (std::set<NodeId>{NodeId("d"), NodeId("lost"), NodeId("x")}));
  EXPECT_THAT(texts(excluded.paths), ElementsAre("DOCS", "DÒCS"));
}

// --- Publishing pending local changes between passes ------------------------------------------

TEST(ScanPending, PublishesOnTheBoardAsAPassDoes) {
  SqliteFaultVfs vfs;
  World w(false);
  const Tree t = make_tree(w);
  w.select({t.docs.text()});
  auto board = std::make_shared<CrossMoveBoard>();
  w.f.engine().set_cross_move_board("personale", board);
  w.create("new.txt", "fresh");
  w.create("Docs/hidden.txt", "online only");
  const auto item = [&](std::string_view path) { return w.board_item(path); };
  // What another member would find on the board.
  const auto published = [&] {
    std::map<std::string, bool> out;
    for (const char* path : {"new.txt", "Docs/hidden.txt", "Keep/c.txt"}) {
      out[path] = board->get("altro", item(path));
    }
    return out;
  };
  const std::map<std::string, bool> expected = {
      {"new.txt", true}, {"Docs/hidden.txt", false}, {"Keep/c.txt", false}};

  vfs.reset_counts();
  ASSERT_THAT(w.f.engine().scan_pending(), IsOk());
  EXPECT_EQ(vfs.count(SqliteFaultVfs::Op::Write), 0u);
  EXPECT_EQ(published(), expected);

  // A pass that plans nothing publishes the same.
  board->clear_member("personale");
  EngineTestPeer::seams(w.f.engine()).planner = [](const plan::PlanInputs&) {
    return plan::Plan{};
  };
  w.pause_guard();  // the pass must not evict Docs before the comparison
  (void)w.pass();
  EXPECT_EQ(published(), expected);

  // Once the file is gone, the member's entry goes too.
  const plan::CrossMoveItem fresh = item("new.txt");
  ASSERT_THAT(w.f.fs().remove_file(split_path("new.txt")), IsOk());
  ASSERT_THAT(w.f.engine().scan_pending(), IsOk());
  EXPECT_FALSE(board->get("altro", fresh));
}

// Between a fleet's passes a member is also looked at for the board; whatever the selection
// leaves out of a pass's rows, or a look's, must not be missing from a later pass that needs
// it: one whose selection takes the folder back, and the eviction once the guard lets it run.
TEST(ScanPending, EveryPassPlansWithTheRowsItsSelectionKeeps) {
  World w(false);
  const Tree t = make_tree(w);
  w.f.engine().set_cross_move_board("personale", std::make_shared<CrossMoveBoard>());
  std::vector<std::set<std::string>> planned_with;
  EngineTestPeer::seams(w.f.engine()).planner = [&](const plan::PlanInputs& inputs) {
    std::set<std::string> nodes;
    for (const auto& [node, row] : inputs.base) nodes.insert(node.text());
    planned_with.push_back(std::move(nodes));
    return plan::build_plan(inputs);
  };
  const std::set<std::string> everything{t.docs.text(), t.a.text(), t.sub.text(),
                                         t.b.text(),    t.keep.text(), t.c.text()};
  const std::set<std::string> outside_docs{t.keep.text(), t.c.text()};

  struct Step {
    std::string what;
    std::function<void()> change;
    std::set<std::string> planned;
    bool docs_on_disk;
  };
  const std::vector<Step> steps{
      {"nothing changed", [] {}, everything, true},
      {"Docs online only, the guard holding its copies",
       [&] {
         w.pause_guard();
         w.select({t.docs.text()});
       },
       outside_docs, true},
      {"nothing changed since", [] {}, outside_docs, true},
      {"Docs synced again", [&] { w.select({}); }, everything, true},
      {"Docs online only again", [&] { w.select({t.docs.text()}); }, outside_docs, true},
      {"the guard lets the eviction run",
       [&] { ASSERT_THAT(w.f.db().delete_meta(meta_key::kGuardPaused), IsOk()); },
       outside_docs, false},
  };
  for (const Step& step : steps) {
    step.change();
    ASSERT_THAT(w.f.engine().scan_pending(), IsOk()) << step.what;
    (void)w.pass();
    ASSERT_FALSE(planned_with.empty()) << step.what;
    EXPECT_EQ(planned_with.back(), step.planned) << step.what;
    EXPECT_EQ(w.exists("Docs/sub/b.txt"), step.docs_on_disk) << step.what;
  }
  EXPECT_EQ(w.base_nodes(), (std::set<NodeId>{t.keep, t.c}));
}

TEST(ScanPending, EndsQuietlyWhenItCannotLook) {
  World w(false);
  make_tree(w);
  auto board = std::make_shared<CrossMoveBoard>();
  w.f.engine().set_cross_move_board("personale", board);
  w.create("new.txt", "fresh");
  const plan::CrossMoveItem item = w.board_item("new.txt");

  // The root cannot be listed: no scan, nothing published.
  w.f.fault_fs().inject_fault(FsOp::ReadDirDetailed, RelPath{}, 0,
                              platform::FsError{"", platform::FsErrorKind::Other});
  EXPECT_THAT(w.f.engine().scan_pending(), IsOk());
  EXPECT_FALSE(board->get("altro", item));
  w.f.fault_fs().clear_faults();

  // A standing stop: the member is not looked at.
  EngineTestPeer::standing_stop(w.f.engine()) =
      SyncState(SyncState::Stopped{StopReason::LocalRootUnavailable{}});
  EXPECT_THAT(w.f.engine().scan_pending(), IsOk());
  EXPECT_FALSE(board->get("altro", item));
  EngineTestPeer::standing_stop(w.f.engine()).reset();

  EXPECT_THAT(w.f.engine().scan_pending(), IsOk());
  EXPECT_TRUE(board->get("altro", item));
}

}  // namespace pass_eviction_stage_test
}  // namespace
}  // namespace engine
