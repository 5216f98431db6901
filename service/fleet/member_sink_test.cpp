// Each ctest case runs in its own process, so the log path one case sets never reaches another.
#include "service/fleet/member_sink.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fleet/member_status.h"
#include "service/logfile.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/log_lines.h"

namespace service::fleet {
namespace {
namespace fleet_member_sink_test {

using engine::EngineEvent;
using engine::SyncState;
using protocol::ChangeDirection;
using protocol::MassChangeKind;
using test_support::ScratchDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::IsOk;

enum class Kind { Personal, Workspace, Share, Plesk };

// The kinds cover the settings that steer `emit`: the personal archive has a root and no folder,
// the workspace a folder and no root, the share and Plesk both. An expected path can therefore be
// worked out from this table alone.
MemberSink::Member member_of(Kind kind) {
  switch (kind) {
    case Kind::Personal:
      return {"personal", "/sync", std::nullopt, std::nullopt};
    case Kind::Workspace:
      return {"ws:7", std::nullopt, "Spazi/Alfa", "Alfa"};
    case Kind::Share:
      return {"sh:3", "/sync", "Condivisi/Doc (di Ugo)", "Doc (di Ugo)"};
    case Kind::Plesk:
      return {"plesk", "/sync", "Backup Plesk", "Backup Plesk"};
  }
  // Reached only by a value outside the enumeration; the switch returns for the four named kinds.
  return {};
}

// A log in a scratch folder, a shared state and a callback that records what it receives.
class SinkWorld {
 public:
  // The callback captures `this`, so a world must stay where it was built while any sink made from
  // it can still emit.
  SinkWorld() : shared_(std::make_shared<ServiceShared>()) {
    EXPECT_THAT(logfile::init((std::filesystem::path(dir_.path()) / "logs").string()), IsOk());
    callback_ = std::make_shared<const std::function<void(ServiceEvent)>>(
        [this](ServiceEvent event) { seen_.push_back(std::move(event)); });
  }

  // The sink gets its own copy of the callback pointer, so a callback replaced in the world later
  // does not reach a sink that already exists.
  MemberSink sink(Kind kind) { return MemberSink(member_of(kind), shared_, callback_); }
  std::vector<std::string> lines() const {
    return test_support::log_lines_in(std::filesystem::path(dir_.path()) / "logs");
  }
  const std::vector<ServiceEvent>& seen() const { return seen_; }
  // Returns a copy, so the assertions run on a fixed snapshot without holding the lock.
  SharedState state() {
    return shared_->with([](SharedState& s) { return s; });
  }
  std::shared_ptr<ServiceShared> shared() { return shared_; }
  // Handed out by reference so that a case can put in another callback; that has to happen before
  // it calls `sink`.
  EventCallback& callback() { return callback_; }

