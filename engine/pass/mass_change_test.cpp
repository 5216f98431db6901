/*
 * Checks how a planned batch of deletions or overwrites is held back, stored, announced and later
 * decided. Most tests build a plan and a `PassContext`, run `detect_mass_changes` on an engine
 * opened by the fixture, and then compare four results: the actions left in the plan, the held
 * count, the rows of the mass table, and the events and reports sent. The `Stored` tests put rows
 * into the table first, because what an earlier pass left there changes how the same plan is
 * judged. The `Resolve` tests add a base tree, remote rows and files on disk, then follow a
 * decision into the base and held tables. Two helpers, `shared_folders_hit` and
 * `count_within_window`, are also called directly.
 */
#include "engine/pass/mass_change.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/db/base_table.h"
#include "engine/db/held_table.h"
#include "engine/db/mass_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/recent_table.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine {
namespace {
namespace pass_mass_change_test {

using db::MassCategory;
using db::MassChange;
using db::MassState;
using plan::PlanAction;
using protocol::NodeId;
using protocol::Revision;
using test_support::ApiOp;
using test_support::EngineFixture;
using test_support::value_or_fail;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsOk;

constexpr std::uint64_t kStart = 1'000;  // the fixture clock's start
// SHA-256 of "abc".
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The category number is part of the id, so plans of two categories can be joined without their
// nodes colliding.
std::string node_of(MassCategory category, std::size_t i) {
  return "c" + std::to_string(static_cast<int>(category)) + "-" + std::to_string(i);
}

// The path depends on the index alone, so actions of different categories with the same number
// share a path and differ only in their node id.
std::string path_of(std::size_t i) { return "d/f" + std::to_string(i) + ".txt"; }

// The action of `category` for node `id` at `path`, as the planner would make it.
PlanAction counted(MassCategory category, const std::string& id, const std::string& path) {
  const NodeId node(id);
  const RelPath rel = split_path(path);
  switch (category) {
    case MassCategory::DeleteUpload:
      return PlanAction::RemoteTrash{node, Revision("r"), rel};
    case MassCategory::DeleteDownload:
      return PlanAction::LocalDelete{node, rel, std::string(64, 'a')};
    case MassCategory::ModifyUpload:
      // The `Overwrite` target is what makes this upload a modification; the rule table also plans
      // an upload without one, which is not counted.
      return PlanAction::Upload{rel, PlanAction::Overwrite{node, Revision("r")},
                                std::string(64, 'a'), platform::FsMeta{}};
    case MassCategory::ModifyDownload:
      // The digest marks a download that replaces a local file. With `std::nullopt` in its place
      // the download brings a new file and is not counted.
      return PlanAction::Download{node, rel, std::string(64, 'a'), false};
  }
  // Reached only for a value outside the four enumerators; it keeps the function returning on
  // every path.
  return PlanAction::RemoteMkdir{rel};
}

// `count` actions of `category`, numbered from `first`.
std::vector<PlanAction> actions(MassCategory category, std::size_t count, std::size_t first = 0) {
  // `first` selects a later stretch: `actions(c, 20, 40)` gives the nodes 40 to 59, which are the
  // last 20 of `nodes(c, 60)`.
  std::vector<PlanAction> plan;
  for (std::size_t i = first; i < first + count; ++i) {
    plan.push_back(counted(category, node_of(category, i), path_of(i)));
  }
  return plan;
}

void append(std::vector<PlanAction>& to, std::vector<PlanAction> more) {
  for (PlanAction& action : more) to.push_back(std::move(action));
}

db::BaseRow base_file(const std::string& id, const std::string& parent = "0") {
  return test_support::sample_base(id, parent);
}

db::BaseRow base_folder(const std::string& id, const std::string& local_name,
                        const std::string& parent = "0") {
  // Starts from the sample file row and turns it into a folder: the kind changes and the digest
  // goes, since a folder has no content. The base row is how detection learns that a planned trash
  // is a folder, as the action itself does not say so.
  db::BaseRow row = test_support::sample_base(id, parent);
  row.kind = protocol::NodeKind::Folder;
  row.local_name = local_name;
  row.sha256.reset();
  return row;
}

db::RemoteRow remote_folder(const std::string& id, const std::string& name,
                            std::optional<std::string> parent, bool shared = false) {
  db::RemoteRow row;
  row.node_id = NodeId(id);
  // Without a parent the row is a root, where a walk up through the parents ends.
  if (parent) row.parent_id = NodeId(*parent);
  row.name = name;
  row.kind = protocol::NodeKind::Folder;
  row.revision = Revision("r-" + id);
  row.shared = shared;
  return row;
}

MassChange stored_change(std::string id, MassCategory category, MassState state,
                         std::vector<std::string> items) {
  MassChange change;
  change.id = std::move(id);
  change.category = category;
  change.state = state;
  // The sample must be built before `items` is moved away below. Entry i of the sample belongs to
  // item i, and the "p/" prefix differs from the "d/f" paths of the planned actions, so a test can
  // tell whether a path came from the stored row or from the plan.
  for (const std::string& item : items) change.sample.push_back("p/" + item);
  change.items = std::move(items);
  return change;
}

// Takes the same numbering as `actions`, so `nodes(c, n, k)` lists exactly the ids that
// `actions(c, n, k)` plans, in the same order.
std::vector<std::string> nodes(MassCategory category, std::size_t count, std::size_t first = 0) {
  std::vector<std::string> ids;
  for (std::size_t i = first; i < first + count; ++i) ids.push_back(node_of(category, i));
  return ids;
}

std::vector<protocol::MassChangeReport> reports(EngineFixture& f) {
  std::vector<protocol::MassChangeReport> sent;
  // Reads the recorded calls without clearing them, so the list grows over a test's steps. A test
  // that resolves repeatedly has to look at the last entry or at the total.
  for (const auto& call : f.api().hooks().calls_of(ApiOp::ReportMassChange)) {
    sent.push_back(*call.mass_change);
  }
  return sent;
}

std::vector<EngineEvent::MassChangePending> pending_events(EngineFixture& f) {
  std::vector<EngineEvent::MassChangePending> events;
  for (const EngineEvent& event : f.take_events()) {
    // Events of other kinds are passed over, so an empty result means only that no mass change was
    // announced.
    if (const auto* pending = event.get_if<EngineEvent::MassChangePending>()) {
      events.push_back(*pending);
    }
  }
  return events;
}

// The mass rows as (category, state, number of items), in table order.
struct RowShape {
  MassCategory category = MassCategory::DeleteUpload;
  MassState state = MassState::Pending;
  std::size_t items = 0;
  friend bool operator==(const RowShape&, const RowShape&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print mismatches as readable
// text instead of raw bytes.
void PrintTo(const RowShape& row, std::ostream* out) {
  *out << db::mass_category_text(row.category) << "/" << db::mass_state_text(row.state) << "/"
       << row.items;
}

std::vector<RowShape> row_shapes(EngineFixture& f) {
  std::vector<RowShape> shapes;
  for (const MassChange& row : value_or_fail(db::load_mass(f.db()))) {
    shapes.push_back({row.category, row.state, row.items.size()});
  }
  return shapes;
}

// --- The rule table ----------------------------------------------------------------------------

struct RecentRows {
  // A group of `count` equal rows to put into the table of recent changes before detection runs.
  MassCategory category = MassCategory::DeleteUpload;
  std::size_t count = 0;
  std::uint64_t age_ms = 0;  // before the detection's now
};

// The cases fill these fields by position, so a new field belongs at the end or every case has to
// be adapted. Fields left out keep their defaults; a case that stops before `triggers` therefore
// expects the plan to run.
struct RuleCase {
  std::string name;
  // Empty means that no protection rule is configured, and the built-in limits decide alone.
  std::optional<MassChangeRule> protection;
  bool guard = false;
  MassCategory category = MassCategory::DeleteUpload;
  std::size_t planned_files = 0;
  std::size_t planned_folders = 0;  // category 0 trashes of base folders
  std::vector<RecentRows> recent = {};
  // These enlarge the base so that the planned files are only a part of it. They matter for the
  // rule without confirmation, where 6 files of 6 wait but 6 of 7 run.
  std::size_t base_files = 0;  // base file rows beside the planned ones
  // Expected: every planned counted action held, and one pending row of them (or nothing).
  bool triggers = false;
};

// With confirmation, server deletions wait once the files planned now plus those recent within 30
// s exceed 10: 6 + 5 = 11 waits, 5 + 5 = 10 runs. Folders do not add to this sum.
constexpr MassChangeRule kConfirm{.threshold = 10, .window_ms = 30'000, .confirm = true};
// Without confirmation the threshold of 10 does not hold back a part of the base, as 100 of 1000
// files run. What waits is the loss of all base files, and only from 6 files on, since 5 of 5
// still run.
constexpr MassChangeRule kNoConfirm{.threshold = 10, .window_ms = 30'000, .confirm = false};
// Larger than the greatest age in the table, 600'001, so the unsigned subtraction `kNow - age_ms`
// cannot wrap.
constexpr std::uint64_t kNow = 2'000'000;

TEST(DetectMassChanges, RuleTable) {
  using C = MassCategory;
  // The cases come in pairs around each limit. Without a rule the limit is 50 within 600'000 ms,
  // and only more than 50 waits: 30 planned + 20 recent = 50 runs, 30 + 21 = 51 waits. A
  // protection rule replaces this limit for deletions towards the server only; deletions coming
  // from the server keep it. The upload guard lifts it for overwriting uploads but not for
  // replacing downloads.
  const std::vector<RuleCase> cases = {
      {"no rule: 50 trashes run", {}, false, C::DeleteUpload, 50},
      {"no rule: 51 trashes wait", {}, false, C::DeleteUpload, 51, 0, {}, 0, true},
      {"no rule: folders count too", {}, false, C::DeleteUpload, 40, 11, {}, 0, true},
      {"no rule: 30 after 21 recent wait", {}, false, C::DeleteUpload, 30, 0,
       {{C::DeleteUpload, 21, 599'000}}, 0, true},
      {"no rule: 30 after 20 recent run", {}, false, C::DeleteUpload, 30, 0,
       {{C::DeleteUpload, 20, 1'000}}, 0, false},
      {"no rule: recent rows past the window are forgotten", {}, false, C::DeleteUpload, 30, 0,
       {{C::DeleteUpload, 21, 600'001}}, 0, false},
      {"no rule: recent rows of another category do not count", {}, false, C::DeleteUpload, 30,
       0, {{C::DeleteDownload, 21, 1'000}}, 0, false},
      {"confirm: 10 files run", kConfirm, false, C::DeleteUpload, 10, 0, {}, 100},
      {"confirm: 11 files wait", kConfirm, false, C::DeleteUpload, 11, 0, {}, 100, true},
      {"confirm: folders do not count", kConfirm, false, C::DeleteUpload, 10, 5, {}, 100},
      {"confirm: 6 after 5 within the rule's window wait", kConfirm, false, C::DeleteUpload, 6,
       0, {{C::DeleteUpload, 5, 30'000}}, 100, true},
      {"confirm: 5 after 5 within the window run", kConfirm, false, C::DeleteUpload, 5, 0,
       {{C::DeleteUpload, 5, 30'000}}, 100},
      {"confirm: recent rows past the rule's window do not count", kConfirm, false,
       C::DeleteUpload, 6, 0, {{C::DeleteUpload, 5, 30'001}}, 100},
      {"confirm: one more after 51 recent waits", kConfirm, false, C::DeleteUpload, 1, 0,
       {{C::DeleteUpload, 51, 1'000}}, 100, true},
      {"no confirm: 6 of 6 files wait", kNoConfirm, false, C::DeleteUpload, 6, 0, {}, 0, true},
      {"no confirm: 5 of 5 files run", kNoConfirm, false, C::DeleteUpload, 5, 0, {}, 0},
      {"no confirm: 100 of 1000 run", kNoConfirm, false, C::DeleteUpload, 100, 0, {}, 900},
      {"no confirm: 6 of 7 run", kNoConfirm, false, C::DeleteUpload, 6, 0, {}, 1},
      {"no confirm: recent rows do not count", kNoConfirm, false, C::DeleteUpload, 5, 0,
       {{C::DeleteUpload, 100, 1'000}}, 0},
      {"local deletions: 50 run", kConfirm, false, C::DeleteDownload, 50},
      {"local deletions: 51 wait, whatever the rule", kConfirm, false, C::DeleteDownload, 51, 0,
       {}, 0, true},
      {"local deletions: 40 after 11 recent wait", {}, false, C::DeleteDownload, 40, 0,
       {{C::DeleteDownload, 11, 10}}, 0, true},
      {"guard on: 100 overwrites run", {}, true, C::ModifyUpload, 100},
      {"guard on: 100 overwrites after 100 recent run", {}, true, C::ModifyUpload, 100, 0,
       {{C::ModifyUpload, 100, 10}}},
      {"guard off: 50 overwrites run", {}, false, C::ModifyUpload, 50},
      {"guard off: 51 overwrites wait", {}, false, C::ModifyUpload, 51, 0, {}, 0, true},
      {"guard off: 40 after 11 recent wait", {}, false, C::ModifyUpload, 40, 0,
       {{C::ModifyUpload, 11, 10}}, 0, true},
      {"replacing downloads: 50 run", {}, false, C::ModifyDownload, 50},
      {"replacing downloads: 51 wait", kNoConfirm, true, C::ModifyDownload, 51, 0, {}, 0, true},
  };
  // A failed `ASSERT` leaves the whole test, so the cases after the first fatal failure do not
  // run.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture::Options options;
    options.config.protection = c.protection;
    options.config.upload_guard = c.guard;
    // Each case gets its own fixture, because recent rows, mass rows and recorded reports would
    // otherwise carry over into the next count.
    EngineFixture f(options);
    Engine& engine = f.open_or_fail();
    // Moves the clock from its start to exactly `kNow`, so that the ages in the cases are measured
    // from the moment of detection.
    f.clock().advance(kNow - kStart);
    for (const RecentRows& rows : c.recent) {
      for (std::size_t i = 0; i < rows.count; ++i) {
        // An age of 600'001 is stored as time 1'399'999, one millisecond too old for the 600'000
        // ms window.
        ASSERT_THAT(db::insert_recent(f.db(), static_cast<std::int64_t>(kNow - rows.age_ms),
                                      rows.category),
                    IsOk());
      }
    }
    PassContext pass;
    for (std::size_t i = 0; i < c.base_files; ++i) {
      const db::BaseRow row = base_file("other-" + std::to_string(i));
      // The rows go into the pass and not into the database; detection takes the size of the base
      // from the pass it is given.
      pass.base_rows.emplace(row.node_id, row);
    }
    std::vector<PlanAction> plan = actions(c.category, c.planned_files);
    for (std::size_t i = 0; i < c.planned_files; ++i) {
      const db::BaseRow row = base_file(node_of(c.category, i));
      // The planned files are part of the base too. With 6 planned and `base_files` 0 the plan
      // covers the whole base; with `base_files` 1 it covers 6 of 7.
      pass.base_rows.emplace(row.node_id, row);
    }
    for (std::size_t i = 0; i < c.planned_folders; ++i) {
      const std::string id = "folder-" + std::to_string(i);
      plan.push_back(counted(c.category, id, "dir" + std::to_string(i)));
      // Without this row the planned trash would be taken for a file, and the cases about folders
      // would count wrongly.
      pass.base_rows.emplace(NodeId(id), base_folder(id, "dir" + std::to_string(i)));
    }
    // Actions that are never counted travel through untouched.
    plan.push_back(PlanAction::RemoteMkdir{split_path("new")});
    plan.push_back(PlanAction::Upload{split_path("new/a.txt"), std::nullopt, std::string(64, 'a'),
                                      platform::FsMeta{}});
    plan.push_back(PlanAction::Download{NodeId("fresh"), split_path("b.txt"), std::nullopt, false});
    const std::size_t counted_actions = c.planned_files + c.planned_folders;

    ASSERT_THAT(engine.detect_mass_changes(plan, pass), IsOk());

    // Holding is all or nothing within a case: once the limit is passed, the folders are held with
    // the files, even where only the files were counted.
    const std::size_t held = c.triggers ? counted_actions : 0;
    EXPECT_EQ(pass.report.held, held);
    // The 3 are the mkdir, the new upload and the new download added above.
    EXPECT_EQ(plan.size(), counted_actions - held + 3);
    // The download was added last, so this also shows that taking out held actions keeps the order
    // of the rest.
    EXPECT_TRUE(plan.back().is<PlanAction::Download>());
    const std::vector<RowShape> rows = row_shapes(f);
    const std::size_t made = c.triggers ? 1 : 0;
    ASSERT_EQ(rows.size(), made);
    EXPECT_EQ(pending_events(f).size(), made);
    EXPECT_EQ(reports(f).size(), made);
    if (c.triggers) {
      EXPECT_EQ(rows[0], (RowShape{c.category, MassState::Pending, counted_actions}));
    }
    // Detection forgets what fell out of the window, and nothing else.
    std::size_t kept = 0;
    // Rows are kept for 600'000 ms inclusive, whatever the window of the protection rule. The rows
    // aged 30'001 therefore stay in the table although the 30'000 ms rule no longer counts them.
    for (const RecentRows& r : c.recent) kept += r.age_ms <= 600'000 ? r.count : 0;
    EXPECT_EQ(value_or_fail(db::load_recent(f.db())).size(), kept);
  }
}

TEST(DetectMassChanges, TheNewChangeAsStoredAnnouncedAndReported) {
  EngineFixture::Options options;
  options.config.protection = kConfirm;
  EngineFixture f(options);
  Engine& engine = f.open_or_fail();
  // The call is recorded although it fails, and detection still succeeds: a change waits whether
  // or not the server could be told about it.
  f.api().hooks().add_fault({.op = ApiOp::ReportMassChange});  // dropped
  PassContext pass;
  // These 23 files get no base rows, and an item without a base row counts as a file. That puts
  // the plan above the threshold of 10 without the two folders.
  std::vector<PlanAction> plan = actions(MassCategory::DeleteUpload, 23);
  for (int i = 0; i < 2; ++i) {
    const std::string id = "dir-" + std::to_string(i);
    plan.push_back(counted(MassCategory::DeleteUpload, id, "dir" + std::to_string(i)));
    pass.base_rows.emplace(NodeId(id), base_folder(id, "dir" + std::to_string(i)));
  }

  ASSERT_THAT(engine.detect_mass_changes(plan, pass), IsOk());

  const std::vector<MassChange> rows = value_or_fail(db::load_mass(f.db()));
  ASSERT_EQ(rows.size(), 1u);
  const MassChange& row = rows[0];
  // The items are expected in plan order, files first and then the folders, because that is how
  // the plan was built.
  std::vector<std::string> items = nodes(MassCategory::DeleteUpload, 23);
  items.push_back("dir-0");
  items.push_back("dir-1");
  EXPECT_EQ(row.items, items);
  // The stored sample is not cut to 20; only the sample paths of the event and of the report are.
  ASSERT_EQ(row.sample.size(), 25u);
  EXPECT_EQ(row.sample[0], "d/f0.txt");
  EXPECT_EQ(row.sample[24], "dir1/");
  EXPECT_THAT(row.shared, IsEmpty());
  EXPECT_EQ(row.state, MassState::Pending);

  const auto events = pending_events(f);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, row.id);
  EXPECT_EQ(events[0].kind, protocol::MassChangeKind::Delete);
  EXPECT_EQ(events[0].direction, protocol::ChangeDirection::Upload);
  EXPECT_EQ(events[0].count, 23u);  // files only
  EXPECT_EQ(events[0].sample_paths.size(), 20u);
  EXPECT_EQ(events[0].paths, row.sample);

  const auto sent = reports(f);
  ASSERT_EQ(sent.size(), 1u);
  // The window reported is 600 s although the configured rule has one of 30 s, so it does not tell
  // which window triggered the change.
  EXPECT_EQ(sent[0], (protocol::MassChangeReport{
                         .report_id = row.id,
                         .kind = protocol::MassChangeKind::Delete,
                         .direction = protocol::ChangeDirection::Upload,
                         .count = 25,  // every item, folders included
                         .window_s = 600,
                         .sample_paths = std::vector<std::string>(row.sample.begin(),
                                                                  row.sample.begin() + 20),
                         .decision = protocol::MassChangeDecision::Pending}));
}

TEST(DetectMassChanges, FolderPathsGetTheirSlashOnlyUnderProtection) {
  for (const bool protection : {false, true}) {
    SCOPED_TRACE(protection);
    EngineFixture::Options options;
    if (protection) options.config.protection = kConfirm;
    // Lowers the built-in limit to the rule's value, so that the same plan waits in both runs: 11
    // files + 1 folder = 12 without protection, 11 files with it, each above 10.
    options.config.mass_change_threshold = 10;
    EngineFixture f(options);
    Engine& engine = f.open_or_fail();
    PassContext pass;
    pass.base_rows.emplace(NodeId("dir"), base_folder("dir", "Dir"));
    std::vector<PlanAction> plan;
    // The folder is planned first so that its path is the first one in the event.
    plan.push_back(counted(MassCategory::DeleteUpload, "dir", "Dir"));
    append(plan, actions(MassCategory::DeleteUpload, 11));
    ASSERT_THAT(engine.detect_mass_changes(plan, pass), IsOk());
    const auto events = pending_events(f);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].paths.size(), 12u);
    EXPECT_EQ(events[0].paths[0], protection ? "Dir/" : "Dir");
    EXPECT_EQ(events[0].count, protection ? 11u : 12u);
  }
}

// --- Shared folders -----------------------------------------------------------------------------

// Remote tree: root 0 > Top (t) > Mid (m) > Shared (s, shared); 0 > Alone (a, shared);
// 0 > Plain (p).
PassContext shared_tree() {
  // Only Mid gets a base row. A path through it therefore has to use the local name, while Top and
  // Shared fall back to the names of the remote rows.
  PassContext pass;
  for (const db::RemoteRow& row :
       {remote_folder("0", "", std::nullopt), remote_folder("t", "Top", "0"),
        remote_folder("m", "Mid", "t"), remote_folder("s", "Shared", "m", true),
        remote_folder("a", "Alone", "0", true), remote_folder("p", "Plain", "0")}) {
    pass.remote_rows.emplace(row.node_id, row);
  }
  // The local name of Mid differs from the server's.
  pass.base_rows.emplace(NodeId("m"), base_folder("m", "Mid local", "t"));
  return pass;
}

TEST(SharedFoldersHit, NamesTheSharedFoldersReached) {
  struct Case {
    std::string name;
    std::vector<MassCandidate> candidates;
    std::vector<std::string> expected;
  };
  // The walk starts at the shared folder and gathers names until it meets a candidate. From s it
  // passes m as "Mid local" and stops at t, which gives "Top" + "/Mid local" + "/Shared". If m is
  // a candidate too, it is met first and its path is used, with the same result here. The root
  // candidate has an empty path, so Alone comes out as "/Alone".
  const std::vector<Case> cases = {
      {"a deleted ancestor", {{"t", "Top/"}}, {"Top/Mid local/Shared"}},
      {"the shared folder itself", {{"s", "Top/Mid local/Shared/"}}, {"Top/Mid local/Shared/"}},
      {"the nearest deleted ancestor wins", {{"t", "Top/"}, {"m", "Top/Mid local/"}},
       {"Top/Mid local/Shared"}},
      {"two shared folders, in node-id order", {{"s", "S"}, {"0", ""}}, {"/Alone", "S"}},
      {"a path without slash", {{"t", "Top"}}, {"Top/Mid local/Shared"}},
      {"unrelated deletions", {{"p", "Plain/"}, {"x", "x.txt"}}, {}},
      {"nothing deleted", {}, {}},
  };
  const PassContext pass = shared_tree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CandidateRefs refs(c.candidates.begin(), c.candidates.end());
    EXPECT_EQ(shared_folders_hit(pass, refs), c.expected);
  }
}

TEST(SharedFoldersHit, ACycleOfParentsEnds) {
  PassContext pass;
  // The parents of a and b point at each other, so neither walk reaches a root.
  for (const db::RemoteRow& row : {remote_folder("a", "A", "b", true), remote_folder("b", "B", "a")}) {
    pass.remote_rows.emplace(row.node_id, row);
  }
  // The candidate lies outside the cycle. No row on the walk matches it, so only the limit on
  // parent steps ends the search.
  const std::vector<MassCandidate> candidates = {{"x", "x"}};
  EXPECT_THAT(shared_folders_hit(pass, CandidateRefs(candidates.begin(), candidates.end())),
              IsEmpty());
}

TEST(DetectMassChanges, DeletingASharedFolderWaitsUnderProtectionOnly) {
  for (const bool protection : {false, true}) {
    SCOPED_TRACE(protection);
    EngineFixture::Options options;
    // A single folder with no counted file is below the limits of this rule, so the shared folder
    // beneath it is the only reason to wait.
    if (protection) options.config.protection = kNoConfirm;
    EngineFixture f(options);
    Engine& engine = f.open_or_fail();
    PassContext pass = shared_tree();
    // Makes t a folder in the base; as an item without a base row it would count as a file and the
    // event would say 1 instead of 0.
    pass.base_rows.emplace(NodeId("t"), base_folder("t", "Top"));
    std::vector<PlanAction> plan;
    plan.push_back(counted(MassCategory::DeleteUpload, "t", "Top"));
    ASSERT_THAT(engine.detect_mass_changes(plan, pass), IsOk());
    const auto events = pending_events(f);
    if (!protection) {
      EXPECT_EQ(plan.size(), 1u);
      EXPECT_THAT(events, IsEmpty());
      // Without protection the deletion stays in the plan and nothing is announced, although the
      // same shared folder would be reached.
      continue;
    }
    EXPECT_THAT(plan, IsEmpty());
    EXPECT_EQ(pass.report.held, 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0].shared_folders, ElementsAre("Top/Mid local/Shared"));
    EXPECT_EQ(events[0].count, 0u);  // one folder, no file
    EXPECT_THAT(value_or_fail(db::load_mass(f.db()))[0].shared,
                ElementsAre("Top/Mid local/Shared"));
  }
}

TEST(CountWithinWindow, Boundaries) {
  struct Case {
    std::vector<std::int64_t> times;
    std::uint64_t now;
    std::uint64_t window;
    std::uint64_t expected;
  };
  // The times are signed and the clock is not, so both ends need a rule: 150 seen from 100 has
  // distance 0, not a wrapped huge number, and -5 has the same distance as 0, which is 100 here
  // and lies outside a window of 99.
  const std::vector<Case> cases = {
      {{}, 100, 10, 0},
      {{90, 89, 100}, 100, 10, 2},   // now - t == window counts, one more does not
      {{150}, 100, 0, 1},            // a time after now counts as now
      {{-5, 0}, 100, 100, 2},        // a negative time counts as 0
      {{-5, 0}, 100, 99, 0},
      {{0}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_within_window(c.times, c.now, c.window), c.expected)
        << c.now << " " << c.window;
  }
}

// --- Stored mass changes and the plan --------------------------------------------------------

struct Stored : testing::Test {
  EngineFixture f;
  // Points into the fixture and ends with `drop()`; a test that reopens the engine has to set it
  // again.
  Engine* engine = nullptr;
  // Its base rows are empty unless a test adds some, so the planned items count as files.
  PassContext pass;

  void SetUp() override { engine = &f.open_or_fail(); }
  // A failing `ASSERT` in a helper leaves only the helper; the test goes on and fails again at its
  // own checks.
  void store(const MassChange& change) { ASSERT_THAT(db::upsert_mass(f.db(), change), IsOk()); }
  void detect(std::vector<PlanAction>& plan) {
    ASSERT_THAT(engine->detect_mass_changes(plan, pass), IsOk());
  }
  MassChange only_row() {
    const auto rows = value_or_fail(db::load_mass(f.db()));
    EXPECT_EQ(rows.size(), 1u);
    // A function with a return value cannot use `ASSERT`, so an empty table gives a default row
    // instead of reading past the end.
    return rows.empty() ? MassChange{} : rows[0];
  }
};

TEST_F(Stored, APendingChangeShrinksToItsItemsStillPlanned) {
  // Items 0 to 59 are stored and only 40 to 59 are planned again. These 20 are far below the limit
  // of 50; they are held because they already belong to a pending change.
  store(stored_change("m1", MassCategory::DeleteDownload, MassState::Pending,
                      nodes(MassCategory::DeleteDownload, 60)));
  std::vector<PlanAction> plan = actions(MassCategory::DeleteDownload, 20, 40);
  detect(plan);
  EXPECT_THAT(plan, IsEmpty());
  EXPECT_EQ(pass.report.held, 20u);
  const MassChange row = only_row();
  EXPECT_EQ(row.items, nodes(MassCategory::DeleteDownload, 20, 40));
  // The sample is cut along with the items, so its first entry now belongs to item 40 and still
  // has the stored "p/" path.
  EXPECT_EQ(row.sample.front(), "p/" + node_of(MassCategory::DeleteDownload, 40));
  EXPECT_EQ(row.state, MassState::Pending);
  // The change was announced when it was made; shrinking it must not announce or report it a
  // second time.
  EXPECT_THAT(pending_events(f), IsEmpty());
  EXPECT_THAT(reports(f), IsEmpty());
}

TEST_F(Stored, APendingChangeWhoseChangesVanishedGoesSilently) {
  store(stored_change("m1", MassCategory::DeleteDownload, MassState::Pending,
                      nodes(MassCategory::DeleteDownload, 60)));
  // None of the planned actions belongs to the stored change, so the row loses its last item and
  // is removed. The three actions of the other category run.
  std::vector<PlanAction> plan = actions(MassCategory::DeleteUpload, 3);
  detect(plan);
  EXPECT_EQ(plan.size(), 3u);
  EXPECT_THAT(row_shapes(f), IsEmpty());
  EXPECT_THAT(pending_events(f), IsEmpty());
}

TEST_F(Stored, AFurtherChangeWaitsAsAnotherPendingChange) {
  // Far below the threshold: the waiting change alone holds the new one back.
  store(stored_change("m1", MassCategory::DeleteDownload, MassState::Pending,
                      nodes(MassCategory::DeleteDownload, 10)));
  // The first 10 actions match the stored items and the eleventh is new. It gets a row of its own,
  // so the user decides about it separately, and only this new row causes an event and a report.
  std::vector<PlanAction> plan = actions(MassCategory::DeleteDownload, 11);
  append(plan, actions(MassCategory::DeleteUpload, 2));
  detect(plan);
  EXPECT_EQ(plan.size(), 2u);  // the other category runs
  EXPECT_EQ(pass.report.held, 11u);
  EXPECT_EQ(row_shapes(f), (std::vector<RowShape>{
                               {MassCategory::DeleteDownload, MassState::Pending, 10},
                               {MassCategory::DeleteDownload, MassState::Pending, 1}}));
  const auto events = pending_events(f);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0].paths, ElementsAre(path_of(10)));
  EXPECT_EQ(reports(f).size(), 1u);
}

TEST_F(Stored, UnderProtectionSmallDeletionsRunWhileAnOlderChangeWaits) {
  // The rule is set between closing the engine and opening it again, so that the new engine runs
  // with it.
  f.drop();
  f.config().protection = kConfirm;
  engine = &f.open_or_fail();
  store(stored_change("m1", MassCategory::DeleteUpload, MassState::Pending,
                      nodes(MassCategory::DeleteUpload, 20)));
  // 20 of the 23 belong to the waiting change and stay held. The remaining 3 are judged alone
  // against the threshold of 10 and run, unlike in the test above, where no rule is set and one
  // new item has to wait.
  std::vector<PlanAction> plan = actions(MassCategory::DeleteUpload, 23);
  detect(plan);
  EXPECT_EQ(plan.size(), 3u);  // the three new ones, below the threshold
  EXPECT_EQ(pass.report.held, 20u);
  EXPECT_EQ(row_shapes(f),
            (std::vector<RowShape>{{MassCategory::DeleteUpload, MassState::Pending, 20}}));
}

TEST_F(Stored, AnApprovedChangeRunsAndGoes) {
  struct Case {
    std::string name;
    std::size_t planned;  // of the row's 3 items, from the first
    std::vector<std::string> left;
  };
  // Approved items leave the row as soon as they are let through. Those not planned yet keep their
  // approval for a later pass, as item 2 does in the second case. If none is planned, the row goes
  // as a whole, so an old approval does not linger.
  const std::vector<Case> cases = {
      {"all three run", 3, {}},
      {"two run, one is left", 2, {node_of(MassCategory::DeleteDownload, 2)}},
      {"none planned any more", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case leaves a row behind. Deleting also succeeds when there is none, as in the
    // first round.
    ASSERT_THAT(db::delete_mass(f.db(), "m1"), IsOk());
    store(stored_change("m1", MassCategory::DeleteDownload, MassState::Approved,
                        nodes(MassCategory::DeleteDownload, 3)));
    std::vector<PlanAction> plan = actions(MassCategory::DeleteDownload, c.planned);
    // A new pass for each case, so that the held count starts at 0.
    PassContext fresh;
    ASSERT_THAT(engine->detect_mass_changes(plan, fresh), IsOk());
    EXPECT_EQ(plan.size(), c.planned);
    EXPECT_EQ(fresh.report.held, 0u);
    const auto rows = value_or_fail(db::load_mass(f.db()));
    if (c.left.empty()) {
      EXPECT_THAT(rows, IsEmpty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].items, c.left);
      EXPECT_THAT(rows[0].sample, ElementsAre("p/" + c.left[0]));
      EXPECT_EQ(rows[0].state, MassState::Approved);
    }
  }
}

TEST_F(Stored, ApprovedItemsAreNotCountedTowardsANewChange) {
  store(stored_change("m1", MassCategory::DeleteDownload, MassState::Approved,
                      nodes(MassCategory::DeleteDownload, 40)));
  // 90 planned minus 40 approved leaves 50, which is not more than 50. If the approved items were
  // counted, 90 would make the rest wait.
  std::vector<PlanAction> plan = actions(MassCategory::DeleteDownload, 90);
  detect(plan);
  EXPECT_EQ(plan.size(), 90u);  // 40 approved run, 50 new are not above the threshold
  EXPECT_THAT(row_shapes(f), IsEmpty());
}

TEST_F(Stored, ADamagedSampleIsCutWithoutReadingPastItsEnd) {
  store(stored_change("m1", MassCategory::DeleteDownload, MassState::Pending,
                      nodes(MassCategory::DeleteDownload, 3)));
  store(stored_change("m2", MassCategory::DeleteUpload, MassState::Approved,
                      nodes(MassCategory::DeleteUpload, 3)));
  // The statement has no condition, so it damages the samples of both rows while their items stay
  // readable.
  test_support::run_sql(f.db().connection(), "UPDATE mass SET sample='not a list'");
  // Plans items 1 and 2 of the pending row and item 0 of the approved one, so both rows lose an
  // item and both have their sample cut.
  std::vector<PlanAction> plan = actions(MassCategory::DeleteDownload, 1, 1);
  append(plan, actions(MassCategory::DeleteDownload, 1, 2));
  append(plan, actions(MassCategory::DeleteUpload, 1, 0));
  detect(plan);
  const auto rows = value_or_fail(db::load_mass(f.db()));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].items, nodes(MassCategory::DeleteDownload, 2, 1));
  EXPECT_THAT(rows[0].sample, ElementsAre(path_of(1), path_of(2)));  // the candidates' paths
  EXPECT_EQ(rows[1].items, nodes(MassCategory::DeleteUpload, 2, 1));
  // The items left in the approved row are not planned in this pass. Neither the damaged sample
  // nor a candidate has a path for them, so empty strings keep the sample as long as the items.
  EXPECT_THAT(rows[1].sample, ElementsAre("", ""));
  EXPECT_EQ(pass.report.held, 2u);
}

TEST_F(Stored, ARowWithDamagedItemsIsReplacedByAFreshJudgement) {
  store(stored_change("m1", MassCategory::DeleteDownload, MassState::Pending,
                      nodes(MassCategory::DeleteDownload, 51)));
  // With an unreadable list, the row can no longer claim any planned action. All 51 are judged as
  // new and held under a new id, with a new event.
  test_support::run_sql(f.db().connection(), "UPDATE mass SET items='[1,2'");
  std::vector<PlanAction> plan = actions(MassCategory::DeleteDownload, 51);
  detect(plan);
  EXPECT_THAT(plan, IsEmpty());
  const MassChange row = only_row();
  EXPECT_NE(row.id, "m1");
  EXPECT_EQ(row.items, nodes(MassCategory::DeleteDownload, 51));
  EXPECT_EQ(pending_events(f).size(), 1u);

  // Below the rule, the same damage lets the changes run.
  test_support::run_sql(f.db().connection(), "UPDATE mass SET items='[1,2'");
  // 10 actions are below the limit, and the unreadable row does not hold them back as a readable
  // pending row would. The row itself is removed.
  plan = actions(MassCategory::DeleteDownload, 10);
  detect(plan);
  EXPECT_EQ(plan.size(), 10u);
  EXPECT_THAT(row_shapes(f), IsEmpty());
}

TEST_F(Stored, AStoreErrorEndsTheDetection) {
  // Makes an insert into the mass table fail, which is the step that stores a new change.
  ASSERT_THAT(test_support::add_abort_trigger(f.db().connection(), "no_mass", "mass",
                                              test_support::TriggerEvent::Insert),
              IsOk());
  std::vector<PlanAction> plan = actions(MassCategory::DeleteDownload, 51);
  EXPECT_FALSE(engine->detect_mass_changes(plan, pass).has_value());
  // The row has to be stored before anything is sent. An event sent first would offer the user a
  // change with no row to decide on.
  EXPECT_THAT(pending_events(f), IsEmpty());
  EXPECT_THAT(reports(f), IsEmpty());
}

TEST_F(Stored, RecordRecentDeleteRemembersNow) {
  f.clock().advance(500);
  ASSERT_THAT(engine->record_recent_delete(), IsOk());
  EXPECT_THAT(value_or_fail(db::load_recent(f.db())),
              ElementsAre(db::RecentEvent{static_cast<std::int64_t>(kStart + 500),
                                          MassCategory::DeleteUpload}));
}

// --- The waiting list ------------------------------------------------------------------------

TEST_F(Stored, PendingMassChangesListsThePendingRows) {
  // Fills the base table in the database, since the list is asked for without a pass. The ids
  // differ from the items of the changes below, so only the number of files can make a change
  // cover the whole folder.
  for (int i = 0; i < 6; ++i) {
    ASSERT_THAT(db::upsert_base(f.db(), base_file("b" + std::to_string(i))), IsOk());
  }
  ASSERT_THAT(db::upsert_base(f.db(), base_folder("bd", "Dir")), IsOk());
  MassChange whole = stored_change("w", MassCategory::DeleteUpload, MassState::Pending,
                                   {"1", "2", "3", "4", "5", "6", "7"});
  // The trailing slash marks the item as a folder. That leaves 6 files of 7 items, as many as the
  // base has.
  whole.sample.back() = "Dir/";
  whole.shared = {"Dir/S"};
  store(whole);
  // 5 files against 6 in the base: one short of the whole folder.
  MassChange part = stored_change("p", MassCategory::DeleteUpload, MassState::Pending,
                                  {"1", "2", "3", "4", "5"});
  store(part);
  store(stored_change("a", MassCategory::DeleteUpload, MassState::Approved, {"9"}));
  // Has enough files to cover the base, but it is a modification, so it must not be shown as the
  // loss of the whole folder.
  store(stored_change("d", MassCategory::ModifyDownload, MassState::Pending,
                      {"1", "2", "3", "4", "5", "6", "7"}));

  const auto listed = value_or_fail(engine->pending_mass_changes());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "w");
  EXPECT_EQ(listed[0].files, 6u);
  EXPECT_TRUE(listed[0].whole_folder);
  EXPECT_EQ(listed[0].paths, whole.sample);
  EXPECT_THAT(listed[0].shared_folders, ElementsAre("Dir/S"));
  EXPECT_FALSE(listed[0].is_modification);
  EXPECT_FALSE(listed[0].is_download);
  EXPECT_EQ(listed[1].id, "p");
  EXPECT_FALSE(listed[1].whole_folder);
  EXPECT_EQ(listed[2].id, "d");
  EXPECT_FALSE(listed[2].whole_folder);  // only deletions towards the server
  EXPECT_TRUE(listed[2].is_modification);
  EXPECT_TRUE(listed[2].is_download);
}

TEST_F(Stored, NoFilesIsNeverTheWholeFolder) {
  store(stored_change("e", MassCategory::DeleteUpload, MassState::Pending, {"1"}));
  // Turns the only item into a folder, so the change has 0 files. The base is empty as well, and
  // comparing 0 with 0 alone would call this the whole folder.
  test_support::run_sql(f.db().connection(), "UPDATE mass SET sample='[\"Dir/\"]'");
  const auto listed = value_or_fail(engine->pending_mass_changes());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].files, 0u);
  EXPECT_FALSE(listed[0].whole_folder);  // an empty base, but nothing to count
}

// --- Resolution --------------------------------------------------------------------------------

// A base tree below root "R": Docs (folder) holding n0..n<count-1> as Docs/f<i>.txt, each with
// content "abc" on disk except the last, which is missing locally.
struct Resolve : Stored {
  void SetUp() override {
    Stored::SetUp();
    // Gives the walk up from a base row its end: docs lies directly below "R", so n0 reads as
    // "Docs/f0.txt".
    ASSERT_THAT(f.db().set_meta(db::meta_key::kRootId, "R"), IsOk());
    ASSERT_THAT(db::upsert_base(f.db(), base_folder("docs", "Docs", "R")), IsOk());
  }
  void files(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string number = std::to_string(i);
      db::BaseRow row = base_file(std::string("n").append(number), "docs");
      row.local_name = std::string("f").append(number).append(".txt");
      ASSERT_THAT(db::upsert_base(f.db(), row), IsOk());
      // Leaves out the last file, so tests get one item without local content to hash. With a
      // count of 1 no file is put on disk.
      if (i + 1 < count) f.mem_fs().add_file(RelPath({"Docs", row.local_name}), "abc");
    }
  }
  std::vector<std::string> ids(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("n" + std::to_string(i));
    return out;
  }
  // Includes the Docs folder, so `files(4)` gives 5.
  std::size_t base_count() { return value_or_fail(db::load_base(f.db())).size(); }
  std::map<std::string, db::HeldRow> held() { return value_or_fail(db::load_held(f.db())); }
  // Adds the server's row for a node; a rejected local deletion holds an item only if such a row
  // exists.
  void remote_file(const std::string& id) {
    db::RemoteRow row;
    row.node_id = NodeId(id);
    row.parent_id = NodeId("docs");
    row.name = id;
    row.revision = Revision("r");
    ASSERT_THAT(db::upsert_remote(f.db(), row), IsOk());
  }
};

TEST_F(Resolve, RejectingServerDeletionsForgetsTheirBaseRows) {
  files(60);
  MassChange change =
      stored_change("m1", MassCategory::DeleteUpload, MassState::Pending, ids(60));
  store(change);
  // Drops the 60 file rows from the base and holds nothing, unlike a rejected deletion coming from
  // the server.
  ASSERT_THAT(engine->resolve_mass_change("m1", false), IsOk());
  EXPECT_EQ(base_count(), 1u);  // the folder only
  EXPECT_THAT(row_shapes(f), IsEmpty());
  EXPECT_THAT(held(), IsEmpty());
  const auto sent = reports(f);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (protocol::MassChangeReport{
                         .report_id = "m1",
                         .kind = protocol::MassChangeKind::Delete,
                         .direction = protocol::ChangeDirection::Upload,
                         .count = 60,
                         .window_s = 600,
                         .sample_paths = std::vector<std::string>(change.sample.begin(),
                                                                  change.sample.begin() + 20),
                         .decision = protocol::MassChangeDecision::Rejected}));
}

TEST_F(Resolve, RejectingLocalDeletionsHoldsTheItemsStillOnTheServer) {
  files(4);
  remote_file("n0");
  remote_file("n3");  // missing on disk: held without a digest
  store(stored_change("m1", MassCategory::DeleteDownload, MassState::Pending,
                      {"n0", "n1", "n3", "unknown"}));
  // The four items take different ways. n0 is on the server and on disk, so it is held with the
  // digest of its content; n3 is on the server but not on disk, so it is held without one. n1 has
  // no remote row and is only forgotten, and "unknown" has no base row and is skipped.
  ASSERT_THAT(engine->resolve_mass_change("m1", false), IsOk());
  EXPECT_EQ(base_count(), 2u);  // the folder and n2
  EXPECT_EQ(held(), (std::map<std::string, db::HeldRow>{
                        {"Docs/f0.txt", {std::string(kAbcDigest), "mass_rejected"}},
                        {"Docs/f3.txt", {std::nullopt, "mass_rejected"}}}));
  ASSERT_EQ(reports(f).size(), 1u);
  EXPECT_EQ(reports(f)[0].kind, protocol::MassChangeKind::Delete);
  EXPECT_EQ(reports(f)[0].direction, protocol::ChangeDirection::Download);
  // Counts the items of the stored change, including n1 and "unknown", which led to no hold.
  EXPECT_EQ(reports(f)[0].count, 4u);
}

TEST_F(Resolve, RejectingModificationsHoldsThemAndKeepsTheBase) {
  files(3);
  for (const MassCategory category : {MassCategory::ModifyUpload, MassCategory::ModifyDownload}) {
    SCOPED_TRACE(db::mass_category_text(category));
    // "stray" has no base row and thus no path to hold. No remote rows exist here, so holding a
    // modification does not depend on them.
    store(stored_change("m1", category, MassState::Pending, {"n0", "n2", "stray"}));
    ASSERT_THAT(engine->resolve_mass_change("m1", false), IsOk());
    // Docs and the three files: a rejected modification keeps its base rows, whereas a rejected
    // deletion drops them.
    EXPECT_EQ(base_count(), 4u);
    EXPECT_EQ(held(), (std::map<std::string, db::HeldRow>{
                          {"Docs/f0.txt", {std::string(kAbcDigest), "mass_rejected"}},
                          {"Docs/f2.txt", {std::nullopt, "mass_rejected"}}}));
    EXPECT_THAT(row_shapes(f), IsEmpty());
    const auto sent = reports(f);
    ASSERT_FALSE(sent.empty());
    // The reports of both rounds are in the list, so the last one belongs to the current category.
    EXPECT_EQ(sent.back().kind, protocol::MassChangeKind::Modify);
    EXPECT_EQ(sent.back().direction, mass_change_direction(category));
    EXPECT_EQ(sent.back().decision, protocol::MassChangeDecision::Rejected);
    // Clears the holds for the next category. The loop runs over a loaded copy, so deleting rows
    // does not disturb it.
    for (const auto& [path, row] : held()) ASSERT_THAT(db::delete_held(f.db(), path), IsOk());
  }
}

TEST_F(Resolve, ApprovalMarksTheRowAndADecidedRowIsLeftAlone) {
  files(2);
  store(stored_change("m1", MassCategory::DeleteUpload, MassState::Pending, ids(2)));
  ASSERT_THAT(engine->resolve_mass_change("m1", true), IsOk());
  // Approving only changes the state; the row has to stay so that the next detection lets its
  // items through.
  EXPECT_EQ(only_row().state, MassState::Approved);
  ASSERT_EQ(reports(f).size(), 1u);
  EXPECT_EQ(reports(f)[0].decision, protocol::MassChangeDecision::Confirmed);
  EXPECT_EQ(reports(f)[0].count, 2u);

  // Once decided, a change cannot be decided again, and neither a repeated call nor an unknown id
  // is an error. The late rejection must not touch the base, and none of the three calls sends
  // another report.
  ASSERT_THAT(engine->resolve_mass_change("m1", true), IsOk());
  ASSERT_THAT(engine->resolve_mass_change("m1", false), IsOk());
  ASSERT_THAT(engine->resolve_mass_change("no-such-id", false), IsOk());
  EXPECT_EQ(only_row().state, MassState::Approved);
  EXPECT_EQ(base_count(), 3u);
  EXPECT_EQ(reports(f).size(), 1u);
}

TEST_F(Resolve, AFailedRejectionLeavesEverythingAsItWas) {
  files(4);
  remote_file("n0");
  remote_file("n2");
  store(stored_change("m1", MassCategory::DeleteDownload, MassState::Pending, ids(4)));
  // The second hold fails, after the first hold and the first forgetting.
  ASSERT_THAT(test_support::add_abort_trigger(f.db().connection(), "refuse", "held",
                                              test_support::TriggerEvent::Insert,
                                              "NEW.path = 'Docs/f2.txt'"),
              IsOk());
  EXPECT_FALSE(engine->resolve_mass_change("m1", false).has_value());
  // All 5 base rows are back and the first hold is gone, so the steps of a rejection take effect
  // together or not at all. The row is still pending and no report has told the server of a
  // decision that did not happen.
  EXPECT_EQ(base_count(), 5u);
  EXPECT_THAT(held(), IsEmpty());
  EXPECT_EQ(row_shapes(f),
            (std::vector<RowShape>{{MassCategory::DeleteDownload, MassState::Pending, 4}}));
  EXPECT_THAT(reports(f), IsEmpty());

  // The user can decide again once the store works.
  ASSERT_THAT(test_support::drop_trigger(f.db().connection(), "refuse"), IsOk());
  ASSERT_THAT(engine->resolve_mass_change("m1", false), IsOk());
  // The second attempt forgets all four files and holds n0 and n2, the two with a remote row.
  EXPECT_EQ(base_count(), 1u);
  EXPECT_EQ(held().size(), 2u);
}

}  // namespace pass_mass_change_test
}  // namespace
}  // namespace engine
