/*
 * Builds the folders, fakes and event record that a fleet under test runs on, and turns them into
 * start settings or a started fleet. The constructor prepares the folders, the log and the
 * callback; start() then hands out the same clock, fake API, account client and shared state on
 * each call, so a second start meets what the first left behind. open_workspace() adds a member to
 * a started fleet step by step, from the model to the layout. Events arrive through the callback
 * in a locked record, which events() and notices() read as copies.
 */
#include "testing/harness/fleet_world.h"

#include <fstream>
#include <utility>

#include "platform/check.h"
#include "platform/fs/name_rules.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/logfile.h"
#include "service/state/member_client.h"
#include "testing/log_lines.h"

namespace test_support {

// Initialisation follows the declaration order in the class, which matters: the paths build on the
// scratch folder, the model refers to the clock, and the API refers to both. The model and clock
// must therefore outlive use of the API.
FleetWorld::FleetWorld()
    : root_(scratch_ / "radice"),
      data_(scratch_ / "dati"),
      state_(data_ / "stati" / "conto"),
      logs_(scratch_ / "logs"),
      owner_{"https://archivio.example", "utente@example.test"},
      clock_(std::make_shared<ManualClock>()),
      model_(std::make_unique<ArchiveModel>(*clock_)),
      api_(FakeSyncApi::create(*model_, *clock_)),
      account_(std::make_shared<ScriptedAccountClient>()),
      shared_(std::make_shared<service::ServiceShared>()),
      record_(std::make_shared<Record>()) {
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(state_);
  CHECK(service::logfile::init(logs_.string()).has_value(), "the test's log opens");
  // The callback holds the record by shared pointer rather than capturing this, so a copy of it
  // kept by a fleet can still record an event after the world is gone.
  callback_ = std::make_shared<const std::function<void(service::ServiceEvent)>>(
      [record = record_](service::ServiceEvent event) {
        std::lock_guard lock(record->events_mutex);
        record->events.push_back(std::move(event));
      });
}

service::FleetStart FleetWorld::start() {
  service::FleetStart start;
  start.local_root = root_.string();
  start.account_dir = state_.string();
  start.database = database().string();
  start.folder_names = service::FolderNames::default_();
  start.owner = owner_;
  start.protection = service::ProtectionSettings{50, true, {}};
  start.api = api_;
  start.shared = shared_;
  start.events = callback_;
  // The factory returns the one shared clock at each call, so advancing it moves the engines and
  // the loop together.
  start.environment.new_clock = [clock = clock_] { return clock; };
  start.environment.loop_clock = clock_;
  start.environment.account = account_;
  return start;
}

service::fleet::FleetContext FleetWorld::start_or_abort() {
  auto fleet = service::fleet::start_fleet(start());
  CHECK(fleet.has_value(), "the test's fleet starts");
  return std::move(*fleet);
}

// With id "7", folder "Team" and a layout naming "Spazi", the model gains "WS 7" with root "r7",
// and the member's folder is Spazi/Team below the synced root. The client below must be given the
// same "r7" as the seed.
void FleetWorld::open_workspace(service::fleet::FleetContext& fleet, const std::string& id,
                                const std::string& folder) {
  namespace f = service::fleet;
  CHECK(fleet.roots.layout.folder_name.has_value(),
        "a workspace member needs the workspaces folder");
  const std::string name = "WS " + id;
  WorkspaceSeed seed;
  seed.id = id;
  seed.name = name;
  seed.root_id = "r" + id;
  model_->add_workspace(std::move(seed));
  const std::vector<std::string> path = {*fleet.roots.layout.folder_name, folder};
  CHECK(f::make_folder(fleet.roots, path).has_value(), "the member's folder is made");
  // The folder has to be made first, because member_fs is asked for a path that must already exist
  // as a real folder.
  auto fs = f::member_fs(fleet.roots, path);
  CHECK(fs.has_value(), "the member's folder is real");
  service::fleet::MemberSink::Member member{f::workspace_key(id), fleet.roots.synced_root,
                                            f::workspace_folder_text(fleet.roots, folder), name};
  f::MemberRecipe recipe{
      .db_path = f::member_db_path(fleet.roots.state_folder, f::kWorkspaceStores, id),
      .fs = std::make_unique<platform::StdFs>(std::move(*fs)),
      .names = std::make_shared<platform::NamePolicyRules>(fleet.names),
      .client = std::make_shared<service::MemberClient>("r" + id, fleet.client->for_workspace(id)),
      .sink = std::make_unique<f::MemberSink>(std::move(member), fleet.shared, fleet.events),
      .config = fleet.engine_config,
  };
  auto engine = f::open_member_engine(std::move(recipe), fleet.environment);
  CHECK(engine.has_value(), "the member's engine opens");
  fleet.members.workspace_members.emplace(id, f::WorkspaceMember{std::move(*engine),
                                                                 name,
                                                                 folder,
                                                                 "Redattore",
                                                                 std::nullopt,
                                                                 {},
                                                                 protocol::WorkspaceRole::Editor});
  // Changes the layout held by the fleet and replaces an entry already kept for this id; nothing
  // is saved to disk here.
  fleet.roots.layout.folders[id] = service::state::SpaceFolder{folder, name};
}

std::vector<std::string> FleetWorld::lines() const { return log_lines_in(logs_); }

std::vector<service::ServiceEvent> FleetWorld::events() const {
  // The returned copy is made before the lock is released, so the caller can read it while the
  // fleet thread adds more.
  std::lock_guard lock(record_->events_mutex);
  return record_->events;
}

std::vector<service::ServiceEvent> FleetWorld::notices() const {
  std::vector<service::ServiceEvent> found;
  // events() returns a copy that lives for the whole loop, so moving out of it leaves the record
  // intact.
  for (service::ServiceEvent& event : events()) {
    if (std::holds_alternative<service::NoticeView>(event.payload))
      found.push_back(std::move(event));
  }
  return found;
}

// An existing folder is accepted as it is. The path must be relative, since joining an absolute
// one would replace the root.
std::filesystem::path FleetWorld::make_folder(std::string_view relative) {
  const std::filesystem::path folder = root_ / relative;
  std::filesystem::create_directories(folder);
  return folder;
}

void FleetWorld::mark(std::string_view relative, std::string_view marker,
                      const service::state::RootMarker& account) {
  const std::filesystem::path folder = make_folder(relative);
  CHECK(service::state::RootMarker::write(account, folder.string(), marker).has_value(),
        "the test's marker is written");
}

// Replaces the content of an existing file and writes the bytes unchanged. The parent folder must
// exist, otherwise the file does not open and the check fails.
void FleetWorld::write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  CHECK(out.good(), "the test's file is written");
}

}  // namespace test_support
