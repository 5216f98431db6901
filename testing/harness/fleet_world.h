// A fleet on scratch folders for tests: a synced root, a data folder with the account's state
// folder two levels below it, the log, one `ManualClock` shared by every engine and the fleet,
// an `ArchiveModel` reached through `FakeSyncApi`, a `ServiceShared`, a callback that records
// every `ServiceEvent` and a scripted account client. `start()` gives the `FleetStart` that
// bring-up would hand over; the test changes what it is about before starting the fleet.
//
// Owned by the test's thread; the event record is guarded by its own mutex, since the fleet
// thread calls the callback in threaded tests.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/fleet/start_fleet.h"
#include "service/service_event.h"
#include "service/service_shared.h"
#include "service/state/markers.h"
#include "testing/model/archive_model.h"
#include "testing/fake_sync_api.h"
#include "testing/manual_clock.h"
#include "testing/scripted_account_client.h"
#include "testing/fs/sqlite_fault.h"

namespace test_support {

class FleetWorld {
 public:
  FleetWorld();

  // The configuration bring-up would hand over, on this world's folders, clock and model.
  service::FleetStart start();
  // The fleet started on `start()`; a failure stops the test program.
  service::fleet::FleetContext start_or_abort();
  // Opens the workspace `id` (added to the model as "WS {id}", root "r{id}", role Editor with
  // the label "Redattore") as a member in "{workspaces folder}/{folder}" through the common
  // recipe, and records its folder in the layout. The layout must name the workspaces folder.
  void open_workspace(service::fleet::FleetContext& fleet, const std::string& id,
                      const std::string& folder);

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& state() const { return state_; }
  std::filesystem::path database() const { return state_ / "stato.db"; }
  const service::state::RootMarker& owner() const { return owner_; }

  ManualClock& clock() { return *clock_; }
  ArchiveModel& model() { return *model_; }
  FakeSyncApi& api() { return *api_; }
  ScriptedAccountClient& account() { return *account_; }
  service::ServiceShared& shared() { return *shared_; }
  service::SharedState shared_state() {
    return shared_->with([](service::SharedState& s) { return s; });
  }

  // The log's lines (level and message) and the events the callback received so far.
  std::vector<std::string> lines() const;
  std::vector<service::ServiceEvent> events() const;
  // Those events that carry a fleet notice.
  std::vector<service::ServiceEvent> notices() const;

  // Makes the folder below the root (and its parents); writes a marker of `marker` into it.
  std::filesystem::path make_folder(std::string_view relative);
  void mark(std::string_view relative, std::string_view marker,
            const service::state::RootMarker& account);
  void write_file(const std::filesystem::path& path, std::string_view text);

 private:
  ScratchDir scratch_;
  std::filesystem::path root_;
  std::filesystem::path data_;
  std::filesystem::path state_;
  std::filesystem::path logs_;
  service::state::RootMarker owner_;
  std::shared_ptr<ManualClock> clock_;
  std::unique_ptr<ArchiveModel> model_;
  std::shared_ptr<FakeSyncApi> api_;
  std::shared_ptr<ScriptedAccountClient> account_;
  std::shared_ptr<service::ServiceShared> shared_;
  service::EventCallback callback_;
  struct Record {
    std::mutex events_mutex;  // guards events
    std::vector<service::ServiceEvent> events;
  };
  std::shared_ptr<Record> record_;
};

}  // namespace test_support
