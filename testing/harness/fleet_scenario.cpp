/*
 * Runs a whole service against a loopback server with four spaces: personal, workspace, share and
 * Plesk backup. FourMembers seeds the server, holds the service handle and records each opened
 * folder, and the step functions then act on it in a fixed order, each relying on folders and
 * files left by the one before. The service works on its own threads, so steps poll its shared
 * state, the disk, the server or the recorded events until a condition holds or a time limit
 * passes. The first scenario ends with a restart on the same stores; the second breaks rules on
 * purpose and expects the checks to notice.
 */
#include "testing/harness/fleet_scenario.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/engine_event.h"
#include "engine/local_scan.h"
#include "http/sync_api.h"
#include "platform/text/render.h"
#include "service/command.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/notice_view.h"
#include "service/root/ownership.h"
#include "service/run/start.h"
#include "service/service_shared.h"
#include "service/state/markers.h"
#include "testing/eventually.h"
#include "testing/harness/loopback_service_world.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using service::Command;
using service::NoticeView;
using service::ServiceEvent;
using service::SharedState;
using testing::IsEmpty;

constexpr const char* kWorkspaceId = "w1";
// Compared with a captured request's route, not its target, so one constant counts content
// downloads of any node.
constexpr const char* kContentRoute = "GET nodes/{id}/content";
constexpr const char* kWorkspaceName = "Progetto";
constexpr const char* kShareId = "42";
constexpr const char* kShareName = "Foto";
// The keys come from the service's own functions, so the expectations follow the key format the
// service uses.
const std::string kWorkspaceKey = service::fleet::workspace_key(kWorkspaceId);
const std::string kShareKey = service::fleet::share_key(kShareId);
const std::string kPersonalKey(service::fleet::kPersonalKey);
const std::string kPleskKey(service::fleet::kPleskKey);

// Files, by name, that a folder must hold.
using Files = std::map<std::string, std::string>;

// What is wrong with `folder` against the files it must hold; empty when nothing is.
std::vector<std::string> folder_faults(const fs::path& folder, const Files& files) {
  // Only the listed names are compared. Extra entries are no fault, which lets the root be checked
  // although it also holds the other members' folders.
  std::vector<std::string> faults;
  if (!fs::is_directory(folder)) return {folder.string() + " is not there"};
  for (const auto& [name, text] : files) {
    if (read_whole_file(folder / name) != text)
      faults.push_back((folder / name).string() + " differs");
  }
  return faults;
}

bool holds(const fs::path& folder, const Files& files) {
  // Suited to polling, as it gives only yes or no; the final checks call folder_faults() instead,
  // so that a failure names the file.
  return folder_faults(folder, files).empty();
}

// The rules every event obeys: a known member key, paths relative to the synced root and inside
// the member's own folder, and no member's state forwarded (the fleet reports its own).
std::vector<std::string> event_faults(const std::vector<ServiceEvent>& events,
                                      const std::map<std::string, std::string>& folders,
                                      const fs::path& root) {
  std::vector<std::string> faults;
  for (const ServiceEvent& event : events) {
    // An event without a member gets an empty key, which matches no recorded folder, so only the
    // general path rules apply to it.
    const std::string key = event.perimeter.value_or("");
    if (event.perimeter && key != kPersonalKey && key != kPleskKey && key != kWorkspaceKey &&
        key != kShareKey) {
      faults.push_back("an event names the unknown member " + key);
    }
    // Payloads of other kinds, such as notices, carry no engine event and end their checks here.
    const auto* engine_event = std::get_if<engine::EngineEvent>(&event.payload);
    if (engine_event == nullptr) continue;
    if (engine_event->is<engine::EngineEvent::StateChanged>() && event.perimeter) {
      faults.push_back("the state of " + key + " was forwarded");
    }
    // The personal key is never recorded in folders, so its paths are not tied to one folder. For
    // the others the slash matters: with folder "A/B", the paths "A/B" and "A/B/x" pass, while
    // "A/Bc" is a fault.
    const auto folder = folders.find(key);
    (void)engine::EngineEvent::map_paths(*engine_event, [&](std::string_view path) {
      // map_paths serves only to visit each path here; its result is discarded, and the text is
      // returned unchanged.
      const std::string text(path);
      if (text.starts_with("/") || text.starts_with(root.string()) ||
          text.find("..") != std::string::npos) {
        faults.push_back("an event of " + key + " carries the path " + text);
      } else if (folder != folders.end() && text != folder->second &&
                 !text.starts_with(folder->second + "/")) {
        faults.push_back("an event of " + key + " carries " + text + " outside " + folder->second);
      } else if (text.find(engine::kStagingFolderName) != std::string::npos) {
        faults.push_back("an event of " + key + " names the staging folder: " + text);
      }
      return text;
    });
  }
  return faults;
}

