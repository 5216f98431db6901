// Share members on a started fleet: real engines over the fake server, a scratch synced root and
// a scratch trash. Each ctest case runs in its own process.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/sync_state.h"
#include "platform/text/render.h"
#include "protocol/account_status.h"
#include "protocol/server_info.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/share_sync/share_list.h"
#include "service/fleet/share_sync/share_members.h"
#include "service/root/posix_root_fs.h"
#include "service/state/markers.h"
#include "testing/expected_matchers.h"
#include "testing/fs/fault_root_fs.h"
#include "testing/harness/download_world.h"
#include "testing/harness/fleet_world.h"

namespace service::fleet {
namespace {
namespace fleet_share_sync_share_sync_test {

using ::testing_support::IsOk;

namespace fs = std::filesystem;
namespace ss = share_sync;
using test_support::FleetWorld;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Ids = std::set<std::string>;

// The label of a share of the model, whose owner is "Collega" unless the test renames it.
std::string label(const std::string& name, const std::string& owner = "Collega") {
  // This mirrors the default label pattern by hand, so expectations do not depend on the code that
  // renders it: label("Piani", "Bruno") gives "Piani (di Bruno)".
  return name + " (di " + owner + ")";
}

// Moves into the trash fail with `err` while `failing` is set; everything else is the system's.
class FailingTrash final : public platform::std_fs::FsCalls {
 public:
  // It fails as a system call does, with errno set before -1 is returned, so the code under test
  // can tell a busy folder from any other refusal. The flag is read at each call, which lets a
  // test switch failures on and off after the object was installed.
  int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) const override {
    if (failing) {
      errno = err;
      return -1;
    }
    return platform::std_fs::system_fs_calls().rename_noreplace(from_dir, from, to_dir, to);
  }
  // Linking fails under the same switch as renaming, so a move made by either call is stopped
  // while `failing` is set.
  int link(int from_dir, const char* from, int to_dir, const char* to) const override {
    if (failing) {
      errno = err;
      return -1;
    }
    return platform::std_fs::system_fs_calls().link(from_dir, from, to_dir, to);
  }

  bool failing = false;
  // The default is a passing condition, which fits the tests that expect a folder to stay queued
  // and to go once `failing` is cleared.
  int err = EBUSY;
};

// Public: the tables below make a fresh one for each case.
class Shares : public ::testing::Test {
 public:
  // The two flags come first because a list refresh reads nothing while the module is off or
  // before the first synchronisation is done. The fleet then receives the addresses of this
  // fixture's own members, so those must outlive it; the declaration order below ensures that.
  Shares() : fleet(w.start_or_abort()) {
    fleet.flags.shares_active = true;
    fleet.flags.first_sync_done = true;
    fleet.environment.fs_calls = &calls;
    fleet.roots.fs = &root_fs;
  }

  // This dereferences the optional folder name, so it may be called only once a share was set up
  // or the test gave the name itself.
  fs::path shares_dir() const { return w.root() / *fleet.roots.shares_layout.folder_name; }
  fs::path share_dir_of(const std::string& folder) const { return shares_dir() / folder; }
  // The lookup throws when the share has no entry. Since the entry disappears on removal and
  // changes on a rename, tests that look at the old folder afterwards keep its path or its name
  // beforehand.
  fs::path share_dir(const std::string& id) const {
    return shares_dir() / fleet.roots.shares_layout.folders.at(id).folder;
  }
  // This only builds the path and does not look at the disk, so it also serves for checking that a
  // store is gone.
  fs::path store(const std::string& id) const {
    return member_db_path(fleet.roots.state_folder, kShareStores, id);
  }
  // The home trash of the XDG layout keeps the moved items under Trash/files. The variable must be
  // set when this runs, because a null pointer cannot be made into a path.
  static fs::path trash_files() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
  }
  // Each notice becomes one string, the perimeter and then the rendered text, as in `sh:101
  // ShareRevoked { name: "S101 (di Collega)" }`. An event without a perimeter shows "-". The
  // result covers everything since the world started, so a test about a single step has to count
  // or cut the list.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const ServiceEvent& event : w.events()) {
      if (const auto* notice = std::get_if<NoticeView>(&event.payload)) {
        out.push_back(event.perimeter.value_or("-") + " " + platform::render::to_text(*notice));
      }
    }
    return out;
  }
  // These are the shares with an open member. The set differs from entries() below: closing the
  // members empties this one and leaves the entries in place.
  Ids members() const {
    Ids out;
    for (const auto& [id, member] : fleet.members.share_members) out.insert(id);
    return out;
  }
  // These are the shares with a recorded folder, whether or not a member is open on it.
  Ids entries() const {
    Ids out;
    for (const auto& [id, entry] : fleet.roots.shares_layout.folders) out.insert(id);
    return out;
  }
  static Ids ids(const state::IdSet& set) { return Ids(set.begin(), set.end()); }
  // The layout as "condivisi.json" holds it.
  state::SharesLayout saved() const { return state::SharesLayout::load(fleet.roots.state_folder); }

  // The share-list requests made so far.
  std::size_t list_calls() { return w.api().hooks().count_of(test_support::ApiOp::SharedFolders); }
  // This takes the same way in as a user's choice. With the server's list already read, it sets
  // the share up and opens its member at once; before any list it only records the choice, and the
  // next refresh() does the rest.
  void select(const std::string& id) {
    ss::set_share_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                           id, true);
  }
  void refresh() {
    ss::refresh_share_list(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  }

  // The order of these members matters, since they are destroyed from the last to the first. The
  // fleet holds pointers to `calls` and `root_fs` and is started from `w`, so it has to be
  // declared after them and go before them.
  test_support::ScratchDataHome home;
  FailingTrash calls;
  // The renames of share folders on the same failing calls.
  root::PosixRootFs root_fs{calls};
  FleetWorld w;
  FleetContext fleet;
};

// A fresh world for one case of a table, with the shares folder "Condivise" made.
struct CaseWorld final : Shares {
  // The name must be set before shares_dir() is called, because that dereferences it. The
  // directory is made bare, without a marker, as these cases go through no share set-up.
  CaseWorld() {
    fleet.roots.shares_layout.folder_name = "Condivise";
    fs::create_directory(shares_dir());
  }
  // The test body is pure virtual in the base class. An empty one lets the struct be created as a
  // plain local object inside another test, once for each case.
  void TestBody() override {}
};