 private:
  ScratchDir dir_;
  std::shared_ptr<ServiceShared> shared_;
  EventCallback callback_;
  std::vector<ServiceEvent> seen_;
};

// Adds the member's key and name but leaves the paths alone: the caller passes the event as it
// should look after the folder step.
ServiceEvent from(Kind kind, EngineEvent event) {
  const auto member = member_of(kind);
  return ServiceEvent{member.member_key, member.member_name, std::move(event)};
}

// A fleet-wide state names no member, which is how it differs from an event forwarded for one.
ServiceEvent fleet_wide(SyncState state) {
  return ServiceEvent{std::nullopt, std::nullopt, EngineEvent(EngineEvent::StateChanged{state})};
}

// One event sent through a fresh sink, with all it should leave behind: the log lines, the
// delivered event, and the quota and states in the shared state. An empty optional or map demands
// that nothing was delivered or kept.
struct SinkCase {
  std::string name;
  Kind kind;
  EngineEvent event;
  std::vector<std::string> lines;
  std::optional<ServiceEvent> forwarded;
  std::optional<SharedQuota> quota;
  std::map<std::string, SyncState> member_states;
};

std::vector<SinkCase> sink_cases() {
  // Used for a workspace and for the personal archive: the same input comes out as
  // "Spazi/Alfa/a.txt" for one and as "a.txt" for the other.
  const EngineEvent::ItemSynced synced{"a.txt", ChangeDirection::Upload,
                                       engine::SyncAction::Created};
  // The share's Idle state reports nothing because a fresh shared state already stands at Idle. In
  // the case that is not UTF-8 the literals are split after "\xff", since "b" is a hexadecimal
  // digit and would be read as part of the escape; the log shows the replacement character there,
  // while the delivered event keeps the raw byte.
  return {
      {"workspace state is kept, the fleet-wide one reported",
       Kind::Workspace,
       EngineEvent::StateChanged{SyncState::Syncing{}},
       {"INFO stato di ws:7: Syncing"},
       fleet_wide(SyncState::Syncing{}),
       std::nullopt,
       {{"ws:7", SyncState::Syncing{}}}},
      {"a state equal to the fleet-wide one reports nothing",
       Kind::Share,
       EngineEvent::StateChanged{SyncState::Idle{}},
       {"INFO stato di sh:3: Idle"},
       std::nullopt,
       std::nullopt,
       {{"sh:3", SyncState::Idle{}}}},
      {"personal quota is kept and forwarded",
       Kind::Personal,
       EngineEvent::QuotaUpdated{5, 10},
       {"INFO evento personal QuotaUpdated { used: 5, total: Some(10) }"},
       from(Kind::Personal, EngineEvent::QuotaUpdated{5, 10}),
       SharedQuota{5, 10},
       {}},
      {"another member's quota is dropped silently",
       Kind::Share,
       EngineEvent::QuotaUpdated{5, std::nullopt},
       {},
       std::nullopt,
       std::nullopt,
       {}},
      {"workspace paths get the member's folder",
       Kind::Workspace,
       synced,
       {"INFO evento ws:7 ItemSynced { path: \"Spazi/Alfa/a.txt\", direction: Upload, action: "
        "Created }"},
       from(Kind::Workspace, EngineEvent::ItemSynced{"Spazi/Alfa/a.txt", ChangeDirection::Upload,
                                                     engine::SyncAction::Created}),
       std::nullopt,
       {}},
      {"personal paths are kept as given",
       Kind::Personal,
       synced,
       {"INFO evento personal ItemSynced { path: \"a.txt\", direction: Upload, action: Created }"},
       from(Kind::Personal, synced),
       std::nullopt,
       {}},
      {"a share's set-aside copy under the root becomes relative",
       Kind::Share,
       EngineEvent::LocalCopySetAside{"x.docx", "/sync/Copie locali/x.docx"},
       {"INFO evento sh:3 LocalCopySetAside { path: \"Condivisi/Doc (di Ugo)/x.docx\", aside: "
        "\"Copie locali/x.docx\" }"},
       from(Kind::Share,
            EngineEvent::LocalCopySetAside{"Condivisi/Doc (di Ugo)/x.docx", "Copie locali/x.docx"}),
       std::nullopt,
       {}},
      {"a set-aside copy outside the root is kept",
       Kind::Share,
       EngineEvent::LocalCopySetAside{"x.docx", "/synced/x.docx"},
       {"INFO evento sh:3 LocalCopySetAside { path: \"Condivisi/Doc (di Ugo)/x.docx\", aside: "
        "\"/synced/x.docx\" }"},
       from(Kind::Share,
            EngineEvent::LocalCopySetAside{"Condivisi/Doc (di Ugo)/x.docx", "/synced/x.docx"}),
       std::nullopt,
       {}},
      {"a workspace has no root, so its set-aside copy is kept",
       Kind::Workspace,
       EngineEvent::SelectiveSetAside{"b", "/sync/b"},
       {"INFO evento ws:7 SelectiveSetAside { path: \"Spazi/Alfa/b\", aside: \"/sync/b\" }"},
       from(Kind::Workspace, EngineEvent::SelectiveSetAside{"Spazi/Alfa/b", "/sync/b"}),
       std::nullopt,
       {}},
      {"progress is forwarded, never logged",
       Kind::Personal,
       EngineEvent::Progress{1, 2, 3, 4},
       {},
       from(Kind::Personal, EngineEvent::Progress{1, 2, 3, 4}),
       std::nullopt,
       {}},
      {"both paths of a Plesk conflict get the folder",
       Kind::Plesk,
       EngineEvent::Conflict{"a", "a (conflitto)"},
       {"INFO evento plesk Conflict { path: \"Backup Plesk/a\", conflict_copy: \"Backup "
        "Plesk/a (conflitto)\" }"},
       from(Kind::Plesk, EngineEvent::Conflict{"Backup Plesk/a", "Backup Plesk/a (conflitto)"}),
       std::nullopt,
       {}},
      {"a path that is not UTF-8 reaches the log quoted",
       Kind::Personal,
       EngineEvent::Locked{"a\xff"
                           "b"},
       {"INFO evento personal Locked { path: \"a\xEF\xBF\xBD"
        "b\" }"},
       from(Kind::Personal, EngineEvent::Locked{"a\xff"
                                                "b"}),
       std::nullopt,
       {}},
      {"a case without members is its bare name",
       Kind::Personal,
       EngineEvent::FullResync{},
       {"INFO evento personal FullResync"},
       from(Kind::Personal, EngineEvent::FullResync{}),
       std::nullopt,
       {}},
  };
}

TEST(MemberSinkTest, EachEventIsLoggedForwardedAndKeptAsItsMemberNeeds) {
  for (const SinkCase& c : sink_cases()) {
    SCOPED_TRACE(c.name);
    // A new world for each case opens the log in a new folder and starts from an empty shared
    // state, so no line, quota or role mark carries over.
    SinkWorld world;
    MemberSink sink = world.sink(c.kind);
    sink.emit(c.event);
    EXPECT_EQ(world.lines(), c.lines);
    if (c.forwarded) {
      // The exact list also catches an event delivered twice.
      EXPECT_THAT(world.seen(), ElementsAre(*c.forwarded));
    } else {
      EXPECT_THAT(world.seen(), IsEmpty());
    }
    const SharedState after = world.state();
    EXPECT_EQ(after.quota, c.quota);
    EXPECT_EQ(after.member_states, c.member_states);
    // Checked for each case, although none of them adds a mass change: the totals must agree with
    // the rows after any event.
    EXPECT_TRUE(after.pending_totals_agree());
  }
}

// Four events give three reports. Syncing is new; the workspace's Paused ranks above it and is
// reported; the same Paused again changes nothing; when the workspace falls to Idle, the personal
// archive's Syncing is the highest state left and is reported again.
TEST(MemberSinkTest, FleetWideStateIsReportedOncePerChange) {
  SinkWorld world;
  MemberSink personal = world.sink(Kind::Personal);
  MemberSink workspace = world.sink(Kind::Workspace);
  personal.emit(EngineEvent::StateChanged{SyncState::Syncing{}});
  workspace.emit(EngineEvent::StateChanged{SyncState::Paused{engine::PauseReason::User}});
  workspace.emit(EngineEvent::StateChanged{SyncState::Paused{engine::PauseReason::User}});
  // Idle ranks below the personal archive's Syncing.
  workspace.emit(EngineEvent::StateChanged{SyncState::Idle{}});
  EXPECT_THAT(world.seen(), ElementsAre(fleet_wide(SyncState::Syncing{}),
                                        fleet_wide(SyncState::Paused{engine::PauseReason::User}),
                                        fleet_wide(SyncState::Syncing{})));
  // The shared state must hold the same fleet-wide value that was reported last.
  EXPECT_EQ(world.state().state, SyncState(SyncState::Syncing{}));
}

EngineEvent mass_change(std::string id, std::vector<std::string> paths) {
  EngineEvent::MassChangePending pending;
  pending.id = std::move(id);
  pending.kind = MassChangeKind::Delete;
  pending.direction = ChangeDirection::Upload;
  // Read before `paths` is moved away below; after the move the size would no longer be reliable.
  pending.count = paths.size();
  // The sample and the shared folder are the same whatever `paths` holds, so the expected values
  // below do not depend on the list.
  pending.sample_paths = {"a"};
  pending.shared_folders = {"s"};
  pending.paths = std::move(paths);
  return pending;
}

// Two members use the id "m1" and the workspace sends it twice. Its second event removes the first
// row and appends a new one, so the personal row moves to index 0 and the workspace row ends at
// index 1.
TEST(MemberSinkTest, MassChangeRowTakesThePathsAndARepeatedIdReplacesItsRow) {
  SinkWorld world;
  MemberSink workspace = world.sink(Kind::Workspace);
  MemberSink personal = world.sink(Kind::Personal);
  // A path ending in "/" stands for a folder; it is listed in the row but left out of the count of
  // deletions.
  workspace.emit(mass_change("m1", {"a", "d/"}));
  personal.emit(mass_change("m1", {"x", "y", ""}));
  workspace.emit(mass_change("m1", {"a", "b", "d/"}));

  const SharedState after = world.state();
  ASSERT_EQ(after.mass_changes.size(), 2u);
  EXPECT_EQ(after.mass_changes[0].id, "m1");  // the personal row keeps the engine's id
  const MassChangeView& row = after.mass_changes[1];
  EXPECT_EQ(row.id, "ws:7|m1");
  EXPECT_THAT(row.paths, ElementsAre("Spazi/Alfa/a", "Spazi/Alfa/b", "Spazi/Alfa/d/"));
  EXPECT_THAT(row.shared_folders, ElementsAre("Spazi/Alfa/s"));
  EXPECT_EQ(row.perimeter, "ws:7");
  EXPECT_EQ(row.space, "Alfa");
  EXPECT_FALSE(row.whole_folder);
  // Counts rows, not events: three events were sent, but one replaced an earlier row.
  EXPECT_EQ(after.pending_mass_changes, 2u);
  EXPECT_EQ(after.pending_deletes, 5u);  // x, y, the empty path, a, b; not the folder d/
  EXPECT_TRUE(after.pending_totals_agree());

  // The forwarded event keeps the engine's id, its mapped samples and an empty path list.
  ASSERT_EQ(world.seen().size(), 3u);
  // Index 2 is the workspace's second event, the one that replaced its row; replacing the row does
  // not hold back the event.
  const auto& payload = std::get<EngineEvent>(world.seen()[2].payload);
  const auto* forwarded = payload.get_if<EngineEvent::MassChangePending>();
  // An assertion that ends the test, because the lines below read through the pointer.
  ASSERT_NE(forwarded, nullptr);
  EXPECT_EQ(forwarded->id, "m1");
  EXPECT_THAT(forwarded->sample_paths, ElementsAre("Spazi/Alfa/a"));
  EXPECT_THAT(forwarded->paths, IsEmpty());
  // The count still says 3 although the list is empty: it was set by the engine and is not derived
  // from the list the sink takes out.
  EXPECT_EQ(world.lines().back(),
            "INFO evento ws:7 MassChangePending { id: \"m1\", kind: Delete, direction: Upload, "
            "count: 3, sample_paths: [\"Spazi/Alfa/a\"], shared_folders: [\"Spazi/Alfa/s\"], "
            "paths: [] }");
}

// The workspace's second restriction is logged but not delivered, while the share's first one
// still is: the mark is kept per member and not for the whole fleet.
TEST(MemberSinkTest, RoleRestrictionIsForwardedOncePerMember) {
  SinkWorld world;
  MemberSink workspace = world.sink(Kind::Workspace);
  MemberSink share = world.sink(Kind::Share);
  const auto restricted = [](std::string path) {
    return EngineEvent(
        EngineEvent::RoleRestricted{std::move(path), engine::RestrictedAction::Delete});
  };
  workspace.emit(restricted("a"));
  workspace.emit(restricted("b"));
  share.emit(restricted("c"));

  // The middle line shows the bare "b" because a repeated restriction leaves `emit` before the
  // folder is put in front; the other two went the whole way.
  EXPECT_THAT(
      world.lines(),
      ElementsAre("INFO evento ws:7 RoleRestricted { path: \"Spazi/Alfa/a\", action: Delete }",
                  "INFO evento RoleRestricted { path: \"b\", action: Delete } (avviso del "
                  "ruolo già dato)",
                  "INFO evento sh:3 RoleRestricted { path: \"Condivisi/Doc (di Ugo)/c\", "
                  "action: Delete }"));
  ASSERT_EQ(world.seen().size(), 2u);
  EXPECT_EQ(world.seen()[0].perimeter, "ws:7");
  EXPECT_EQ(world.seen()[1].perimeter, "sh:3");
  // The repeated restriction adds no entry, so the set holds one key for each member that was
  // warned.
  EXPECT_EQ(world.state().role_warned, (std::set<std::string>{"sh:3", "ws:7"}));
}

// The callback takes the shared lock itself, so this only works if the sink has released it before
// delivering.
TEST(MemberSinkTest, CallbackMayReadTheSharedState) {
  SinkWorld world;
  std::vector<std::optional<SharedQuota>> read;
  std::shared_ptr<ServiceShared> shared = world.shared();
  // Set before the sink is made, which copies the pointer. The lambda refers to `read` and
  // `shared`, so both are declared first and outlive the sink.
  world.callback() = std::make_shared<const std::function<void(ServiceEvent)>>(
      [&](ServiceEvent) { read.push_back(shared->with([](SharedState& s) { return s.quota; })); });
  MemberSink sink = world.sink(Kind::Personal);
  sink.emit(EngineEvent::QuotaUpdated{7, std::nullopt});
  // Covers the second way to the callback, through the fleet-wide status update. The quota is
  // unchanged by it, so the same value is read twice.
  sink.emit(EngineEvent::StateChanged{SyncState::Offline{}});
  EXPECT_THAT(read, ElementsAre(SharedQuota{7, std::nullopt}, SharedQuota{7, std::nullopt}));
}

// The exception must not leave `emit`, where it would pass into the engine. The event's own line
// comes first because logging precedes the delivery.
TEST(MemberSinkTest, ThrowingCallbackIsLoggedAndStopsThere) {
  SinkWorld world;
  world.callback() = std::make_shared<const std::function<void(ServiceEvent)>>(
      [](ServiceEvent) { throw std::runtime_error("guasto"); });
  MemberSink sink = world.sink(Kind::Personal);
  sink.emit(EngineEvent::FullResync{});
  EXPECT_THAT(world.lines(), ElementsAre("INFO evento personal FullResync",
                                         "ERRORE il destinatario degli eventi ha fallito: guasto"));
}

// Without a workspace id the event names no perimeter; the id "5" becomes "ws:5", the same form as
// a member key.
TEST(MemberSinkTest, NoticeNamesTheWorkspaceMember) {
  SinkWorld world;
  log_notice(world.callback(), std::nullopt, std::nullopt, NoticeView::WorkspacesAvailable{});
  log_notice(world.callback(), "5", "Alfa", NoticeView::WorkspaceRenamed{"A", "B"});
  EXPECT_THAT(
      world.lines(),
      ElementsAre("INFO avviso WorkspacesAvailable (None)",
                  "INFO avviso WorkspaceRenamed { from: \"A\", to: \"B\" } (Some(\"Alfa\"))"));
  EXPECT_THAT(
      world.seen(),
      ElementsAre(
          ServiceEvent{std::nullopt, std::nullopt, NoticeView(NoticeView::WorkspacesAvailable{})},
          ServiceEvent{"ws:5", "Alfa", NoticeView(NoticeView::WorkspaceRenamed{"A", "B"})}));
}

// Repeated and trailing slashes do not count, and a root compared with itself gives an empty path
// and not none. "/synced/a" begins with the text "/sync" but differs in its first component; the
// last two cases fail for a root deeper than the path and for mixing absolute with relative.
TEST(RelativeBelowTest, ComparesWholeComponents) {
  struct Case {
    std::string root;
    std::string aside;
    std::optional<std::string> relative;
  };
  const std::vector<Case> cases{
      {"/sync", "/sync/a/b", "a/b"},
      {"/sync/", "/sync//a/", "a"},
      {"/sync", "/sync", ""},
      {"/sync", "/synced/a", std::nullopt},
      {"/sync/a", "/sync", std::nullopt},
      {"/sync", "sync/a", std::nullopt},
  };
  for (const Case& c : cases) {
    // Both inputs are added to the message, since the cases have no names to tell which one
    // failed.
    EXPECT_EQ(relative_below(c.root, c.aside), c.relative) << c.root << " " << c.aside;
  }
}

// The statement runs in a child process, so the abort does not end the test run; the text is
// matched against what the child writes to its error output.
TEST(MemberSinkDeathTest, LoggingUnderTheSharedLockAborts) {
  ServiceShared shared;
  EXPECT_DEATH(shared.with([](SharedState&) { log_line(logfile::kInfo, "x"); }),
               "holds the lock of the shared state");
}

// This is the rule that makes `emit` and `gather_member_reports` close their locked block before
// they update the status; moving the call inside would abort the service.
TEST(MemberSinkDeathTest, StatusUpdateUnderTheSharedLockAborts) {
  ServiceShared shared;
  EXPECT_DEATH(shared.with([&](SharedState&) { update_member_status(shared, nullptr); }),
               "holds the lock of the shared state");
}

}  // namespace fleet_member_sink_test
}  // namespace
}  // namespace service::fleet