// Requests that would change the share's or the Plesk backup's server side.
std::vector<std::string> read_only_writes(const std::vector<CapturedRequest>& requests) {
  std::vector<std::string> faults;
  for (const CapturedRequest& request : requests) {
    // The slashes around the id keep other shares out: "/shared/42/" matches share 42 but not
    // share 421.
    const bool read_only_space =
        request.target.find("/shared/" + std::string(kShareId) + "/") != std::string::npos ||
        request.target.find("/plesk-backup/") != std::string::npos;
    if (read_only_space && request.method != "GET" && request.method != "HEAD") {
      faults.push_back(request.method + " " + request.target);
    }
  }
  return faults;
}

// A read of the space's feed or tree at index `from` or later.
bool read_since(const std::vector<CapturedRequest>& requests, std::size_t from,
                std::string_view space_prefix) {
  // The index is a request count taken earlier. With a mark of 120 and 125 requests captured,
  // entries 120 to 124 are examined; a mark equal to the count examines nothing.
  for (std::size_t i = from; i < requests.size(); ++i) {
    const CapturedRequest& r = requests[i];
    if ((r.route == "GET changes" || r.route == "GET tree" || r.route == "GET changes/latest") &&
        r.target.find(space_prefix) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::size_t count_route(const std::vector<CapturedRequest>& requests, std::size_t from,
                        std::string_view route) {
  std::size_t count = 0;
  // Each comparison adds 1 for a matching route and 0 otherwise.
  for (std::size_t i = from; i < requests.size(); ++i) count += requests[i].route == route;
  return count;
}

// Two filters apply: the payload must be a notice, and the notice must hold the wanted kind.
// Matches are copied in the order they were recorded.
template <typename Notice>
std::vector<Notice> notices_of(const std::vector<ServiceEvent>& events) {
  std::vector<Notice> found;
  for (const ServiceEvent& event : events) {
    if (const auto* notice = std::get_if<NoticeView>(&event.payload)) {
      if (const auto* wanted = notice->get_if<Notice>()) found.push_back(*wanted);
    }
  }
  return found;
}

// Tells a file kept across a restart from one deleted and created again under the same name, which
// would normally have another inode. A path that cannot be examined gives 0.
std::uint64_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The scenario's world: the account's four spaces seeded on the server, the running service.
class FourMembers {
 public:
  FourMembers() {
    w.issue_session();
    // Set before the service starts: no step sends a command to select the workspace, yet the
    // scenario waits for its folder to open.
    w.model.edit_account([](protocol::AccountStatus& a) { a.workspaces_default_sync = true; });
    put(personal, std::nullopt, "lettera.txt", "cara Anna");
    const auto docs = w.model.put_folder(personal, root_of(personal), "Documenti");
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure is
    // recorded here and the line below skips what depends on the folder.
    EXPECT_TRUE(docs.has_value());
    if (docs) put(personal, docs->id, "nota.txt", "da rileggere");
    put(workspace, std::nullopt, "piano.txt", "il piano del progetto");
    put(share, std::nullopt, "foto.txt", "una foto");
    put(plesk, std::nullopt, "backup.txt", "il backup");
    // The root must exist before the link can be made inside it.
    fs::create_directories(w.root());
    // A link in the root to the folder outside it: never followed, never changed.
    fs::create_symlink(planted_folder(w.outside()), w.root() / "collegamento");
  }

  // Declared first because the spaces and the configuration below are built from it. The handle
  // comes later, so a service still running is destroyed before its server and folders.
  LoopbackServiceWorld w;
  const http::Space personal = http::Space::personal();
  // Adding the workspace is part of initialising this field, so it exists before the constructor
  // body puts files in it. The last seed value works out as "rw1".
  const http::Space workspace = w.model.add_workspace(
      WorkspaceSeed{kWorkspaceId, kWorkspaceName, "r" + std::string(kWorkspaceId)});
  const http::Space share = w.model.add_share(kShareId, kShareName, false);
  const http::Space plesk = w.model.add_plesk_backup();
  const service::ServiceConfig config = w.config();
  // Empty before start() and after stop(); shared() and the command sender need it filled.
  std::optional<service::ServiceHandle> handle;
  // The member folders, relative to the root, once their members opened.
  std::map<std::string, std::string> folders;

  [[nodiscard]] bool start(const ServiceEventRecord& record) {
    auto started = service::start(config, w.store, record.callback());
    if (!started) {
      ADD_FAILURE() << "the service did not start: " << started.error().kind.wire_name();
      return false;
    }
    handle.emplace(std::move(*started));
    return true;
  }

  SharedState shared() const {
    // The copy is made inside with(), so a caller can compare several fields of one moment while
    // the service goes on changing the original.
    return handle->shared()->with([](SharedState& s) { return s; });
  }

  // The member's folder, relative to the root, as the perimeters view shows it.
  std::optional<std::string> folder_of(const std::string& key) const {
    for (const service::PerimeterView& p : shared().perimeters) {
      // A member listed without a folder counts as not opened yet, so waits built on this keep
      // polling.
      if (p.perimeter == key && p.folder) return p.folder;
    }
    return std::nullopt;
  }

  // Waits for `done`; when the bound passes first, fails the test with what the world shows.
  template <typename Done>
  bool wait(std::string_view what, Done done) {
    // The condition is called again and again, so it must read the world afresh on each call
    // instead of capturing an earlier state.
    if (eventually(std::move(done), e2e_wait_limit())) return true;
    // The last requests but the account's polls, which fill the idle turns.
    std::vector<std::string> recent;
    const auto captured = w.server->requests();
    // Walks from the newest request back and stops at 30 kept ones, so skipped polls do not use up
    // the room.
    for (auto it = captured.rbegin(); it != captured.rend() && recent.size() < 30; ++it) {
      if (it->route == "GET account" || it->route == "GET workspaces" ||
          it->route == "GET shared" || it->route == "GET plesk-backup" ||
          it->route == "GET changes/latest") {
        continue;
      }
      recent.push_back(it->method + " " + it->target + "\n");
    }
    std::string requests;
    // Collected newest first, so a second reversal prints them in the order they were made.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) requests += *it;
    std::string log;
    const auto lines = w.lines();
    // Prints the last 60 lines: 200 lines start at index 140, while 60 or fewer start at 0.
    // Testing the size first keeps the unsigned subtraction from wrapping.
    for (std::size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) {
      log += lines[i] + "\n";
    }
    std::string states;
    // The wait can also run with no service, and then there are no states to print.
    if (handle) {
      const SharedState shared = this->shared();
      states = "fleet " + platform::render::to_text(shared.state) + "\n";
      for (const auto& [key, state] : shared.member_states) {
        states += key + " " + platform::render::to_text(state) + "\n";
      }
      for (const service::PerimeterView& p : shared.perimeters) {
        states += "perimeter " + p.perimeter + " " + p.folder.value_or("-") + "\n";
      }
    }
    // This records a failure without ending the test. The false returned below lets each caller
    // choose: ASSERT_TRUE where later steps need the result, EXPECT_TRUE where they can go on.
    ADD_FAILURE() << "waited " << e2e_wait_limit().count() << " s in vain for " << what
                  << "\nthe states:\n"
                  << states << "the root:\n"
                  << render_tree(walk_tree(w.root())) << "the last requests:\n"
                  << requests << "the log's last lines:\n"
                  << log;
    return false;
  }

  // Waits until the member has a folder and records it.
  bool member_opened(const std::string& key) {
    return wait("the folder of " + key, [&] {
      const auto folder = folder_of(key);
      // Recorded during the poll and never erased, so the path is still known after the member has
      // gone from the perimeters.
      if (folder) folders[key] = *folder;
      return folder.has_value();
    });
  }

  // Needs an earlier successful member_opened() for the key, since at() throws for a folder that
  // was not recorded.
  fs::path in_root(const std::string& key) const { return w.root() / folders.at(key); }

  // Derived from the data folder, server, account and root, none of which change between the two
  // starts, so both runs lead to the same folder.
  fs::path state_folder() const {
    return service::state_folder(
        config.data_dir, service::state::Binding::for_root(
                             config.server_url, LoopbackServiceWorld::kEmail, config.local_root));
  }

  // Sends the commands from a thread of the test's own, as the application's command layer does.
  void send_from_another_thread(std::vector<Command> commands) {
    std::thread sender([&] {
      for (Command& command : commands) handle->send(std::move(command));
    });
    // After the join the commands have been handed over in order, but not necessarily carried out,
    // so callers wait for their effects.
    sender.join();
  }

  // Drops the handle on a stop thread, as the application does, and waits for it within bound.
  void stop() {
    auto stopped = std::async(std::launch::async, [&] { handle.reset(); });
    if (stopped.wait_for(e2e_wait_limit()) != std::future_status::ready) {
      ADD_FAILURE() << "the service did not stop within the bound";
    }
    // Waits on even after the limit was missed, because the stopping thread still uses handle,
    // which must not be destroyed under it.
    stopped.wait();
  }

 private:
  protocol::NodeId root_of(const http::Space& space) const {
    return protocol::NodeId(w.model.root_id(space).value_or("?"));
  }

  // Without a parent the file goes to the top of the space.
  void put(const http::Space& space, std::optional<protocol::NodeId> parent, std::string name,
           std::string_view text) {
    EXPECT_TRUE(
        w.model
            .put_file(space, parent.value_or(root_of(space)), std::move(name), Content::text(text))
            .has_value());
  }
};

const Files kPersonalFiles = {{"lettera.txt", "cara Anna"}};
const Files kWorkspaceFiles = {{"piano.txt", "il piano del progetto"}};
const Files kShareFiles = {{"foto.txt", "una foto"}};
const Files kPleskFiles = {{"backup.txt", "il backup"}};

// The first turns: the personal member and the workspace fill their folders, the share is
// announced and the Plesk folder offered; the user then selects both and they fill theirs.
void bring_all_four_members(FourMembers& s, const ServiceEventRecord& record) {
  const fs::path root = s.w.root();
  // ASSERT returns from this function alone, so start_with_four_members() has to look for a fatal
  // failure afterwards.
  ASSERT_TRUE(s.wait("the personal files", [&] {
    return holds(root, kPersonalFiles) && holds(root / "Documenti", {{"nota.txt", "da rileggere"}});
  }));
  // The folder must be recorded before in_root() can be used in the next wait.
  ASSERT_TRUE(s.member_opened(kWorkspaceKey));
  EXPECT_TRUE(s.wait("the workspace's files",
                     [&] { return holds(s.in_root(kWorkspaceKey), kWorkspaceFiles); }));
  ASSERT_TRUE(s.wait("the share announced and the Plesk folder offered", [&] {
    const SharedState shared = s.shared();
    return shared.shares.shares.size() == 1 && shared.plesk_backup &&
           shared.plesk_backup->available;
  }));
  {
    const SharedState shared = s.shared();
    EXPECT_EQ(shared.shares.shares[0].id, kShareId);
    // Checked before any command is sent, so the selection seen later can be credited to the
    // commands.
    EXPECT_FALSE(shared.shares.shares[0].selected);
    EXPECT_FALSE(shared.plesk_backup->selected);
  }
  // This polls the recorded events, not the shared state, so the earlier wait does not cover it.
  EXPECT_TRUE(s.wait("the share's notice", [&] {
    return !notices_of<NoticeView::SharesAdded>(record.events()).empty();
  }));

  s.send_from_another_thread({Command(Command::SetShareSelected{kShareId, true}),
                              Command(Command::SetPleskBackupSelected{true})});
  ASSERT_TRUE(s.member_opened(kShareKey));
  ASSERT_TRUE(s.member_opened(kPleskKey));
  EXPECT_TRUE(s.wait("the share's and the backup's files", [&] {
    return holds(s.in_root(kShareKey), kShareFiles) && holds(s.in_root(kPleskKey), kPleskFiles);
  }));
  // Taken anew after the files arrived; the earlier copy in the inner block would still show both
  // members unselected.
  const SharedState shared = s.shared();
  ASSERT_EQ(shared.shares.shares.size(), 1u);
  EXPECT_TRUE(shared.shares.shares[0].selected);
  EXPECT_EQ(shared.shares.shares[0].folder, s.folders.at(kShareKey));
  ASSERT_TRUE(shared.plesk_backup.has_value());
  EXPECT_TRUE(shared.plesk_backup->selected);
  EXPECT_EQ(shared.plesk_backup->folder, s.folders.at(kPleskKey));
  std::vector<std::string> keys;
  for (const service::PerimeterView& p : shared.perimeters) keys.push_back(p.perimeter);
  // Order is free, but the set is exact: a missing, extra or repeated member fails.
  EXPECT_THAT(keys,
              testing::UnorderedElementsAre(kPersonalKey, kWorkspaceKey, kShareKey, kPleskKey));
}

// The service started and its four members open; false (the test failed) otherwise.
bool start_with_four_members(FourMembers& s, const ServiceEventRecord& record) {
  if (!s.start(record)) return false;
  bring_all_four_members(s, record);
  return !testing::Test::HasFatalFailure();
}

// Edits in every member's folder: the watcher sees them, those of the writable members go up,
// those of the read-only ones never do and stay on disk.
void edit_every_member(FourMembers& s) {
  // The read-only members' files are written first, so they are already on disk during the whole
  // wait for the uploads below.
  write_whole_file(s.in_root(kShareKey) / "mio.txt", "non per la condivisione");
  write_whole_file(s.in_root(kPleskKey) / "mio.txt", "non per il backup");
  write_whole_file(s.w.root() / "nuovo.txt", "scritto qui");
  write_whole_file(s.in_root(kWorkspaceKey) / "dal-portatile.txt", "scritto nello spazio");
  const auto uploaded = [&](const http::Space& space, const char* path, std::string_view text) {
    const auto entry = s.w.model.entry_at(space, path);
    // Comparing hashes demands the finished content; an entry that exists with other content keeps
    // the wait going.
    return entry && entry->sha256 == Content::text(text).sha256();
  };
  EXPECT_TRUE(s.wait("the personal and the workspace edits on the server", [&] {
    return uploaded(s.personal, "/nuovo.txt", "scritto qui") &&
           uploaded(s.workspace, "/dal-portatile.txt", "scritto nello spazio");
  }));

  // The read-only members keep the user's files beside their folders, never on the server.
  const fs::path share_aside = s.w.root() / s.config.folder_names.shares_folder /
                               s.config.folder_names.shares_aside_folder /
                               fs::path(s.folders.at(kShareKey)).filename();
  // The backup has a single aside folder directly under the root, while a share's files go into a
  // subfolder named after the last part of its own folder: for "A/Foto" that part is "Foto".
  const fs::path plesk_aside = s.w.root() / s.config.folder_names.plesk_aside_folder;
  EXPECT_TRUE(s.wait("the read-only members' edits set aside", [&] {
    return holds(share_aside, {{"mio.txt", "non per la condivisione"}}) &&
           holds(plesk_aside, {{"mio.txt", "non per il backup"}});
  }));
  // Looked at only after both files were set aside, when the service has already dealt with them,
  // so an attempted upload before that would show among the requests.
  EXPECT_THAT(read_only_writes(s.w.server->requests()), IsEmpty());
  EXPECT_FALSE(s.w.model.entry_at(s.share, "/mio.txt").has_value());
  EXPECT_FALSE(s.w.model.entry_at(s.plesk, "/mio.txt").has_value());
  // Together with the wait above, this shows that the file was moved and not copied.
  EXPECT_FALSE(fs::exists(s.in_root(kShareKey) / "mio.txt"));
  EXPECT_FALSE(fs::exists(s.in_root(kPleskKey) / "mio.txt"));
}

// The share deselected: its folder goes to the recycle bin whole, its store is deleted.
void deselect_the_share(FourMembers& s) {
  const fs::path folder = s.in_root(kShareKey);
  const std::string store = service::fleet::member_db_path(s.state_folder().string(),
                                                           service::fleet::kShareStores, kShareId);
  // The store must be seen to exist first; otherwise its absence below would prove nothing.
  EXPECT_TRUE(fs::exists(store));
  s.send_from_another_thread({Command(Command::SetShareSelected{kShareId, false})});
  EXPECT_TRUE(s.wait("the share's folder and store gone",
                     [&] { return !fs::exists(folder) && !fs::exists(store); }));
  std::vector<fs::path> trashed;
  for (const auto& entry : fs::directory_iterator(s.w.trash_files())) trashed.push_back(entry);
  // Fatal on any other count, because the next line reads the first element.
  ASSERT_EQ(trashed.size(), 1u) << "the recycle bin holds the share's folder alone";
  EXPECT_THAT(folder_faults(trashed[0], kShareFiles), IsEmpty());
  // The share itself stays listed, as it still exists on the server; only its selection and its
  // perimeter folder go.
  EXPECT_TRUE(s.wait("the share shown deselected", [&] {
    const SharedState shared = s.shared();
    return shared.shares.shares.size() == 1 && !shared.shares.shares[0].selected &&
           !s.folder_of(kShareKey).has_value();
  }));
}

// The workspace removed on the server: its folder moves, whole, into the archive folder beside
// it under a dated name, and the application hears where.
void remove_the_workspace(FourMembers& s, const ServiceEventRecord& record) {
  const fs::path folder = s.in_root(kWorkspaceKey);
  s.w.model.remove_workspace(kWorkspaceId);
  // Both conditions are needed: the folder's absence alone would not guarantee the notice whose
  // path is read next.
  ASSERT_TRUE(s.wait("the workspace's folder archived", [&] {
    return !fs::exists(folder) &&
           !notices_of<NoticeView::WorkspaceArchived>(record.events()).empty();
  }));
  const auto notices = notices_of<NoticeView::WorkspaceArchived>(record.events());
  ASSERT_EQ(notices.size(), 1u);
  // The notice gives a path relative to the root.
  const fs::path archived = s.w.root() / notices[0].path;
  EXPECT_EQ(archived.parent_path(), folder.parent_path() / s.config.folder_names.archived_folder);
  // For a folder named "Progetto", the archived name must begin with "Progetto (". What follows
  // the bracket is not compared.
  EXPECT_TRUE(archived.filename().string().starts_with(folder.filename().string() + " ("))
      << archived;
  // Works on a copy that also lists the file added by edit_every_member(), so the archive must
  // hold the user's edit as well as the seeded file.
  Files expected = kWorkspaceFiles;
  expected.emplace("dal-portatile.txt", "scritto nello spazio");
  EXPECT_THAT(folder_faults(archived, expected), IsEmpty());
  EXPECT_TRUE(s.wait("the workspace gone from the perimeters",
                     [&] { return !s.folder_of(kWorkspaceKey).has_value(); }));
}

// Every rule that holds for the whole run.
void check_throughout(const FourMembers& s, const ServiceEventRecord& record,
                      const OutsideSnapshot& outside) {
  // s.folders still lists members that have since been removed, so events from their time can be
  // judged too.
  EXPECT_THAT(event_faults(record.events(), s.folders, s.w.root()), IsEmpty());
  // Each recorded callback must have come from a thread with this name.
  EXPECT_THAT(record.threads_other_than("motore"), IsEmpty());
  EXPECT_THAT(outside.changes(), IsEmpty());
  // read_symlink reads the link itself without following it, so a link replaced by a real folder
  // or aimed elsewhere fails.
  EXPECT_EQ(fs::read_symlink(s.w.root() / "collegamento"), planted_folder(s.w.outside()));
}

}  // namespace

void run_four_member_scenario() {
  FourMembers s;
  // Taken after the constructor planted the outside folder and before the service starts, so any
  // difference arose during the run.
  const OutsideSnapshot outside = s.w.outside_snapshot();
  const ServiceEventRecord record;
  if (!start_with_four_members(s, record)) return;
  edit_every_member(s);
  deselect_the_share(s);
  // A failed ASSERT in the step left only that step; this test keeps the following ones from
  // running on a broken world.
  if (testing::Test::HasFatalFailure()) return;
  remove_the_workspace(s, record);
  if (testing::Test::HasFatalFailure()) return;
  {
    // The members left justify the fleet-wide state once they are done.
    EXPECT_TRUE(s.wait("every member and the fleet idle", [&] {
      const SharedState shared = s.shared();
      const bool members_idle = std::all_of(
          shared.perimeters.begin(), shared.perimeters.end(),
          [](const service::PerimeterView& p) { return p.state.is<engine::SyncState::Idle>(); });
      // The count excludes a vacuous success, since all_of is true for an empty list. Two members
      // remain: personal and Plesk, after the share was deselected and the workspace removed.
      return members_idle && shared.perimeters.size() == 2 &&
             shared.state.is<engine::SyncState::Idle>();
    }));
  }
  check_throughout(s, record, outside);

  const fs::path state = s.state_folder();
  const fs::path personal_store = state / "stato.db";
  const fs::path plesk_store = state / service::fleet::kPleskStore;
  // Read before the stop, for comparison with the same paths after the restart.
  const std::uint64_t personal_inode = inode_of(personal_store);
  const std::uint64_t plesk_inode = inode_of(plesk_store);
  s.stop();
  EXPECT_EQ(threads_named("motore"), 0u);
  EXPECT_FALSE(holds_files_below(state)) << "every store file is released";

  // A second start on the same root opens the same stores and downloads nothing again.
  const std::size_t mark = s.w.server->requests().size();
  // Shows that the route text does match real downloads; without it, the zero expected after the
  // restart could come from a route that never matches.
  ASSERT_GT(count_route(s.w.server->requests(), 0, kContentRoute), 0u)
      << "the first start downloaded";
  // A separate record keeps the second run's events and threads apart from those of the first.
  const ServiceEventRecord again;
  ASSERT_TRUE(s.start(again));
  EXPECT_TRUE(s.wait("a first cycle of both members after the restart", [&] {
    const auto requests = s.w.server->requests();
    const SharedState shared = s.shared();
    // Idle alone would not show that any work was done; a feed or tree read past the mark shows
    // that the new run has asked the server.
    return read_since(requests, mark, "/plesk-backup/") && shared.perimeters.size() == 2 &&
           shared.state.is<engine::SyncState::Idle>();
  }));
  EXPECT_EQ(count_route(s.w.server->requests(), mark, kContentRoute), 0u);
  // An equal inode means the store was opened again and not replaced by a new file.
  EXPECT_EQ(inode_of(personal_store), personal_inode);
  EXPECT_EQ(inode_of(plesk_store), plesk_inode);
  // The folders recorded in the first run are used again, so the restarted members must report
  // paths inside the same ones.
  check_throughout(s, again, outside);
  s.stop();
  EXPECT_EQ(threads_named("motore"), 0u);
}

void run_broken_fleet_scenario() {
  FourMembers s;
  const OutsideSnapshot outside = s.w.outside_snapshot();
  const ServiceEventRecord record;
  if (!start_with_four_members(s, record)) return;
  // Establishes that no foreign thread was recorded before one is introduced on purpose.
  ASSERT_THAT(record.threads_other_than("motore"), IsEmpty());

  // A member's sink called from another thread: the event's thread gives it away.
  std::thread foreign([&] {
    // The key and the path obey the other rules, so the calling thread is the only thing wrong
    // with this event.
    engine::EngineEvent event(engine::EngineEvent::ItemSynced{s.folders.at(kShareKey) + "/x"});
    (*record.callback())(ServiceEvent{kShareKey, kShareName, std::move(event)});
  });
  // Joined before the record is read, so the event is certain to have been delivered.
  foreign.join();
  EXPECT_THAT(record.threads_other_than("motore"), testing::SizeIs(1));

  // The share's folder trashed while the service runs: the member's folder check fails.
  const fs::path folder = s.in_root(kShareKey);
  // Nothing has been trashed in this scenario yet, so the folder may be missing, and the rename
  // needs an existing parent.
  fs::create_directories(s.w.trash_files());
  fs::rename(folder, s.w.trash_files() / folder.filename());
  // Shows that folder_faults() does report a missing folder, which gives weight to the empty
  // results expected elsewhere.
  EXPECT_THAT(folder_faults(folder, kShareFiles), testing::Not(IsEmpty()));
  EXPECT_TRUE(s.wait("the fleet's notice of the removed folder", [&] {
    return !notices_of<NoticeView::ShareFolderRemoved>(record.events()).empty();
  }));
  // The rename stayed within the root and the recycle bin, so the outside folder must still match
  // its snapshot.
  EXPECT_THAT(outside.changes(), IsEmpty());
  s.stop();
}

}  // namespace test_support