// A folder holding the share marker of `id`.
void make_marked(const fs::path& folder, const std::string& id) {
  // The parent must exist already, since create_directory makes one level only. The assertion
  // below returns from this helper alone, so a failed marker is reported but does not end the
  // calling test.
  fs::create_directory(folder);
  ASSERT_THAT(state::write_text_marker(folder.string(), state::kShareMarker, id), IsOk());
}

// One list refresh from a state set up by earlier refreshes and choices.
TEST_F(Shares, ListRefreshesReconcileKnownSelectedAndFolders) {
  struct Case {
    std::string name;
    std::vector<std::string> before_listed;  // listed at a first refresh; none: no refresh
    std::vector<std::string> selected;       // chosen after it
    std::vector<std::string> listed;         // listed at the refresh under test
    // All four sets are compared after the second refresh: what the server has listed, what is
    // still chosen, which folders are recorded and which members run.
    Ids known, selected_after, entries, members;
    std::vector<std::string> notices;  // raised by the refresh under test
  };
  // One notice covers all the shares that are new in a list: the count is their number, while the
  // perimeter, name and owner are those of the first. So 101, 102 and 103 together give a single
  // `sh:101` notice with count 3. For a departed share the recorded folder decides: with one, the
  // share is announced as revoked; without one, it leaves `known` with no notice.
  const std::vector<Case> cases = {
      {"first list of three: known and announced once, nothing set up",
       {},
       {},
       {"101", "102", "103"},
       {"101", "102", "103"},
       {},
       {},
       {},
       {R"x(sh:101 SharesAdded { count: 3, name: "S101", owner: "Collega" })x"}},
      {"selected before any list: the list sets it up",
       {},
       {"102"},
       {"101", "102"},
       {"101", "102"},
       {"102"},
       {"102"},
       {"102"},
       {R"x(sh:101 SharesAdded { count: 2, name: "S101", owner: "Collega" })x"}},
      {"known and selected: opened, not announced again",
       {"101"},
       {"101"},
       {"101"},
       {"101"},
       {"101"},
       {"101"},
       {"101"},
       {}},
      {"a new share beside known ones: only it is announced",
       {"101"},
       {},
       {"101", "102"},
       {"101", "102"},
       {},
       {},
       {},
       {R"x(sh:102 SharesAdded { count: 1, name: "S102", owner: "Collega" })x"}},
      {"departed without a folder: forgotten silently",
       {"101", "102"},
       {},
       {"102"},
       {"102"},
       {},
       {},
       {},
       {}},
      {"departed while running: revoked",
       {"101", "102"},
       {"101"},
       {"102"},
       {"102"},
       {},
       {},
       {},
       {R"x(sh:101 ShareRevoked { name: "S101 (di Collega)" })x"}},
      {"empty list: every share with a folder revoked, known and selected emptied",
       {"101", "102"},
       {"101", "102"},
       {},
       {},
       {},
       {},
       {},
       {R"x(sh:101 ShareRevoked { name: "S101 (di Collega)" })x",
        R"x(sh:102 ShareRevoked { name: "S102 (di Collega)" })x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases reuse the same share names, so their trashed folders would have the same names too. A
    // data home for each case keeps one case's trash out of the next.
    test_support::ScratchDataHome trash_home;
    FleetWorld world;
    // The case runs on a world of its own and not on the fixture's fleet, because known shares,
    // choices and events would otherwise carry over from the case before.
    FleetContext f = world.start_or_abort();
    f.flags.shares_active = true;
    f.flags.first_sync_done = true;
    // A share enters the model when first listed and leaves it for good when it departs.
    std::set<std::string> in_model;
    // This makes the model hold exactly the ids in `now`. An id is added only the first time it
    // appears, since listing 101 in both refreshes must not create it twice, and ids no longer
    // named are removed. Share 101 is called "S101", which is where the names in the expected
    // notices come from.
    const auto listed = [&](const std::vector<std::string>& now) {
      for (const std::string& id : now) {
        if (in_model.insert(id).second) world.model().add_share(id, "S" + id, false);
      }
      // Erasing invalidates the iterator, so the loop goes on from the one erase() returns and
      // advances by itself only when nothing was removed.
      for (auto it = in_model.begin(); it != in_model.end();) {
        if (std::find(now.begin(), now.end(), *it) == now.end()) {
          world.model().remove_share(*it);
          it = in_model.erase(it);
        } else {
          ++it;
        }
      }
    };
    // A case with nothing listed earlier skips the refresh altogether. The server's list then
    // stays unread, which is not the same as a list that was read and came back empty.
    if (!c.before_listed.empty()) {
      listed(c.before_listed);
      ss::refresh_share_list(f.members, f.server, f.roots, f.flags, f.opener());
    }
    for (const std::string& id : c.selected)
      ss::set_share_selected(f.members, f.server, f.roots, f.flags, f.opener(), id, true);
    // Choosing a share that is already listed opens it at once and may raise events, as does the
    // first refresh. The mark is taken after both, so that only the refresh under test is judged.
    const std::size_t events_before = world.events().size();
    listed(c.listed);
    ss::refresh_share_list(f.members, f.server, f.roots, f.flags, f.opener());

    EXPECT_EQ(Ids(f.roots.shares_layout.known.begin(), f.roots.shares_layout.known.end()), c.known);
    EXPECT_EQ(Ids(f.roots.shares_layout.selected.begin(), f.roots.shares_layout.selected.end()),
              c.selected_after);
    Ids entries, members;
    for (const auto& [id, e] : f.roots.shares_layout.folders) entries.insert(id);
    for (const auto& [id, m] : f.members.share_members) members.insert(id);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(members, c.members);
    std::vector<std::string> raised;
    const auto events = world.events();
    for (std::size_t i = events_before; i < events.size(); ++i) {
      if (const auto* notice = std::get_if<NoticeView>(&events[i].payload)) {
        raised.push_back(events[i].perimeter.value_or("-") + " " +
                         platform::render::to_text(*notice));
      }
    }
    EXPECT_EQ(raised, c.notices);
    // Revoked folders went to the recycle bin; nothing is left queued.
    EXPECT_THAT(f.roots.shares_layout.pending_removal, IsEmpty());
    // The whole layout is compared with the file, so a change made after the last save would show
    // here, whichever field it touched.
    EXPECT_EQ(state::SharesLayout::load(f.roots.state_folder), f.roots.shares_layout);
    // Only the first case meets this condition. A list with nothing chosen must leave the synced
    // root alone: no name is recorded for the shares folder and no such folder is on the disk.
    if (c.members.empty() && c.entries.empty() && c.before_listed.empty() && c.selected.empty()) {
      EXPECT_FALSE(f.roots.shares_layout.folder_name.has_value());
      EXPECT_FALSE(fs::exists(world.root() / f.roots.folder_names.shares_folder));
    }
  }
}

// The share is editable on the server, which makes this the strict case for the read-only rule.
// The list is read before the choice, so select() alone has to open the member, with no second
// refresh.
TEST_F(Shares, ASelectedShareRunsReadOnlyInItsLabelledFolder) {
  w.model().add_share("101", "Progetti", /*can_edit=*/true);
  refresh();
  select("101");

  ASSERT_TRUE(fleet.members.share_members.contains("101"));
  const ShareMember& member = fleet.members.share_members.at("101");
  EXPECT_EQ(member.label, label("Progetti"));
  EXPECT_EQ(member.folder, label("Progetti"));
  EXPECT_TRUE(member.list_cursor.has_value());
  const fs::path folder = share_dir("101");
  EXPECT_TRUE(fs::is_directory(folder));
  // The two levels carry different markers: a share's folder holds the share's id, while the
  // shares folder around it holds the account's owner. Removal relies on the first to recognise
  // the folder as its own.
  EXPECT_EQ(state::read_share_marker(folder.string()), "101");
  EXPECT_EQ(state::RootMarker::read(shares_dir().string(), state::kSharedMarker), w.owner());
  // The personal engine keeps out of the shares folder.
  EXPECT_TRUE(fleet.special_folders->for_each(fleet.names, *fleet.roots.shares_layout.folder_name));
  EXPECT_TRUE(fs::exists(store("101")));

  const engine::EngineConfig& config = member.engine.config();
  // The engine gets no rights although the server grants editing. The granted right is kept apart,
  // in the folder entry's `edit` checked below, so that it can be shown and followed without ever
  // reaching the engine.
  EXPECT_EQ(config.rights, (engine::PerimeterRights{false, false, false}));
  EXPECT_FALSE(config.upload_guard);
  ASSERT_TRUE(config.protection.has_value());
  EXPECT_FALSE(config.protection->confirm);
  EXPECT_TRUE(fleet.roots.shares_layout.folders.at("101").created);
  EXPECT_TRUE(fleet.roots.shares_layout.folders.at("101").edit);
  EXPECT_THAT(w.lines(), Contains("INFO condivisione 101 aperta nella cartella " +
                                  label("Progetti") + " (sola lettura)"));
  EXPECT_TRUE(w.shared_state().member_states.contains("sh:101"));

  // The member's first pass lists the share; nothing reaches the server from it.
  w.model().put_file(http::Space::shared("101"), protocol::NodeId("0"), "nota.txt",
                     test_support::Content::text("ciao"));
  // The file was put on the server after the member had opened, so only these passes can bring it
  // into the folder.
  ASSERT_THAT(fleet.members.share_members.at("101").engine.run_passes(3), testing_support::IsOk());
  EXPECT_TRUE(fs::exists(folder / "nota.txt"));
}

TEST_F(Shares, FolderNamesAvoidWhatIsTakenAndReuseTheSharesOwnFolder) {
  struct Case {
    std::string name;
    std::string id;
    // The step may change the disk or the layout, because either one can make a name count as
    // taken.
    std::function<void(Shares&)> before;  // with the shares folder made
    std::string expected;
  };
  const std::string wanted = label("Doc");
  // A taken label gets the last six characters of the id in brackets, so 987654321 gives
  // "[654321]", while 4321 is shorter and stands whole. A folder already there is acceptable only
  // if its marker holds this very id. When the bracketed name is taken as well, a counter follows,
  // starting at (2).
  const std::vector<Case> cases = {
      {"free", "4321", [](Shares&) {}, wanted},
      {"a folder of that name without a marker", "987654321",
       [&](Shares& t) { fs::create_directory(t.shares_dir() / wanted); }, wanted + " [654321]"},
      {"a short id stands whole", "4321",
       [&](Shares& t) { fs::create_directory(t.shares_dir() / wanted); }, wanted + " [4321]"},
      {"a file of that name", "4321",
       [&](Shares& t) { t.w.write_file(t.shares_dir() / wanted, "x"); }, wanted + " [4321]"},
      {"a folder marked for another share", "4321",
       [&](Shares& t) { make_marked(t.shares_dir() / wanted, "55"); }, wanted + " [4321]"},
      {"this share's own marked folder", "4321",
       [&](Shares& t) { make_marked(t.shares_dir() / wanted, "4321"); }, wanted},
      {"another share's entry and its bracketed name", "4321",
       [&](Shares& t) {
         // Nothing is made on the disk here. The entry of 55 takes the plain label and the queued
         // removal of 56 takes the bracketed one, so names that exist only in the layout have to
         // be avoided too.
         t.fleet.roots.shares_layout.folders["55"] = state::ShareFolder{wanted, "Doc", "Collega"};
         t.fleet.roots.shares_layout.pending_removal.push_back({"56", wanted + " [4321]"});
       },
       wanted + " [4321] (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseWorld t;
    c.before(t);
    protocol::SharedFolder share;
    share.id = c.id;
    share.name = "Doc";
    share.owner = {"u2", "Collega"};
    EXPECT_EQ(ss::choose_folder_name(t.fleet.roots, t.fleet.names, share), c.expected);
  }
  // The local-copies area's name is never a share's folder.
  protocol::SharedFolder aside;
  aside.id = "77";
  aside.name = "Copie";
  aside.owner = {"u2", "x"};
  // The template is replaced by a fixed text without placeholders, so every share would be
  // labelled with the reserved name. The shares folder has no name yet in this fixture, so it is
  // the name itself that is refused and not something found on the disk; the id in brackets then
  // makes it usable.
  fleet.roots.folder_names.share_item_template = fleet.roots.folder_names.shares_aside_folder;
  EXPECT_EQ(ss::choose_folder_name(fleet.roots, fleet.names, aside),
            fleet.roots.folder_names.shares_aside_folder + " [77]");
}

TEST_F(Shares, HostileNamesGiveOneFolderInsideTheSharesFolder) {
  // The ids are valid digits, so only the names are on trial: parent steps, separators, control
  // characters, and 400 letters where common file systems allow 255 bytes for a name.
  for (const auto& [id, name, owner] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"1", "..", ".."},
           {"2", "a/b", "c/../d"},
           {"3", std::string("x\x01y\n"), "z"},
           {"4", std::string(400, 'n'), "o"}}) {
    w.model().add_share(id, name, false);
    w.model().edit_share(id, name, owner, false);
    // No list was read yet, so the four choices are merely recorded, and the single refresh after
    // the loop sets all of them up.
    select(id);
  }
  refresh();
  ASSERT_EQ(members(), (Ids{"1", "2", "3", "4"}));
  for (const auto& [id, entry] : fleet.roots.shares_layout.folders) {
    const fs::path folder = share_dir(id);
    // The parent must be the shares folder itself. A separator let through from "a/b" would put
    // the folder one level deeper and change its parent.
    EXPECT_EQ(folder.parent_path(), shares_dir()) << entry.folder;
    EXPECT_TRUE(fs::is_directory(folder)) << entry.folder;
    EXPECT_EQ(state::read_share_marker(folder.string()), id);
  }
}

TEST_F(Shares, ARenameClosesRenamesAndReopensTheMember) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  // The path is kept now because share_dir() follows the entry, which will point at the new name
  // after the refresh.
  const fs::path old_folder = share_dir("101");
  // A file of the user's own shows that the folder was really moved: a fresh folder under the new
  // name would not contain it.
  w.write_file(old_folder / "tenuto.txt", "x");

  w.model().edit_share("101", "Piani", "Bruno", false);
  refresh();
  const std::string renamed = label("Piani", "Bruno");
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_TRUE(fs::exists(shares_dir() / renamed / "tenuto.txt"));
  const state::ShareFolder& entry = fleet.roots.shares_layout.folders.at("101");
  // The entry is compared whole: folder, the server's name, owner, edit right, and the sign that
  // the folder was set up. That last one must survive the rename.
  EXPECT_EQ(entry, (state::ShareFolder{renamed, "Piani", "Bruno", false, true}));
  EXPECT_EQ(fleet.members.share_members.at("101").folder, renamed);
  EXPECT_EQ(fleet.members.share_members.at("101").label, renamed);
  EXPECT_THAT(w.lines(), Contains("INFO condivisione 101 rinominata: cartella " +
                                  label("Progetti") + " → " + renamed));
  EXPECT_EQ(saved(), fleet.roots.shares_layout);
}

