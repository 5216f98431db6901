/*
 * Checks what the bridge tells the interface about the synchronisation service. The tests mostly
 * follow one path: a throwaway application gets saved settings and a chosen service slot, then
 * `current_status`, `has_start_failure` or `is_running` is asked and its answer compared, for some
 * cases down to the JSON text. The attention tests fill the application's shared map of entries,
 * call `attention_items` or `clear_attention`, and look at what is left. Slot and map are changed
 * and read through their `with` accessor, and settings must be saved before the call that reads
 * them.
 */
#include "app/bridge/status.h"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/app_state.h"
#include "app/core/service_error_json.h"
#include "app/settings/settings.h"
#include "app/view/status_reply_json.h"
#include "testing/app/bridge_app.h"
#include "testing/expected_matchers.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::bridge {
namespace {
namespace bridge_status_test {

using service::ServiceErrorKind;
using service::ServiceErrorView;
using test_support::BridgeApp;
using testing_support::IsOk;

// Without a root the server and the email are still saved, which the table below expects to read
// as not configured. ASSERT_THAT needs a function returning void, so the outcome of the save
// cannot be handed back to the caller.
void save_account(const App& app, bool with_root) {
  Settings settings;
  settings.server_url = "https://archivio.example";
  settings.email = "anna@example.it";
  if (with_root) settings.local_root = "/home/anna/Velucarta";
  ASSERT_THAT(Settings::save(app, settings), IsOk());
}

// Takes the slot by value and moves it in, because a running slot owns its service handle and the
// tests hand that ownership over. Whatever the slot held before is replaced.
void set_slot(const App& app, ServiceSlot slot) {
  app.state().service.with([&](ServiceSlot& held) { held = std::move(slot); });
}

// Covers the failures that are told by their kind alone. One that carries data, such as a moved
// archive with its new address, is built in place in the table.
ServiceSlot failed(ServiceErrorKind kind) {
  return ServiceSlot{ServiceSlot::Failed{ServiceErrorView::of(kind)}};
}

// `configured` comes from the settings and the other fields from the slot, so neither may
// influence the other. With an incomplete account and a failed start, for example, the reply is
// `configured` false, `starting` false, `status` null and the error `local_folder`.
TEST(StatusReply, FollowsTheSlotAndTheSettings) {
  // None saves no settings at all, Incomplete saves them without the synced root, Complete saves
  // all three fields.
  enum class Account { None, Incomplete, Complete };
  const struct {
    const char* name;
    Account account;
    // A builder and not a value: the table is const, so a slot kept in it could not be moved into
    // the application. Lambdas without captures convert to this pointer.
    ServiceSlot (*slot)();
    std::string expected;
  } cases[] = {
      {"before any start", Account::None, [] { return ServiceSlot{}; },
       R"({"configured":false,"starting":false,"status":null,"error":null})"},
      {"before any start, configured", Account::Complete, [] { return ServiceSlot{}; },
       R"({"configured":true,"starting":false,"status":null,"error":null})"},
      {"during a start", Account::Complete, [] { return ServiceSlot{ServiceSlot::Starting{}}; },
       R"({"configured":true,"starting":true,"status":null,"error":null})"},
      {"keychain retries", Account::Complete,
       [] { return failed(ServiceErrorKind::KeychainUnavailable); },
       R"({"configured":true,"starting":false,"status":null,"error":{"kind":"keychain_unavailable"}})"},
      {"failed start, complete account", Account::Complete,
       [] { return failed(ServiceErrorKind::AlreadyRunning); },
       R"({"configured":true,"starting":false,"status":null,"error":{"kind":"already_running"}})"},
      {"failed start, no synced root", Account::Incomplete,
       [] { return failed(ServiceErrorKind::LocalFolder); },
       R"({"configured":false,"starting":false,"status":null,"error":{"kind":"local_folder"}})"},
      {"archive moved keeps its data", Account::Complete,
       [] {
         // The new address must survive into the reply, so the error object has a second field
         // here.
         return ServiceSlot{
             ServiceSlot::Failed{ServiceErrorView::archive_moved("https://n.example")}};
       },
       R"({"configured":true,"starting":false,"status":null,"error":{"kind":"archive_moved","new_url":"https://n.example"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case, so that neither settings nor slot leak into the next one.
    BridgeApp world;
    if (c.account != Account::None) save_account(world.app, c.account == Account::Complete);
    set_slot(world.app, c.slot());
    // The whole text is compared, which also fixes the order of the fields and that absent values
    // are written as null instead of being left out.
    EXPECT_EQ(view::write_status_reply(current_status(world.app)), c.expected);
  }
}

// Replaces the snapshot function to reach the three ways a running service can answer. In each of
// them the reply says configured and not starting; a failure only swaps the status for an error.
TEST(StatusReply, CarriesTheRunningServicesStatusOrTheFailureOfItsSnapshot) {
  const auto answered = [](const service::ServiceHandle& handle)
      -> std::expected<service::StatusView, ServiceErrorView> { return handle.status_snapshot(); };
  const auto fails =
      [](const service::ServiceHandle&) -> std::expected<service::StatusView, ServiceErrorView> {
    return std::unexpected(ServiceErrorView::of(ServiceErrorKind::Network));
  };
  const auto throws =
      [](const service::ServiceHandle&) -> std::expected<service::StatusView, ServiceErrorView> {
    // An exception must not leave `current_status`: it is expected back as the kind Internal, in
    // place of a status.
    throw std::runtime_error("snapshot");
  };
  const struct {
    const char* name;
    StatusSnapshot snapshot;
    bool has_status;
    // Empty when the reply must carry no error.
    std::optional<ServiceErrorKind> error;
  } cases[] = {
      {"answers", answered, true, std::nullopt},
      {"fails", fails, false, ServiceErrorKind::Network},
      {"throws", throws, false, ServiceErrorKind::Internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeApp world;
    save_account(world.app, true);
    test_support::TestService service;
    // These values reach the reply only through the handle's own snapshot, so finding them there
    // proves that the status was read from this service.
    service.shared->with([](service::SharedState& state) {
      state.paused = true;
      state.quota = service::SharedQuota{.used = 4096, .total = 1 << 20};
    });
    // The slot owns the handle from here on. The fixture keeps `shared` and `fleet`, through which
    // the test still watches the service.
    set_slot(world.app, ServiceSlot{ServiceSlot::Running{std::move(*service.handle)}});

    const StatusReply reply = current_status(world.app, c.snapshot);
    EXPECT_TRUE(reply.configured);
    EXPECT_FALSE(reply.starting);
    ASSERT_EQ(reply.status.has_value(), c.has_status);
    if (reply.status) {
      EXPECT_TRUE(reply.status->paused);
      EXPECT_EQ(reply.status->quota_used, 4096u);
      EXPECT_EQ(reply.status->quota_total, 1u << 20);
    }
    // Reduces the error to its optional kind, so one comparison checks both whether there is an
    // error and which.
    EXPECT_EQ(reply.error ? std::optional(reply.error->kind) : std::nullopt, c.error);
    // The service keeps running: the reply only looked.
    EXPECT_TRUE(is_running(world.app));
    // Also after a failed or throwing snapshot the handle must stay in the slot, since giving it
    // up would stop the service.
    EXPECT_FALSE(service.fleet->ended());
  }
}

// The connection error lies in the service's shared state, but the reply must lift it to its own
// top-level `error`, next to a status that is still present.
TEST(StatusReply, ARefusedCertificateOfTheRunningServiceIsItsErrorBesideTheStatus) {
  BridgeApp world;
  save_account(world.app, true);
  test_support::TestService service;
  service.shared->with([](service::SharedState& state) {
    state.state = engine::SyncState::Offline{};
    state.connection_error = ServiceErrorView::of(ServiceErrorKind::Tls);
  });
  set_slot(world.app, ServiceSlot{ServiceSlot::Running{std::move(*service.handle)}});
  const std::string reply = view::write_status_reply(current_status(world.app));
  EXPECT_THAT(reply, testing::HasSubstr(R"("status":{"state":{"state":"offline"})"));
  // The two closing braces make the position part of the check: the error is the last field of the
  // outer object, not one inside the status.
  EXPECT_THAT(reply, testing::EndsWith(R"("error":{"kind":"tls"}})"));
  EXPECT_THAT(reply, testing::Not(testing::HasSubstr("connection_error")));
}

// Passes no snapshot function, so the default one is exercised. No account is saved either, hence
// a reply that is not configured and yet has a status: the slot alone decides on the latter.
TEST(StatusReply, OfTheProgramReadsTheHandlesOwnSnapshot) {
  BridgeApp world;
  test_support::TestService service;
  service.shared->with([](service::SharedState& state) { state.first_choice = true; });
  set_slot(world.app, ServiceSlot{ServiceSlot::Running{std::move(*service.handle)}});
  const StatusReply reply = current_status(world.app);
  ASSERT_TRUE(reply.status.has_value());
  EXPECT_TRUE(reply.status->first_choice);
  EXPECT_EQ(reply.error, std::nullopt);
  EXPECT_THAT(view::write_status_reply(reply),
              testing::StartsWith(R"({"configured":false,"starting":false,"status":{"state":)"));
}

// Follows the ownership of the handle: moving it from the slot to the caller leaves the service at
// work, and only the destruction of the taken handle asks it to shut down.
TEST(ServiceSlot, TakingTheHandleLeavesItStoppedWithoutStoppingTheService) {
  test_support::TestService service;
  ServiceSlot slot{ServiceSlot::Running{std::move(*service.handle)}};
  std::optional<service::ServiceHandle> taken = slot.take_handle();
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(slot.is<ServiceSlot::Stopped>());
  // A slot that has already given its handle away yields nothing.
  EXPECT_FALSE(slot.take_handle().has_value());
  EXPECT_FALSE(service.fleet->took_shutdown());
  taken.reset();
  EXPECT_TRUE(service.fleet->took_shutdown());
}

// Walks one slot through its states. An unavailable keychain does not count as a failed start
// although the slot holds a failure, while Internal does; an untouched slot and one still starting
// do not count either.
TEST(ServiceSlot, AStartFailureIsEveryFailureButTheKeychainRetry) {
  BridgeApp world;
  EXPECT_FALSE(has_start_failure(world.app));
  set_slot(world.app, failed(ServiceErrorKind::KeychainUnavailable));
  EXPECT_FALSE(has_start_failure(world.app));
  set_slot(world.app, failed(ServiceErrorKind::Internal));
  EXPECT_TRUE(has_start_failure(world.app));
  set_slot(world.app, ServiceSlot{ServiceSlot::Starting{}});
  EXPECT_FALSE(has_start_failure(world.app));
  // Starting is not yet running.
  EXPECT_FALSE(is_running(world.app));
}

// The two labels are the same for each event, so the attention tests differ only in the kind of
// event and its path.
service::ServiceEvent event_at(engine::EngineEvent event) {
  return service::ServiceEvent{"personal", "Velucarta", std::move(event)};
}

ActivityEntry locked(std::string path) {
  return ActivityEntry{event_at(engine::EngineEvent::Locked{std::move(path)}), 1, 1};
}

// Copies the keys out under the accessor. They come sorted, as the map keeps them, so callers may
// compare them in a fixed order.
std::vector<std::string> attention_keys(const App& app) {
  return app.state().attention.with([](const std::map<std::string, ActivityEntry>& attention) {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : attention) keys.push_back(key);
    return keys;
  });
}

// Uses the same text as key and as path of the locked item. `emplace` leaves a key that is already
// there as it was.
void put_attention(const App& app, const std::vector<std::string>& keys) {
  app.state().attention.with([&](std::map<std::string, ActivityEntry>& attention) {
    for (const std::string& key : keys) attention.emplace(key, locked(key));
  });
}

// Neither server nor email is saved: the root alone is enough for `attention_items` to look items
// up.
void save_root(const App& app, const std::string& root) {
  Settings settings;
  settings.local_root = root;
  ASSERT_THAT(Settings::save(app, settings), IsOk());
}

// An entry may go only when its item is surely absent below the root. Of the seventeen entries
// four go: `gone.txt`, `//gone-too.txt`, `missing/child.txt` and `file.txt/child`, whose parent is
// a file.
TEST(AttentionItems, DropOnlyTheEntriesWhoseItemIsGone) {
  BridgeApp world;
  platform::std_fs::test::ScratchDir root;
  root.write("kept.txt", "x");
  root.write("dir/kept.txt", "x");
  root.write("file.txt", "x");
  // The link itself exists although its target does not, and so its entry must stay.
  root.symlink("dangling", root / "nowhere");
  root.symlink("outside", "/");
  save_root(world.app, root.path());
  // Leading slashes are accepted, as the two paths starting with them show. Empty inner parts,
  // dots, an empty path and an embedded NUL name no item that can be looked up, so those entries
  // stay even where nothing lies there.
  put_attention(world.app,
                {"kept.txt", "/dir/kept.txt", "gone.txt", "//gone-too.txt", "missing/child.txt",
                 "file.txt/child", "dangling", "outside", "a//gone.txt", "./gone.txt",
                 "../gone.txt", "dir/../gone.txt", "dir/.", "", "/", std::string("gone\0nul", 8)});
  // An entry about an incompatible name stays without a local item of that name: its absence on
  // disk does not settle the matter.
  world.app.state().attention.with([](std::map<std::string, ActivityEntry>& attention) {
    attention.emplace("not-here.txt", ActivityEntry{event_at(engine::EngineEvent::IncompatibleName{
                                                        .remote_path = "not-here.txt",
                                                        .issue = platform::NameIssue::empty(),
                                                        .remote_parent_id = std::nullopt,
                                                        .remote_parent_web_url = std::nullopt}),
                                                    1, 1});
  });

  attention_items(world.app);
  EXPECT_THAT(
      attention_keys(world.app),
      testing::UnorderedElementsAre("kept.txt", "/dir/kept.txt", "dangling", "outside",
                                    "a//gone.txt", "./gone.txt", "../gone.txt", "dir/../gone.txt",
                                    "dir/.", "", "/", std::string("gone\0nul", 8), "not-here.txt"));
}

// A root that is unset or cannot be opened says nothing about its items. Treating each of them as
// gone would empty the list whenever the disk is not mounted.
TEST(AttentionItems, WithoutASyncedRootOrWithOneThatCannotBeOpenedKeepEverything) {
  BridgeApp world;
  put_attention(world.app, {"gone.txt"});
  attention_items(world.app);
  EXPECT_THAT(attention_keys(world.app), testing::ElementsAre("gone.txt"));
  save_root(world.app, world.home / "unmounted");
  attention_items(world.app);
  EXPECT_THAT(attention_keys(world.app), testing::ElementsAre("gone.txt"));
}

// Being refused entry to a folder is not the same as finding nothing there. The locked-away report
// must stay, while `gone.txt`, looked up in the readable root, must go.
TEST(AttentionItems, KeepAnItemThatCannotBeReachedForLackOfRights) {
  BridgeApp world;
  platform::std_fs::test::ScratchDir root;
  root.write("private/report.txt", "x");
  ::chmod(root.path().c_str(), 0755);
  ::chmod((root / "private").c_str(), 0700);
  save_root(world.app, root.path());
  // The unprivileged child must be able to read the settings to find the root.
  for (const std::string& path :
       {world.home.path(), world.home / "conf", world.home / "conf/velucarta",
        world.home / "conf/velucarta/impostazioni.json"}) {
    ::chmod(path.c_str(), 0755);
  }
  put_attention(world.app, {"private/report.txt", "gone.txt"});

  // Runs in a child process so that giving up the rights does not touch the rest of the test
  // program. The child answers with a text, which the parent then checks.
  const std::string verdict = platform::std_fs::test::in_child([&]() -> std::string {
    // An empty text means the rights were dropped; otherwise the text is the reason and becomes
    // the verdict.
    if (std::string dropped = platform::std_fs::test::drop_privileges(); !dropped.empty()) {
      return dropped;
    }
    attention_items(world.app);
    const std::vector<std::string> keys = attention_keys(world.app);
    if (keys != std::vector<std::string>{"private/report.txt"}) {
      std::string listed = "kept:";
      for (const std::string& key : keys) listed += " " + key;
      return listed;
    }
    return "ok";
  });
  // Only a verdict with the skip prefix skips the test. Any other text than "ok" fails below and
  // shows itself.
  if (verdict.starts_with(platform::std_fs::test::kSkip)) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "ok");
}

TEST(ClearAttention, EmptiesTheThreeViews) {
  BridgeApp world;
  AppState& state = world.app.state();
  put_attention(world.app, {"a.txt"});
  state.activity.with(
      [](std::deque<ActivityEntry>& activity) { activity.push_front(locked("a")); });
  // A default item will do, as only the emptiness of the list is checked.
  state.web_todos.with([](std::vector<service::WebTodoItem>& todos) { todos.emplace_back(); });
  clear_attention(world.app);
  EXPECT_TRUE(attention_keys(world.app).empty());
  EXPECT_TRUE(state.activity.with([](auto& activity) { return activity.empty(); }));
  EXPECT_TRUE(state.web_todos.with([](auto& todos) { return todos.empty(); }));
}

}  // namespace bridge_status_test
}  // namespace
}  // namespace app::bridge
