/*
 * Checks the tray's status table, its menu and its tooltip, first on hand-made inputs and then on
 * what is read from a running application object. The table tests hand StatusInputs to
 * choose_status and status_of. The input and view tests fill a BridgeApp (service slot, last
 * state, settings, attention records, to-do list) and call read_inputs, update_status_texts or
 * compute_view on it. Menus are flattened into Line values, so one matcher list covers a whole
 * menu with its order and separators. Each test that needs an application builds its own, so
 * nothing carries over between tests.
 */
#include "app/tray/tray_model.h"

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/settings/settings.h"
#include "testing/app/bridge_app.h"
#include "testing/expected_matchers.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::tray {
namespace {
namespace tray_tray_model_test {

using engine::PauseReason;
using engine::StopReason;
using engine::SyncState;
using ui_text::UiLanguage;
using Args = notify::TextArgs;

// One row of the status table. `args` is compared as a whole, so a surplus argument fails a row
// just as a missing one does.
struct StatusCase {
  std::string name;
  StatusInputs inputs;
  std::string key;
  Args args;
  TrayIcon icon;
};

// Inputs of an application that has had no state from the engine, signed out; only the slot then
// decides the status.
StatusInputs no_state(SlotLook slot) { return StatusInputs{std::nullopt, slot, false}; }
// The usual signed-in case with a running service. The first-choice flag is left out and keeps its
// default; the rows that need it spell out all four fields.
StatusInputs with_state(SyncState state) {
  return StatusInputs{std::move(state), SlotLook::Running, true};
}

// Rows that share an icon still differ in key and rows that share a key may differ in inputs, so
// key, arguments and icon are each checked for every row.
TEST(TrayStatusTable, EveryStateGivesItsKeyArgumentsAndIcon) {
  // Empty and absent values are told apart per reason. An empty minimum version falls back to the
  // key without a version, while an address that is present but empty keeps the "_url" key with an
  // empty argument; only ArchiveMoved{} without an address gives the plain key. In the last rows
  // the first choice wins over idle, a user's pause and no state at all, but only while the slot
  // is Running: with StartFailure the same Idle state gives "state.idle" again.
  const std::vector<StatusCase> cases = {
      {"no state, start failed",
       no_state(SlotLook::StartFailure),
       "main.not_running",
       {},
       TrayIcon::Warning},
      {"no state, running", no_state(SlotLook::Running), "state.syncing", {}, TrayIcon::Syncing},
      {"no state, starting", no_state(SlotLook::Other), "tray.not_configured", {}, TrayIcon::Faded},
      {"no state, keychain retry",
       no_state(SlotLook::KeychainRetry),
       "state.keychain_unavailable",
       {},
       TrayIcon::Faded},
      {"idle", with_state(SyncState::Idle{}), "state.idle", {}, TrayIcon::Logo},
      {"syncing", with_state(SyncState::Syncing{}), "state.syncing", {}, TrayIcon::Syncing},
      {"offline", with_state(SyncState::Offline{}), "state.offline", {}, TrayIcon::Faded},
      {"keychain",
       with_state(SyncState::KeychainUnavailable{}),
       "state.keychain_unavailable",
       {},
       TrayIcon::Faded},
      {"paused by user",
       with_state(SyncState::Paused{PauseReason::User}),
       "state.paused.user",
       {},
       TrayIcon::Paused},
      {"paused, quota",
       with_state(SyncState::Paused{PauseReason::QuotaFull}),
       "state.paused.quota_full",
       {},
       TrayIcon::Paused},
      {"paused, space",
       with_state(SyncState::Paused{PauseReason::SpaceNotConfigured}),
       "state.paused.space_not_configured",
       {},
       TrayIcon::Paused},
      {"stopped, legal",
       with_state(SyncState::Stopped{StopReason::LegalAcceptanceRequired{}}),
       "state.stopped.legal_acceptance_required",
       {},
       TrayIcon::Paused},
      {"stopped, revoked",
       with_state(SyncState::Stopped{StopReason::DeviceRevoked{}}),
       "state.stopped.device_revoked",
       {},
       TrayIcon::Warning},
      {"stopped, client too old",
       with_state(SyncState::Stopped{StopReason::ClientTooOld{"2.0.0"}}),
       "state.stopped.client_too_old_version",
       {{"min_version", "2.0.0"}},
       TrayIcon::Warning},
      {"stopped, client too old, empty version",
       with_state(SyncState::Stopped{StopReason::ClientTooOld{""}}),
       "state.stopped.client_too_old",
       {},
       TrayIcon::Warning},
      {"stopped, moved to an empty address",
       with_state(SyncState::Stopped{StopReason::ArchiveMoved{""}}),
       "state.stopped.archive_moved_url",
       {{"new_url", ""}},
       TrayIcon::Warning},
      {"stopped, moved without address",
       with_state(SyncState::Stopped{StopReason::ArchiveMoved{}}),
       "state.stopped.archive_moved",
       {},
       TrayIcon::Warning},
      {"stopped, plesk",
       with_state(SyncState::Stopped{StopReason::PleskBackupDisabled{}}),
       "state.stopped.plesk_backup_disabled",
       {},
       TrayIcon::Warning},
      // Before the first choice of folders, what the status page and the panel ask for.
      {"first choice, idle",
       StatusInputs{SyncState::Idle{}, SlotLook::Running, true, true},
       "selection.title",
       {},
       TrayIcon::Paused},
      {"first choice, no state yet",
       StatusInputs{std::nullopt, SlotLook::Running, true, true},
       "selection.title",
       {},
       TrayIcon::Paused},
      {"first choice, paused by the user",
       StatusInputs{SyncState::Paused{PauseReason::User}, SlotLook::Running, true, true},
       "selection.title",
       {},
       TrayIcon::Paused},
      {"first choice of a service that no longer runs",
       StatusInputs{SyncState::Idle{}, SlotLook::StartFailure, true, true},
       "state.idle",
       {},
       TrayIcon::Logo},
  };
  for (const StatusCase& c : cases) {
    // All rows fail on the same source lines, so the row's name in the trace is what tells them
    // apart.
    SCOPED_TRACE(c.name);
    const StatusChoice choice = choose_status(c.inputs);
    EXPECT_EQ(choice.text.key, c.key);
    EXPECT_EQ(choice.text.args, c.args);
    EXPECT_EQ(choice.icon, c.icon);
    // Every key the table gives is in both catalogues.
    EXPECT_TRUE(ui_text::has_key(choice.text.key)) << choice.text.key;
  }
}

// Covers what choose_status does not return: the translated line and the three flags that
// build_menu later reads from TrayStatus.
TEST(TrayStatusTable, TheStatusLineIsTranslatedAndTheFlagsFollowTheInputs) {
  const TrayStatus paused =
      status_of(UiLanguage::Italian, with_state(SyncState::Paused{PauseReason::User}));
  EXPECT_TRUE(paused.paused_by_user);
  EXPECT_TRUE(paused.service_running);
  EXPECT_TRUE(paused.signed_in);

  // A pause for maintenance is a pause too, yet it must not set paused_by_user, because that flag
  // turns the menu's "pause" into "resume".
  const TrayStatus other =
      status_of(UiLanguage::Italian, with_state(SyncState::Paused{PauseReason::Maintenance}));
  EXPECT_FALSE(other.paused_by_user);

  // The same inputs are put through both languages, so a line that ignored the language argument
  // would fail one of the two.
  const TrayStatus signed_out = status_of(UiLanguage::Italian, no_state(SlotLook::Other));
  EXPECT_EQ(signed_out.status_text, "Accesso non effettuato");
  EXPECT_FALSE(signed_out.service_running);
  EXPECT_EQ(status_of(UiLanguage::English, no_state(SlotLook::Other)).status_text, "Not signed in");
  EXPECT_EQ(status_of(UiLanguage::Italian, no_state(SlotLook::StartFailure)).status_text,
            "Sincronizzazione non attiva");

  // Only the version is looked for: this proves that the argument reaches the sentence and leaves
  // the wording free to change.
  const TrayStatus old = status_of(
      UiLanguage::English, with_state(SyncState::Stopped{StopReason::ClientTooOld{"2.0.0"}}));
  EXPECT_THAT(old.status_text, testing::HasSubstr("2.0.0"));
}

// The slot as the application holds it, tried without waiting.
TEST(TrayStatusInputs, TheSlotIsReadWithoutWaiting) {
  using service::ServiceErrorKind;
  using service::ServiceErrorView;
  test_support::BridgeApp world;
  // Replaces the whole slot under its lock, as a change of service state would; the slot is moved
  // in, so each call needs a fresh one.
  const auto set_slot = [&](ServiceSlot slot) {
    world.app.state().service.with([&](ServiceSlot& held) { held = std::move(slot); });
  };
  // A new application's slot reads as Other, the same as Starting below: neither has a service to
  // show yet.
  EXPECT_EQ(read_inputs(world.app).slot, SlotLook::Other);
  set_slot(ServiceSlot{ServiceSlot::Starting{}});
  EXPECT_EQ(read_inputs(world.app).slot, SlotLook::Other);
  // This failure and the next differ only in their error kind. Internal gives StartFailure, a
  // warning in the table above, while KeychainUnavailable gives KeychainRetry, which shows the
  // faded keychain status.
  set_slot(ServiceSlot{ServiceSlot::Failed{ServiceErrorView::of(ServiceErrorKind::Internal)}});
  EXPECT_EQ(read_inputs(world.app).slot, SlotLook::StartFailure);
  set_slot(ServiceSlot{
      ServiceSlot::Failed{ServiceErrorView::of(ServiceErrorKind::KeychainUnavailable)}});
  EXPECT_EQ(read_inputs(world.app).slot, SlotLook::KeychainRetry);

  // Another thread holds the slot: a restart or a stop at work, which counts as running.
  std::promise<void> held;
  // Two promises fix the order of the threads: `held` reports that the lock is taken, and
  // `release` keeps it taken until the read is over.
  std::promise<void> release;
  std::thread holder([&] {
    world.app.state().service.with([&](ServiceSlot&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  // Without this wait the read could run before the holder has the lock and see the Failed slot
  // left by the previous step.
  held.get_future().wait();
  // The holder lets go only after this line, so a read_inputs that waited for the slot would hang
  // the test here instead of failing an expectation.
  const StatusInputs while_held = read_inputs(world.app);
  release.set_value();
  // The join comes before the comparison and before the promises go out of scope; a std::thread
  // destroyed while still joinable would end the program.
  holder.join();
  EXPECT_EQ(while_held.slot, SlotLook::Running);
}

// The flag lives in the service's shared state, and read_inputs reaches it through the running
// handle in the slot.
TEST(TrayStatusInputs, TheFirstChoiceComesFromTheRunningService) {
  test_support::BridgeApp world;
  test_support::TestService service;
  service.shared->with([](service::SharedState& state) { state.first_choice = true; });
  // The handle moves into the slot, but `service.shared` stays with the test, which can therefore
  // change the flag behind the running service.
  world.app.state().service.with(
      [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
  EXPECT_TRUE(read_inputs(world.app).first_choice);
  // No state has been reported in this application, so the line comes from the first choice alone,
  // as in the "no state yet" row of the table.
  EXPECT_EQ(update_status_texts(world.app, UiLanguage::English).status_text,
            "Choose folders to sync on this computer");
  // The slot is left as it was; the changed answer shows that the flag is read afresh on each call
  // and not kept from the first one.
  service.shared->with([](service::SharedState& state) { state.first_choice = false; });
  EXPECT_FALSE(read_inputs(world.app).first_choice);
}

TEST(TrayStatusInputs, SignedInAndTheLastStateComeFromTheSettingsAndTheState) {
  test_support::BridgeApp world;
  // The starting values are checked first, so that the later expectations prove a change and not a
  // default.
  EXPECT_FALSE(read_inputs(world.app).signed_in);
  EXPECT_FALSE(read_inputs(world.app).last_state.has_value());
  Settings settings;
  settings.email = "anna@example.it";
  // An ASSERT, because the rest of the test means nothing if the email was not stored.
  ASSERT_THAT(Settings::save(world.app, settings), testing_support::IsOk());
  world.app.state().last_state.with([](auto& last) { last = SyncState::Offline{}; });
  const StatusInputs inputs = read_inputs(world.app);
  EXPECT_TRUE(inputs.signed_in);
  EXPECT_EQ(inputs.last_state, SyncState(SyncState::Offline{}));
}

// A menu entry reduced to the fields the tests compare.
struct Line {
  std::string id;
  std::string label;
  bool enabled;
  bool present;
};

// Separators become a fixed placeholder with the id "-", whatever else the entry holds, so they
// can be matched by position like the other lines.
std::vector<Line> lines(const std::vector<MenuEntry>& menu) {
  std::vector<Line> out;
  for (const MenuEntry& entry : menu) {
    out.push_back(entry.separator ? Line{"-", "", false, true}
                                  : Line{entry.id, entry.label, entry.enabled, entry.present});
  }
  return out;
}

// Compares all four fields, so an entry that is in the menu but not present cannot pass for one
// that is shown.
MATCHER_P4(IsLine, id, label, enabled, present, "") {
  return arg.id == id && arg.label == label && arg.enabled == enabled && arg.present == present;
}
// Must stay equal to the placeholder that lines() writes for a separator.
auto sep() { return IsLine("-", "", false, true); }

// The parameters are not in the order of TrayStatus, which takes paused_by_user before the running
// flag; a call here gives `running` first. The icon is fixed because the menu tests do not look at
// it.
TrayStatus status(std::string text, bool running, bool paused_by_user, bool signed_in) {
  return TrayStatus{std::move(text), paused_by_user, running, signed_in, TrayIcon::Logo};
}

// Entries that cannot be used stay in the list: "logout" is there with `present` false, and the
// folder, web, sync and pause lines are disabled. ElementsAre also fails on a missing, surplus or
// misplaced line.
TEST(TrayMenu, SignedOutWithoutAServiceInItalian) {
  EXPECT_THAT(lines(build_menu(status("Accesso non effettuato", false, false, false), {},
                               UiLanguage::Italian)),
              testing::ElementsAre(IsLine("status", "Accesso non effettuato", false, true), sep(),
                                   IsLine("open_app", "Apri Velucarta", true, true),
                                   IsLine("open_folder", "Apri la cartella", false, true),
                                   IsLine("open_web", "Apri l'archivio nel browser", false, true),
                                   sep(), IsLine("sync_now", "Sincronizza ora", false, true),
                                   IsLine("settings", "Impostazioni…", true, true),
                                   IsLine("logout", "Disconnetti…", false, false), sep(),
                                   IsLine("pause", "Metti in pausa", false, true),
                                   IsLine("quit", "Esci", true, true)));
}

// To-do lines follow "open_web" in the order of the list. Two items of one kind share an id, a
// count of 0 is still shown, and 2^64 - 1 shows that the count is printed unsigned and in full.
TEST(TrayMenu, RunningWithToDoItemsInEnglish) {
  const std::vector<service::WebTodoItem> todos = {
      {"approvals", 2, "https://archivio.example/a1"},
      {"approvals", 0, "https://archivio.example/a2"},
      {"deadlines", 18446744073709551615ULL, "https://archivio.example/d"},
  };
  EXPECT_THAT(
      lines(build_menu(status("Up to date", true, false, true), todos, UiLanguage::English)),
      testing::ElementsAre(
          IsLine("status", "Up to date", false, true), sep(),
          IsLine("open_app", "Open Velucarta", true, true),
          IsLine("open_folder", "Open folder", true, true),
          IsLine("open_web", "Open the archive in the browser", true, true),
          IsLine("todo.approvals", "To approve (2) on the website", true, true),
          IsLine("todo.approvals", "To approve (0) on the website", true, true),
          IsLine("todo.deadlines", "Expiring (18446744073709551615) on the website", true, true),
          sep(), IsLine("sync_now", "Sync now", true, true),
          IsLine("settings", "Settings…", true, true), IsLine("logout", "Sign out…", true, true),
          sep(), IsLine("pause", "Pause", true, true), IsLine("quit", "Quit", true, true)));
}

TEST(TrayMenu, APauseByTheUserOffersResumeAndHoldsSyncNow) {
  struct Case {
    bool running, paused_by_user;
    std::string toggle_id, toggle_label;
    bool toggle_enabled, sync_enabled;
  };
  // The rows separate the two flags. `paused_by_user` chooses between resume and pause, while
  // `running` decides whether that entry can be clicked. "sync_now" is enabled only in the middle
  // row, where the service runs and the pause is not the user's.
  const std::vector<Case> cases = {
      {true, true, "resume", "Riprendi", true, false},
      {true, false, "pause", "Metti in pausa", true, true},
      {false, true, "resume", "Riprendi", false, false},
  };
  for (const Case& c : cases) {
    // "resume" occurs in two rows, so the running flag is added to make each trace distinct.
    SCOPED_TRACE(c.toggle_id + (c.running ? " running" : " stopped"));
    const auto menu =
        build_menu(status("x", c.running, c.paused_by_user, true), {}, UiLanguage::Italian);
    // The toggle is the last entry but one, just before "quit", in both full menus above; a new
    // entry at the end would shift this index.
    const MenuEntry& toggle = menu[menu.size() - 2];
    EXPECT_EQ(toggle.id, c.toggle_id);
    EXPECT_EQ(toggle.label, c.toggle_label);
    EXPECT_EQ(toggle.enabled, c.toggle_enabled);
    // Searched by id because its index moves with the number of to-do lines; the assertion below
    // keeps the end iterator from being dereferenced.
    const auto sync = std::find_if(menu.begin(), menu.end(),
                                   [](const MenuEntry& e) { return e.id == "sync_now"; });
    ASSERT_NE(sync, menu.end());
    EXPECT_EQ(sync->enabled, c.sync_enabled);
  }
}

TEST(TrayTooltip, TheAttentionCountWrapsTheStatusLine) {
  struct Case {
    UiLanguage language;
    std::size_t count;
    std::string tooltip;
  };
  // A count of 0 drops the whole suffix, and 1 uses the same wording as 3. The status line is
  // passed in already translated, which is why the English tooltip still holds the Italian word.
  const std::vector<Case> cases = {
      {UiLanguage::Italian, 0, "Velucarta: Aggiornato"},
      {UiLanguage::Italian, 3, "Velucarta: Aggiornato · file da controllare: 3"},
      {UiLanguage::English, 1, "Velucarta: Aggiornato · files to check: 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tooltip_text(c.language, "Aggiornato", c.count), c.tooltip);
  }
}

// The settings carry a language but no email, so the view must come out in English and signed out.
TEST(TrayView, ARefreshReadsTheSettingsLanguageTheAttentionAndTheToDoList) {
  test_support::BridgeApp world;
  Settings settings;
  settings.language = "en";
  ASSERT_THAT(Settings::save(world.app, settings), testing_support::IsOk());
  // Two records under two names give the "2" in the tooltip below.
  world.app.state().attention.with([](auto& records) {
    records["a.txt"] = ActivityEntry{};
    records["b.txt"] = ActivityEntry{};
  });
  world.app.state().web_todos.with([](auto& todos) {
    todos.push_back({"trash", 4, "https://archivio.example/t"});
  });
  const TrayView view = compute_view(world.app);
  EXPECT_EQ(view.status.status_text, "Not signed in");
  EXPECT_EQ(view.status.icon, TrayIcon::Faded);
  EXPECT_EQ(view.tooltip, "Velucarta: Not signed in · files to check: 2");
  // The to-do line is shown and enabled although nobody is signed in and no service runs.
  EXPECT_THAT(lines(view.menu),
              testing::Contains(IsLine("todo.trash", "Trash (4) on the website", true, true)));
  EXPECT_THAT(lines(view.menu), testing::Contains(IsLine("logout", "Sign out…", false, false)));
}

}  // namespace tray_tray_model_test
}  // namespace
}  // namespace app::tray