TEST_F(Shares, ARenameOntoAFolderThatIsThereRenamesNothing) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  const std::string old_name = label("Progetti");
  // A folder carrying this share's own marker is not taken for naming, yet it is there.
  const fs::path target = shares_dir() / label("Piani");
  make_marked(target, "101");
  // Only the lines written from here on count. The text looked for below is cut short on purpose,
  // as "rinominat" is found both in the line for a rename done and in the one for a rename that
  // failed; this case must write neither.
  const auto lines_before = w.lines().size();

  w.model().edit_share("101", "Piani", "Collega", false);
  refresh();
  const state::ShareFolder& entry = fleet.roots.shares_layout.folders.at("101");
  // Folder and names part ways here: the folder keeps its old name while the entry takes the new
  // one. A later list with the same names therefore finds no change and does not try the rename
  // again.
  EXPECT_EQ(entry.folder, old_name);
  EXPECT_EQ(entry.server_name, "Piani");
  EXPECT_TRUE(fs::is_directory(shares_dir() / old_name));
  EXPECT_EQ(fleet.members.share_members.at("101").folder, old_name);
  const auto lines = w.lines();
  for (std::size_t i = lines_before; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], Not(HasSubstr("rinominat")));
  }
}

TEST_F(Shares, AFailedRenameKeepsTheOldFolderAndTakesTheNewNames) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  // The fixture's root file system works on these same calls, so the rename of the share's folder
  // fails too, and not just moves into the trash.
  calls.failing = true;
  w.model().edit_share("101", "Piani", "Collega", false);
  refresh();
  calls.failing = false;
  const std::string old_name = label("Progetti");
  EXPECT_EQ(fleet.roots.shares_layout.folders.at("101"),
            (state::ShareFolder{old_name, "Piani", "Collega", false, true}));
  // The member is closed for the rename. Finding it here, on the old folder, shows that it is
  // opened again even when the rename did not succeed.
  ASSERT_TRUE(fleet.members.share_members.contains("101"));
  EXPECT_EQ(fleet.members.share_members.at("101").folder, old_name);
  EXPECT_THAT(w.lines(),
              Contains(AllOf(HasSubstr("AVVISO condivisione 101: cartella non rinominata ("),
                             HasSubstr("), resta " + old_name))));
}

TEST_F(Shares, AnEditRightChangeIsAnnouncedAndTheMemberStaysReadOnly) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  w.model().edit_share("101", "Progetti", "Collega", true);
  refresh();
  // The second refresh brings nothing new. The right was stored in the entry by the first one, so
  // the notice must not be raised again; the count below has to be exactly 1.
  refresh();
  EXPECT_TRUE(fleet.roots.shares_layout.folders.at("101").edit);
  EXPECT_THAT(
      notices(),
      Contains(R"x(sh:101 ShareRightsChanged { name: "Progetti (di Collega)", edit: true })x"));
  int changes = 0;
  for (const std::string& n : notices())
    changes += n.find("ShareRightsChanged") != std::string::npos;
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(fleet.members.share_members.at("101").engine.config().rights,
            (engine::PerimeterRights{false, false, false}));
}

TEST_F(Shares, DeselectingARunningShareSendsItsFolderToTheRecycleBin) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  // The name is needed after the removal, when the entry is gone, to find the folder in the trash.
  const std::string folder = fleet.roots.shares_layout.folders.at("101").folder;
  w.write_file(share_dir("101") / "a.txt", "x");

  ss::set_share_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                         "101", false);
  EXPECT_THAT(members(), IsEmpty());
  EXPECT_THAT(entries(), IsEmpty());
  EXPECT_THAT(fleet.roots.shares_layout.pending_removal, IsEmpty());
  // The share stays known after being deselected. It is still on the server, and forgetting it
  // would make the next list announce it as new.
  EXPECT_EQ(ids(fleet.roots.shares_layout.known), Ids{"101"});
  EXPECT_THAT(ids(fleet.roots.shares_layout.selected), IsEmpty());
  EXPECT_FALSE(fs::exists(shares_dir() / folder));
  EXPECT_TRUE(fs::exists(trash_files() / folder / "a.txt"));
  EXPECT_FALSE(fs::exists(store("101")));
  EXPECT_FALSE(w.shared_state().member_states.contains("sh:101"));
  EXPECT_THAT(w.lines(), Contains("INFO condivisione 101: copia locale tolta (Deselected)"));
  EXPECT_THAT(w.lines(),
              Contains("INFO condivisione 101: cartella " + folder + " nel cestino del sistema"));
  // The user gave this share up, so no notice may say that it was revoked, although both ways end
  // with the folder in the recycle bin.
  for (const std::string& n : notices()) EXPECT_THAT(n, Not(HasSubstr("ShareRevoked")));
  const SharesView view = w.shared_state().shares;
  ASSERT_EQ(view.shares.size(), 1u);
  EXPECT_FALSE(view.shares[0].selected);
  EXPECT_FALSE(view.shares[0].folder.has_value());
  EXPECT_EQ(saved(), fleet.roots.shares_layout);
}

// A share deselected while its folder cannot go yet, then selected again, gets that folder back;
// the queue must not later take the running member's folder and store.
TEST_F(Shares, ASelectedAgainShareTakesItsQueuedFolderBack) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  const std::string folder = fleet.roots.shares_layout.folders.at("101").folder;
  w.write_file(share_dir("101") / "a.txt", "x");

  // With moves failing, the deselected share's entry goes but its folder stays on the disk,
  // recorded in the queue under its id and folder name.
  calls.failing = true;
  ss::set_share_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                         "101", false);
  ASSERT_EQ(fleet.roots.shares_layout.pending_removal,
            (std::vector<state::PendingRemoval>{{"101", folder}}));
  EXPECT_THAT(w.lines(), Contains(AllOf(HasSubstr("AVVISO condivisione 101: cartella non ancora "
                                                  "tolta ("),
                                        HasSubstr("), nuovo tentativo più tardi"))));
  // The queue is saved along with the rest, so a removal that could not be done yet is not lost
  // when the process ends.
  EXPECT_EQ(saved().pending_removal, fleet.roots.shares_layout.pending_removal);

  // Moves still fail at this point, and the share opens all the same: taking the folder back moves
  // nothing, it only returns the queued name to the entry.
  select("101");
  calls.failing = false;
  ASSERT_TRUE(fleet.members.share_members.contains("101"));
  EXPECT_EQ(fleet.members.share_members.at("101").folder, folder);
  EXPECT_THAT(fleet.roots.shares_layout.pending_removal, IsEmpty());
  // Both ways into the queue are tried after the share runs again. Had 101 remained queued, this
  // turn could now move the folder, as failures are off, and the running member would lose it.
  ss::process_pending_removals(fleet.members, fleet.roots, fleet.opener());
  refresh();
  EXPECT_TRUE(fs::exists(shares_dir() / folder / "a.txt"));
  EXPECT_TRUE(fs::exists(store("101")));
  EXPECT_TRUE(fleet.members.share_members.contains("101"));
  EXPECT_EQ(fleet.roots.shares_layout.folders.at("101").folder, folder);
}

TEST_F(Shares, TheQueueSkipsASharesFolderWhileTheShareIsSelectedAgain) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  const std::string folder = fleet.roots.shares_layout.folders.at("101").folder;
  calls.failing = true;
  ss::set_share_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                         "101", false);
  // Moves work again from here, so the share being selected is the only thing that keeps its
  // folder out of the recycle bin.
  calls.failing = false;
  // Chosen again before the server's list was read: only recorded, and the queue leaves it.
  fleet.server.server_shares.reset();
  select("101");
  ss::process_pending_removals(fleet.members, fleet.roots, fleet.opener());
  // The entry is neither carried out nor dropped. It has to remain, because it is the record from
  // which the next refresh gives the share its old folder back.
  EXPECT_EQ(fleet.roots.shares_layout.pending_removal,
            (std::vector<state::PendingRemoval>{{"101", folder}}));
  EXPECT_TRUE(fs::exists(shares_dir() / folder));
  refresh();
  EXPECT_EQ(fleet.members.share_members.at("101").folder, folder);
  EXPECT_THAT(fleet.roots.shares_layout.pending_removal, IsEmpty());
}

TEST_F(Shares, RemovalProcessingByWhatIsFoundAtTheQueuedFolder) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder, const fs::path& outside)> make;
    bool trashed;     // the folder went to the recycle bin
    bool left;        // something is still at the folder's place
    std::string log;  // a line the processing writes
  };
  // The marker must match the id as a whole: "1010" begins with 101, so comparing only the
  // beginning would send another share's folder to the trash. An empty log text means that no line
  // is checked, not that none is written.
  const std::vector<Case> cases = {
      {"marked with the id", [](const fs::path& f, const fs::path&) { make_marked(f, "101"); },
       true, false, "INFO condivisione 101: cartella Vecchia nel cestino del sistema"},
      {"without its marker", [](const fs::path& f, const fs::path&) { fs::create_directory(f); },
       false, true,
       "AVVISO condivisione 101: la cartella Vecchia non ha il suo segno, lasciata dov'è"},
      {"marked for another share",
       [](const fs::path& f, const fs::path&) { make_marked(f, "1010"); }, false, true,
       "AVVISO condivisione 101: la cartella Vecchia non ha il suo segno, lasciata dov'è"},
      {"missing", [](const fs::path&, const fs::path&) {}, false, false, ""},
      {"a link to a marked folder elsewhere",
       [](const fs::path& f, const fs::path& outside) {
         make_marked(outside, "101");
         // Seen through the link, the marker would match. The folder it belongs to lies outside
         // the shares folder, so the link has to be left in place and its target untouched.
         fs::create_directory_symlink(outside, f);
       },
       false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseWorld t;
    const fs::path folder = t.shares_dir() / "Vecchia";
    const fs::path outside = t.w.root().parent_path() / "fuori";
    c.make(folder, outside);
    // No member ever ran here, so the store is written by hand. It has to go in each of these
    // cases, even when the folder stays where it is.
    fs::create_directories(t.store("101").parent_path());
    t.w.write_file(t.store("101"), "store");
    t.fleet.roots.shares_layout.pending_removal.push_back({"101", "Vecchia"});
    ss::process_pending_removals(t.fleet.members, t.fleet.roots, t.fleet.opener());

    EXPECT_THAT(t.fleet.roots.shares_layout.pending_removal, IsEmpty());
    EXPECT_EQ(t.saved().pending_removal, t.fleet.roots.shares_layout.pending_removal);
    EXPECT_FALSE(fs::exists(t.store("101")));
    EXPECT_EQ(fs::exists(trash_files() / "Vecchia"), c.trashed);
    // The status is that of the entry itself. A plain exists() would follow the link and report on
    // its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), c.left);
    if (!c.log.empty()) {
      EXPECT_THAT(t.w.lines(), Contains(c.log));
    }
    // Only the case with the link makes this folder; there its marker must still be readable after
    // the turn.
    if (fs::exists(outside)) {
      EXPECT_EQ(state::read_share_marker(outside.string()), "101");
    }
  }
}

TEST_F(Shares, AFailedRemovalStaysQueuedUntilItSucceeds) {
  fleet.roots.shares_layout.folder_name = "Condivise";
  fs::create_directories(shares_dir());
  make_marked(shares_dir() / "Vecchia", "101");
  fleet.roots.shares_layout.pending_removal.push_back({"101", "Vecchia"});
  // Two turns fail in a row, and the queue holds exactly one entry after each: a failure neither
  // drops the entry nor adds it a second time.
  calls.failing = true;
  ss::process_pending_removals(fleet.members, fleet.roots, fleet.opener());
  EXPECT_EQ(fleet.roots.shares_layout.pending_removal.size(), 1u);
  EXPECT_TRUE(fs::exists(shares_dir() / "Vecchia"));
  ss::process_pending_removals(fleet.members, fleet.roots, fleet.opener());
  EXPECT_EQ(fleet.roots.shares_layout.pending_removal.size(), 1u);
  calls.failing = false;
  ss::process_pending_removals(fleet.members, fleet.roots, fleet.opener());
  EXPECT_THAT(fleet.roots.shares_layout.pending_removal, IsEmpty());
  EXPECT_TRUE(fs::exists(trash_files() / "Vecchia"));

  // Without the shares folder's name the queue waits.
  fleet.roots.shares_layout.folder_name.reset();
  // No folder "Altra" exists. With the shares folder known, the entry would be dropped as missing;
  // without its name there is no place to look, so nothing can be concluded and it waits.
  fleet.roots.shares_layout.pending_removal.push_back({"102", "Altra"});
  ss::process_pending_removals(fleet.members, fleet.roots, fleet.opener());
  EXPECT_EQ(fleet.roots.shares_layout.pending_removal.size(), 1u);
}

TEST_F(Shares, AFolderTheUserDeletedRetiresTheShareBeforeItsCycle) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  // With the folder in place the answer is true and the cycle may run. This first call also shows
  // that the false below comes from the deletion alone.
  EXPECT_TRUE(ss::check_before_cycle(fleet.members, fleet.roots, fleet.opener(), "101"));
  fs::remove_all(share_dir("101"));

  // False tells the caller not to run the cycle. By then the member has been taken out of the
  // table, so a reference to it held from before the call must not be used.
  EXPECT_FALSE(ss::check_before_cycle(fleet.members, fleet.roots, fleet.opener(), "101"));
  EXPECT_THAT(members(), IsEmpty());
  EXPECT_THAT(entries(), IsEmpty());
  // There is no folder left to move, so nothing is queued and the store is deleted straight away.
  EXPECT_THAT(fleet.roots.shares_layout.pending_removal, IsEmpty());
  EXPECT_FALSE(fs::exists(store("101")));
  EXPECT_THAT(ids(fleet.roots.shares_layout.selected), IsEmpty());
  EXPECT_EQ(ids(fleet.roots.shares_layout.known), Ids{"101"});
  EXPECT_THAT(notices(),
              Contains(R"x(sh:101 ShareFolderRemoved { name: "Progetti (di Collega)" })x"));
  EXPECT_THAT(w.lines(), Contains("INFO condivisione 101: copia locale tolta (FolderRemoved)"));
  // A share that is not open has nothing to check.
  EXPECT_TRUE(ss::check_before_cycle(fleet.members, fleet.roots, fleet.opener(), "101"));
}

// A share folder that cannot be looked at says nothing of what the user did: no cycle check,
// list or removal turn forgets the share over it.
TEST_F(Shares, AFolderThatCannotBeLookedAtIsNoSignOfADeletion) {
  w.model().add_share("101", "Progetti", false);
  w.model().add_share("102", "Piani", false);
  select("101");
  select("102");
  refresh();
  const std::string shares = *fleet.roots.shares_layout.folder_name;
  const std::string folder = fleet.roots.shares_layout.folders.at("101").folder;
  // The fault covers the folder of 101 alone. Share 102 goes on through the same file system,
  // which shows that one unreadable folder does not hold up the others.
  test_support::FaultRootFs faults(root_fs);
  faults.fail({shares, folder});
  fleet.roots.fs = &faults;

  EXPECT_TRUE(ss::check_before_cycle(fleet.members, fleet.roots, fleet.opener(), "101"));
  // Closing everything makes the next refresh open both shares again, so the folder is looked at
  // during set-up as well, and not only in the check before a cycle.
  ss::close_all_shares(fleet.members, fleet.server, fleet.opener());
  refresh();
  EXPECT_EQ(entries(), (Ids{"101", "102"}));
  EXPECT_FALSE(fleet.members.share_members.contains("101"));  // left for the next list
  EXPECT_TRUE(fleet.members.share_members.contains("102"));
  EXPECT_TRUE(fs::exists(store("101")));

  // Now the user does give the share up, yet its folder still cannot be examined. The removal has
  // to wait in the queue, because neither the marker nor the folder's absence can be established.
  ss::set_share_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                         "101", false);
  ss::process_pending_removals(fleet.members, fleet.roots, fleet.opener());
  EXPECT_EQ(fleet.roots.shares_layout.pending_removal,
            (std::vector<state::PendingRemoval>{{"101", folder}}));
  EXPECT_TRUE(fs::exists(share_dir_of(folder)));
  // This proves that the faulty folder was really looked at. Without it, the test would also pass
  // if no operation had reached the fault.
  EXPECT_GT(faults.failures(), 0);

  // Once the folder can be read, the same queue entry is enough to finish the job: the marker
  // matches, the folder goes and the store is deleted.
  faults.heal();
  ss::process_pending_removals(fleet.members, fleet.roots, fleet.opener());
  EXPECT_THAT(fleet.roots.shares_layout.pending_removal, IsEmpty());
  EXPECT_FALSE(fs::exists(share_dir_of(folder)));
  EXPECT_FALSE(fs::exists(store("101")));
  EXPECT_THAT(notices(), Not(Contains(HasSubstr("ShareFolderRemoved"))));
}

TEST_F(Shares, ASetUpShareWhoseFolderIsGoneIsRetiredWhenListedAgain) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  // Closing keeps the entry, so the next refresh meets a share recorded as set up whose folder has
  // vanished. That counts as the user's deletion and retires the share, where making the folder
  // anew would undo it.
  ss::close_all_shares(fleet.members, fleet.server, fleet.opener());
  fs::remove_all(share_dir("101"));
  refresh();
  EXPECT_THAT(members(), IsEmpty());
  EXPECT_THAT(entries(), IsEmpty());
  EXPECT_FALSE(fs::exists(store("101")));
  EXPECT_THAT(notices(),
              Contains(R"x(sh:101 ShareFolderRemoved { name: "Progetti (di Collega)" })x"));
}

TEST_F(Shares, AnEngineStoppedAsRevokedRetiresTheShareAtOnce) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  const std::string folder = fleet.roots.shares_layout.folders.at("101").folder;
  // The share is withdrawn without a list refresh, so the engine has to find out by itself during
  // its passes.
  w.model().remove_share("101");
  (void)fleet.members.share_members.at("101").engine.run_passes(2);
  // The check after the cycle acts on a stopped engine, so the test makes sure of that state
  // first.
  ASSERT_TRUE(
      fleet.members.share_members.at("101").engine.state().get_if<engine::SyncState::Stopped>());

  // The share is retired from the engine's own stop, without waiting for the next list: member,
  // entry and choice go, and the folder moves to the recycle bin.
  ss::check_after_cycle(fleet.members, fleet.roots, fleet.opener(), "101");
  EXPECT_THAT(members(), IsEmpty());
  EXPECT_THAT(entries(), IsEmpty());
  EXPECT_THAT(ids(fleet.roots.shares_layout.selected), IsEmpty());
  EXPECT_TRUE(fs::exists(trash_files() / folder));
  EXPECT_THAT(notices(), Contains(R"x(sh:101 ShareRevoked { name: "Progetti (di Collega)" })x"));
}

TEST_F(Shares, AnyOtherStopIsLoggedAndTheMemberStays) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  // The engine is stopped directly, for a reason that concerns the device and not this share. The
  // share's folder and entry must therefore not be given up over it.
  fleet.members.share_members.at("101").engine.stop(
      engine::SyncState::Stopped{engine::StopReason::DeviceRevoked{}});
  ss::check_after_cycle(fleet.members, fleet.roots, fleet.opener(), "101");
  EXPECT_TRUE(fleet.members.share_members.contains("101"));
  EXPECT_THAT(w.lines(),
              Contains("AVVISO condivisione 101 ferma: Stopped { reason: DeviceRevoked }"));
}

TEST_F(Shares, TheModuleSwitchedOffClosesEveryMemberOnce) {
  w.model().add_share("101", "Progetti", false);
  w.model().add_share("102", "Bilanci", false);
  select("101");
  select("102");
  protocol::ServerInfo server;
  server.features = {std::string(protocol::account_feature::kShared)};
  protocol::AccountStatus on;
  // An unset flag means that the state of the module is not known yet; the call below has to turn
  // it into a definite true.
  fleet.flags.shares_active.reset();
  ss::follow_module_state(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), on,
                          &server);
  EXPECT_EQ(fleet.flags.shares_active, true);
  refresh();
  ASSERT_EQ(members(), (Ids{"101", "102"}));
  EXPECT_TRUE(w.shared_state().shares.available);

  protocol::AccountStatus off;
  // A feature list that does not name sharing switches the module off, even with the server
  // offering it. The default status above, with the same server, switched it on.
  off.features = {"workspaces"};
  // The same state is reported twice in a row. Only the change may act and be logged, hence the
  // single line counted below.
  ss::follow_module_state(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                          off, &server);
  ss::follow_module_state(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                          off, &server);
  EXPECT_THAT(members(), IsEmpty());
  EXPECT_FALSE(fleet.server.server_shares.has_value());
  EXPECT_FALSE(w.shared_state().member_states.contains("sh:101"));
  // Switching off closes the members and forgets the server's list, but folder entries, choices
  // and stores remain, so the shares do not have to be chosen again when the module comes back.
  EXPECT_EQ(entries(), (Ids{"101", "102"}));
  EXPECT_EQ(ids(fleet.roots.shares_layout.selected), (Ids{"101", "102"}));
  EXPECT_TRUE(fs::exists(store("101")));
  int off_lines = 0;
  for (const std::string& line : w.lines())
    off_lines += line == "INFO cartelle condivise non attive";
  EXPECT_EQ(off_lines, 1);
  const SharesView view = w.shared_state().shares;
  EXPECT_FALSE(view.available);
  EXPECT_THAT(view.shares, IsEmpty());
  // While off, the list is not read.
  const auto calls_before = list_calls();
  refresh();
  EXPECT_EQ(list_calls(), calls_before);
}

TEST_F(Shares, ListFailures) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  refresh();
  ASSERT_TRUE(fleet.members.share_members.contains("101"));

  // The fault is aimed at a request by its number: one more than those made so far is the request
  // of the next refresh.
  w.api().hooks().add_fault({test_support::ApiOp::SharedFolders,
                             protocol::ClientError::network("rete giù"), list_calls() + 1});
  refresh();
  // A list that could not be read is no news about the shares. The old list, the running members
  // and the module's state all stay, where treating it as an empty list would revoke every share.
  EXPECT_THAT(w.lines(), Contains(HasSubstr("AVVISO elenco delle cartelle condivise non letto: ")));
  EXPECT_TRUE(fleet.members.share_members.contains("101"));
  EXPECT_TRUE(fleet.server.server_shares.has_value());
  EXPECT_EQ(fleet.flags.shares_active, true);

  // This answer differs from a network failure: the server itself says that the feature is off.
  // The refresh takes it as the module being switched off, so the members close while entries and
  // choices stay.
  protocol::ApiError disabled;
  disabled.code = protocol::ErrorCode::FeatureDisabled;
  w.api().hooks().add_fault(
      {test_support::ApiOp::SharedFolders, protocol::ClientError::api(disabled), list_calls() + 1});
  refresh();
  EXPECT_EQ(fleet.flags.shares_active, false);
  EXPECT_THAT(members(), IsEmpty());
  EXPECT_EQ(entries(), Ids{"101"});
  EXPECT_EQ(ids(fleet.roots.shares_layout.selected), Ids{"101"});
  EXPECT_FALSE(w.shared_state().shares.available);
}

TEST_F(Shares, AnIdThatIsNotDigitsIsRefusedBeforeAnythingIsMade) {
  protocol::SharedFolder share;
  share.id = "../x";
  share.name = "Progetti";
  share.owner = {"u2", "Collega"};
  ss::set_share_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                         share.id, true);
  // The id is offered through both ways in, the user's choice and the set-up itself, as each has
  // to refuse it on its own. The share is built by hand because the model is not involved.
  ss::ensure_share(fleet.members, fleet.roots, fleet.flags, fleet.opener(), share);
  EXPECT_THAT(ids(fleet.roots.shares_layout.selected), IsEmpty());
  EXPECT_THAT(entries(), IsEmpty());
  EXPECT_FALSE(fleet.roots.shares_layout.folder_name.has_value());
  // Not even the folder that holds the stores may appear, which shows that the refusal comes
  // before any path is built from the id.
  EXPECT_FALSE(fs::exists(fs::path(fleet.roots.state_folder) / kShareStores));
  EXPECT_THAT(
      w.lines(),
      Contains(R"x(AVVISO condivisione con un identificativo non valido ignorata: "../x")x"));
}

TEST_F(Shares, SelectingBeforeAnyListOnlyRecordsTheChoice) {
  w.model().add_share("101", "Progetti", false);
  select("101");
  EXPECT_EQ(ids(fleet.roots.shares_layout.selected), Ids{"101"});
  // The choice has to be on the disk at once, since no share is set up yet that would cause a
  // later save.
  EXPECT_EQ(saved().selected, fleet.roots.shares_layout.selected);
  EXPECT_THAT(members(), IsEmpty());
  EXPECT_FALSE(fleet.roots.shares_layout.folder_name.has_value());
  EXPECT_THAT(w.lines(), Contains("INFO cartella condivisa 101: da sincronizzare"));
  // Nothing is read before the personal archive synchronised once or a shares folder exists.
  fleet.flags.first_sync_done = false;
  refresh();
  EXPECT_THAT(members(), IsEmpty());
  fleet.flags.first_sync_done = true;
  refresh();
  EXPECT_EQ(members(), Ids{"101"});
}

TEST_F(Shares, TheViewShowsTheListedSharesWithTheLayout) {
  w.model().add_share("101", "Progetti", true);
  w.model().add_share("102", "Bilanci", false);
  select("101");
  // Share 101 is chosen already, but the view is built from the server's list, which has not been
  // read, so it shows no share at all.
  EXPECT_THAT(w.shared_state().shares.shares, IsEmpty());
  refresh();
  const SharesView view = w.shared_state().shares;
  EXPECT_TRUE(view.available);
  const std::string shares = *fleet.roots.shares_layout.folder_name;
  EXPECT_EQ(view.folder_name, shares);
  EXPECT_EQ(view.aside_folder, shares + "/" + fleet.roots.folder_names.shares_aside_folder);
  ASSERT_EQ(view.shares.size(), 2u);
  EXPECT_EQ(view.shares[0].id, "101");
  EXPECT_EQ(view.shares[0].name, "Progetti");
  EXPECT_EQ(view.shares[0].owner, "Collega");
  EXPECT_TRUE(view.shares[0].edit);
  EXPECT_TRUE(view.shares[0].selected);
  // The folder is given from the synced root with a forward slash, the shares folder first. Share
  // 102 is listed as well, but it was not chosen and so has no folder to show.
  EXPECT_EQ(view.shares[0].folder, shares + "/" + label("Progetti"));
  EXPECT_EQ(view.shares[1].id, "102");
  EXPECT_FALSE(view.shares[1].selected);
  EXPECT_FALSE(view.shares[1].folder.has_value());
}

TEST_F(Shares, UnknownModuleStateShowsNothingAvailable) {
  // Unset is a third state beside on and off. The view must treat it like off and leave out the
  // local-copies folder, so that nothing is offered before the module's state is known.
  fleet.flags.shares_active.reset();
  ss::publish_shares_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
  EXPECT_FALSE(w.shared_state().shares.available);
  EXPECT_FALSE(w.shared_state().shares.aside_folder.has_value());
}

}  // namespace fleet_share_sync_share_sync_test
}  // namespace
}  // namespace service::fleet
