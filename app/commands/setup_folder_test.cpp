/*
 * Runs the folder commands against real folders in a scratch home and checks both the verdict and
 * what is left on disk and in memory. Most tests build a `SetupWorld`, arrange folders with
 * `mark`, `bind` or plain writes, then put an account in place: `pend` for a first set-up,
 * `store_account` for a later change. A refusal must leave settings, sign-in and service alone,
 * while an adoption must store the folder and start the service once. Starts run apart from the
 * test, so a test waits for the attempt before reading its root. The last test sends the commands
 * through the dispatcher on one shared world.
 */
#include "app/commands/setup_folder.h"

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/autostart/autostart.h"
#include "app/core/app_state.h"
#include "app/core/invocation.h"
#include "app/core/shell.h"
#include "app/settings/settings.h"
#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "service/root/ownership.h"
#include "service/signin/first_choice.h"
#include "service/state/markers.h"
#include "testing/app/lifecycle_world.h"
#include "testing/expected_matchers.h"
#include "testing/gate.h"
#include "testing/log_lines.h"
#include "testing/manual_clock.h"

namespace app::commands {
namespace {
namespace commands_setup_folder_test {

using service::ServiceErrorKind;
using test_support::LifecycleWorld;
using testing_support::IsOk;

// The account under test. The "Other" pair differs from it in both server and e-mail, so a marker
// of one matches the other in neither part. The .test domain is reserved, so no real host answers
// to these names.
constexpr std::string_view kServer = "https://archivio.example.test";
constexpr std::string_view kEmail = "anna@example.test";
constexpr std::string_view kOtherServer = "https://altro.example.test";
constexpr std::string_view kOtherEmail = "bruno@example.test";

// Success becomes an empty optional, so a table row can hold either "accepted" or the expected
// kind in one field.
std::optional<ServiceErrorKind> kind_of(const FolderResult& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

// The same for results that carry a value. A result holding `false` is still a success here,
// because the test asks whether a value is present. `FolderResult` fits this template too, but
// overload resolution prefers the plain function above.
template <typename T>
std::optional<ServiceErrorKind> kind_of(const std::expected<T, service::ServiceErrorView>& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

// A file that cannot be opened gives none, an empty one gives an empty string, so a comparison
// before and after also notices a file that appears or vanishes.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A world whose start is scripted, with the helpers that mark folders as an account's.
struct SetupWorld {
  // Must stay declared above `app`, which binds to a part of it: members are initialised in the
  // order of declaration.
  LifecycleWorld world;
  const App& app = world.app;

  // The script is in place before a test can run a command, so a start set off by an adoption
  // meets a scripted reply.
  SetupWorld() { world.start->script({}, test_support::ScriptedStart::Reply::OtherError); }
  // The body of a destructor runs before the members are destroyed, so starts still under way end
  // while the world and its app exist. A test that holds a start therefore opens its gate before
  // leaving its scope. EXPECT is needed because the ASSERT macros return from the function, which
  // a destructor does not allow.
  ~SetupWorld() { EXPECT_TRUE(world.wait_until_starts_ended()); }

  std::string home() const { return world.home.path(); }
  std::string at(std::string_view relative) const { return world.home / relative; }
  // The dereference relies on the world's app being able to name its data folder. It is no helper
  // for an app made from empty folders, as two tests below use.
  std::string data_dir() const { return *app.folders().local_data_dir(); }
  std::string first_choice_path() const {
    return data_dir() + "/" + std::string(service::kFirstChoiceFile);
  }
  std::string settings_path() const { return *Settings::file_path(app); }

  // Takes the place of a completed sign-in by writing the pending account directly under its lock,
  // replacing an earlier one.
  void pend(std::string_view server = kServer, std::string_view email = kEmail) const {
    app.state().pending_account.with([&](std::optional<PendingAccount>& pending) {
      pending = PendingAccount{std::string(server), std::string(email)};
    });
  }
  // The lambda returns by value, so the copy is made while the lock is held and no reference to
  // the guarded account gets out.
  std::optional<PendingAccount> pending() const {
    return app.state().pending_account.with(
        [](const std::optional<PendingAccount>& pending) { return pending; });
  }

  // The owner marker of the account in `folder`, which is made, beside a document: a folder
  // holding only the product's own markers counts as empty.
  void mark(const std::string& folder, std::string_view server, std::string_view email) const {
    // A failing ASSERT in this helper ends only the helper: the test that called it goes on, with
    // the failure recorded and the folder unmarked.
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/documento.txt") << "testo";
    ASSERT_THAT(service::state::FolderOwner::write(
                    service::state::FolderOwner::for_account(server, email), folder),
                IsOk());
  }
  // A state folder of the account naming `folder` as its root.
  void bind(const std::string& folder, std::string_view server, std::string_view email) const {
    // The state folder's path is computed from the binding itself, so server, e-mail and folder
    // must be the ones the command is later asked about. It is kept apart from `mark` because a
    // marker without a binding gets a different verdict at set-up.
    const auto binding = service::state::Binding::for_root(server, email, folder);
    const std::string state = service::state_folder(data_dir(), binding);
    std::filesystem::create_directories(state);
    ASSERT_THAT(service::state::Binding::write(binding, state), IsOk());
  }

  Settings settings() const { return Settings::load(app); }
  std::optional<std::string> settings_text() const { return read_file(settings_path()); }
  // Writes the account straight into the settings instead of running `finish_setup`, so no service
  // start is counted and a later change can be expected to bring the count to exactly 1.
  void store_account(const std::string& root) const {
    ASSERT_THAT(Settings::update(app,
                                 [&](Settings& s) {
                                   s.server_url = std::string(kServer);
                                   s.email = std::string(kEmail);
                                   s.local_root = root;
                                 }),
                IsOk());
  }
};

TEST(SanitizeFolderName, EveryForbiddenCharacterClassBecomesAnUnderscore) {
  struct Row {
    std::string label;
    std::string name;
    std::string cleaned;
  };
  // Some literals are split because a hex escape swallows every hex digit after it: "\x7fb" would
  // be read as one escape, not as delete followed by "b". The C1 row shows that characters are
  // replaced, not bytes: C2 80 is two bytes but gives one underscore. C2 A0 is character 160, just
  // past the range, and stays.
  const Row rows[] = {
      {"the reserved punctuation", "a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
      {"controls below 32", std::string("a\x01") + "b\x1f" + "c\td", "a_b_c_d"},
      {"delete",
       "a\x7f"
       "b",
       "a_b"},
      {"the C1 controls, 128 to 159",
       "a\xc2\x80"
       "b\xc2\x9f"
       "c",
       "a_b_c"},
      {"the first character after them",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"accented letters and an address", "Perché è@città.it", "Perché è@città.it"},
      {"a byte that is no UTF-8",
       "a\xff"
       "b",
       "a\xff"
       "b"},
      {"nothing to clean", "anna.rossi@example.test", "anna.rossi@example.test"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(sanitize_folder_name(row.name), row.cleaned);
  }
}

TEST(CheckFolder, RefusesWhatMayNeverBeASyncedRoot) {
  const platform::std_fs::test::ScratchDir home;
  // The folders given here are bases, and the application's own folders lie below them. That is
  // why "apps/conf" counts below as a folder holding the configuration folder, and
  // "apps/data/altro" as a mere sibling of the data folder.
  const App app(
      AppFolders::from({home.path(), home / "apps/conf", home / "apps/data", home / "apps/cache"}),
      std::make_shared<test_support::ManualClock>(0, 1'700'000'000));
  const std::string config = *app.folders().config_dir();
  const std::string data = *app.folders().local_data_dir();
  const std::string cache = *app.folders().cache_dir();
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(data + "/stati");
  home.mkdir("Documenti/Archivio");
  // The link's own path lies outside the application's folders, so comparing the spelling alone
  // would let it through. The row "verso-dati/nuova" goes further: its last part does not exist,
  // yet the link above it must still be followed.
  home.symlink("verso-dati", data);
  struct Row {
    std::string label;
    std::string folder;
    bool refused;
  };
  const Row rows[] = {
      {"a relative path", "Velucarta", true},
      {"the file system's root", "/", true},
      {"the home folder", home.path(), true},
      {"the home folder spelt with a trailing slash", home.path() + "/", true},
      {"the local data folder", data, true},
      {"a folder inside the local data folder", data + "/stati", true},
      {"the configuration folder", config, true},
      {"a folder not made yet inside the configuration folder", config + "/nuova", true},
      {"a folder holding the configuration folder", home / "apps/conf", true},
      {"a folder holding the application's folders", home / "apps", true},
      {"a link to the local data folder", home / "verso-dati", true},
      {"a folder below a link to the local data folder", home / "verso-dati/nuova", true},
      {"a system folder", "/etc", true},
      {"the temporary folder", "/tmp", true},
      {"a folder not made yet", home / "Velucarta", false},
      {"an existing folder", home / "Documenti/Archivio", false},
      // The cache is none of the folders a root must keep away from.
      {"the cache folder", cache, false},
      {"a sibling of the local data folder", home / "apps/data/altro", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const FolderResult checked = check_folder(app, row.folder);
    EXPECT_EQ(kind_of(checked),
              row.refused ? std::optional(ServiceErrorKind::LocalFolder) : std::nullopt);
  }
}

TEST(CheckFolder, FoldersThatCannotBeNamedAreLeftOut) {
  const platform::std_fs::test::ScratchDir scratch;
  // Neither a home nor an XDG folder: nothing of the user's own to compare with.
  const App app(AppFolders::from({}), std::make_shared<test_support::ManualClock>(0, 1));
  EXPECT_THAT(check_folder(app, scratch.path()), IsOk());
  // System folders are refused whatever the application can name, so this part of the gate holds
  // even with no folder of the user's to compare.
  EXPECT_EQ(kind_of(check_folder(app, "/usr")), ServiceErrorKind::LocalFolder);
}

TEST(CheckSetupFolder, TheOwnershipRulesOfTheFirstSetUp) {
  struct Row {
    std::string label;
    std::function<void(const SetupWorld&, const std::string& folder)> arrange;
    std::optional<ServiceErrorKind> kind;
  };
  const Row rows[] = {
      {"a folder not made yet", [](const SetupWorld&, const std::string&) {}, std::nullopt},
      {"an empty folder",
       [](const SetupWorld&, const std::string& folder) {
         std::filesystem::create_directories(folder);
       },
       std::nullopt},
      {"only the system's clutter, in any case",
       [](const SetupWorld& w, const std::string&) {
         // The names are written in unusual case on purpose: clutter is recognised without regard
         // to case, and a folder holding nothing else counts as empty.
         w.world.home.write("Velucarta/DESKTOP.INI", "");
         w.world.home.write("Velucarta/thumbs.db", "");
         w.world.home.write("Velucarta/.DS_Store", "");
       },
       std::nullopt},
      {"a file of its own",
       [](const SetupWorld& w, const std::string&) {
         w.world.home.write("Velucarta/nota.txt", "x");
       },
       ServiceErrorKind::FolderNotEmpty},
      {"another account's marker",
       [](const SetupWorld& w, const std::string& folder) {
         // `mark` also writes a document, so this folder is both non-empty and another account's.
         // The expected kind shows that the foreign marker decides.
         w.mark(folder, kOtherServer, kOtherEmail);
       },
       ServiceErrorKind::FolderInUse},
      {"this account's marker without its binding",
       [](const SetupWorld& w, const std::string& folder) { w.mark(folder, kServer, kEmail); },
       ServiceErrorKind::FolderNotEmpty},
      {"this account's own root",
       [](const SetupWorld& w, const std::string& folder) {
         // The marker and a state folder naming this very path are both needed for the account to
         // take its files back. The row above, with the marker alone, ends in FolderNotEmpty.
         w.mark(folder, kServer, kEmail);
         w.bind(folder, kServer, kEmail);
       },
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A new world for each row, since every row arranges the same folder name and must not find
    // the files of the row before.
    SetupWorld w;
    const std::string folder = w.at("Velucarta");
    row.arrange(w, folder);
    w.pend();
    EXPECT_EQ(kind_of(check_setup_folder(w.app, folder)), row.kind);
    // Checking creates nothing and keeps the sign-in.
    EXPECT_EQ(w.pending(), (PendingAccount{std::string(kServer), std::string(kEmail)}));
    EXPECT_FALSE(std::filesystem::exists(w.settings_path()));
    // The same verdict ends the setup that would adopt it, confirmed or not.
    if (row.kind) {
      // Run only for refused rows: an accepted folder would be adopted, which spends the sign-in
      // and starts the service.
      EXPECT_EQ(kind_of(finish_setup(w.app, folder, std::nullopt)), row.kind);
      EXPECT_EQ(w.world.service_changes(), 0u);
      // A refusal comes before the pending account is taken, so the user can try another folder
      // without signing in again. Only a failure after that point costs the sign-in.
      EXPECT_TRUE(w.pending().has_value());
    }
  }
}

TEST(CheckSetupFolder, WithoutASignInNothingIsLookedAt) {
  SetupWorld w;
  // A relative path would be refused by the gate: the missing sign-in is said first.
  EXPECT_EQ(kind_of(check_setup_folder(w.app, "relativo")), ServiceErrorKind::LoginRequired);
  EXPECT_EQ(kind_of(finish_setup(w.app, "relativo", true)), ServiceErrorKind::LoginRequired);
  w.pend();
  EXPECT_EQ(kind_of(check_setup_folder(w.app, "relativo")), ServiceErrorKind::LocalFolder);
  EXPECT_EQ(kind_of(finish_setup(w.app, "relativo", true)), ServiceErrorKind::LocalFolder);
  EXPECT_FALSE(std::filesystem::exists(w.settings_path()));
  EXPECT_EQ(w.world.service_changes(), 0u);
}

TEST(FinishSetup, StoresTheAccountAsksForTheFirstChoiceAndStartsTheServiceOnce) {
  SetupWorld w;
  // Each field has its own fate: the language must survive, the last server and the e-mail must be
  // replaced, and `wiped` must go back to absent rather than to false. `welcome_shown` is not set
  // here and must come out false.
  Settings before;
  before.language = "en";
  before.last_server_url = "https://vecchio.example.test";
  before.wiped = true;
  before.email = "vecchia@example.test";
  ASSERT_THAT(Settings::save(w.app, before), IsOk());
  w.pend();
  // Kept as received: the trailing slash and the blank are the user's.
  const std::string folder = w.at("Nuovo/Archivio /");
  // Held before the command runs, so the first start cannot finish early and the slot is still
  // "starting" when it is read below.
  test_support::Gate& held = w.world.start->hold(0);

  ASSERT_THAT(finish_setup(w.app, folder, std::nullopt), IsOk());

  EXPECT_EQ(w.world.service_changes(), 1u);
  EXPECT_EQ(w.world.slot(), "starting");
  const Settings after = w.settings();
  EXPECT_EQ(after.server_url, kServer);
  EXPECT_EQ(after.last_server_url, kServer);
  EXPECT_EQ(after.email, kEmail);
  EXPECT_EQ(after.local_root, folder);
  EXPECT_EQ(after.wiped, std::nullopt);
  EXPECT_EQ(after.welcome_shown, false);
  EXPECT_EQ(after.language, "en");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(read_file(w.first_choice_path()), std::string(service::kFirstChoiceText));
  EXPECT_EQ(w.pending(), std::nullopt);
  // A second setup needs a new sign-in.
  EXPECT_EQ(kind_of(finish_setup(w.app, folder, std::nullopt)), ServiceErrorKind::LoginRequired);

  held.open();
  // The start happens on its own time, so its root can be read only after the attempt is seen. The
  // 20 seconds limit a failing run and do not delay a good one.
  ASSERT_TRUE(w.world.start->wait_for_attempts(1, std::chrono::seconds(20)));
  // The list has one entry, with the slash and the blank intact: the refused second setup started
  // nothing, and the service gets the same spelling as the settings.
  EXPECT_EQ(w.world.start->roots(), std::vector<std::string>{folder});
}

// The marker's failure is the log's to tell: the set-up is done and the service starts, as it
// would at the program's next start in any case.
TEST(FinishSetup, AFirstChoiceThatCannotBeWrittenIsLoggedAndTheServiceStartsAllTheSame) {
  SetupWorld w;
  // The log must be opened before the command runs, because the failed marker shows nowhere in the
  // result: `finish_setup` still succeeds.
  ASSERT_THAT(service::logfile::init(w.at("logs")), IsOk());
  // A folder in the marker's place: no one, root included, can replace it with a file.
  std::filesystem::create_directories(w.first_choice_path());
  w.pend();
  const std::string folder = w.at("Velucarta");
  test_support::Gate& held = w.world.start->hold(0);

  ASSERT_THAT(finish_setup(w.app, folder, std::nullopt), IsOk());

  EXPECT_THAT(test_support::log_lines_in(w.at("logs")),
              testing::Contains("AVVISO richiesta della prima scelta delle cartelle non salvata"));
  EXPECT_EQ(w.settings().local_root, folder);
  EXPECT_EQ(w.world.service_changes(), 1u);
  EXPECT_EQ(w.world.slot(), "starting");
  held.open();
  ASSERT_TRUE(w.world.start->wait_for_attempts(1, std::chrono::seconds(20)));
  EXPECT_EQ(w.world.start->roots(), std::vector<std::string>{folder});
}

TEST(FinishSetup, AWelcomeAlreadyShownStaysShown) {
  SetupWorld w;
  Settings before;
  // Completes the test of the stored account, where the field was not set and became false: a
  // set-up fills in the field but does not reset it.
  before.welcome_shown = true;
  ASSERT_THAT(Settings::save(w.app, before), IsOk());
  w.pend();
  ASSERT_THAT(finish_setup(w.app, w.at("Velucarta"), std::nullopt), IsOk());
  EXPECT_EQ(w.settings().welcome_shown, true);
}

TEST(FinishSetup, AutostartChangesOnlyWhenGiven) {
  struct Row {
    std::string label;
    bool enabled_before;
    std::optional<bool> autostart;
    bool enabled_after;
  };
  // The two absent rows start from opposite states, so neither a default of on nor one of off
  // could satisfy both.
  const Row rows[] = {
      {"absent keeps it on", true, std::nullopt, true},
      {"absent keeps it off", false, std::nullopt, false},
      {"false turns it off", true, false, false},
      {"true turns it on", false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetupWorld w;
    const autostart::Place place = autostart::place_of(w.app);
    if (row.enabled_before) {
      ASSERT_THAT(autostart::enable(place), IsOk());
    }
    w.pend();
    ASSERT_THAT(finish_setup(w.app, w.at("Velucarta"), row.autostart), IsOk());
    EXPECT_EQ(autostart::is_enabled(place), row.enabled_after);
  }
}

TEST(FinishSetup, AFolderThatCannotBeMadeIsALocalFolderFailureAndTheSignInIsSpent) {
  SetupWorld w;
  // Saved first so that a settings file exists. The comparison below is then between two real
  // texts, not between two missing files.
  ASSERT_THAT(Settings::save(w.app, Settings{}), IsOk());
  const std::optional<std::string> settings_before = w.settings_text();
  // A file where a parent folder should be: no one, root included, can make the folder.
  w.world.home.write("occupato", "x");
  w.pend();
  EXPECT_EQ(kind_of(finish_setup(w.app, w.at("occupato/Velucarta"), true)),
            ServiceErrorKind::LocalFolder);
  EXPECT_EQ(w.settings_text(), settings_before);
  // The account is taken before the folder is made, so this failure spends it, unlike a refusal by
  // the checks.
  EXPECT_EQ(w.pending(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(w.first_choice_path()));
  EXPECT_EQ(w.world.service_changes(), 0u);
}

TEST(FinishSetup, SettingsThatCannotBeSavedAreAnInternalFailure) {
  SetupWorld w;
  w.pend();
  // Tests run as root, which writes anywhere: the child gives that up. It may still reach the
  // home and make the folder, but not write the configuration folder, which only root may.
  ASSERT_EQ(::chmod(w.home().c_str(), 0755), 0);
  // Cutting the path at its last slash gives the settings' folder. Made here by root, it belongs
  // to root, and the child cannot add a file to it.
  std::filesystem::create_directories(w.settings_path().substr(0, w.settings_path().rfind('/')));
  w.world.home.mkdir("libera");
  // The mode is set explicitly because the one given at creation is reduced by the process's
  // umask. The child needs write permission here to make "Velucarta", so that only the save can
  // fail.
  ASSERT_EQ(::chmod(w.at("libera").c_str(), 0777), 0);
  const std::string folder = w.at("libera/Velucarta");
  // What the child changes in memory, such as the spent sign-in, stays in the child, and so would
  // a failed gtest expectation. The checks are therefore made inside and come back as text.
  const std::string verdict = platform::std_fs::test::in_child([&]() -> std::string {
    // A non-empty text means the rights could not be given up. It becomes the verdict, since going
    // on as root would let the save succeed.
    if (std::string dropped = platform::std_fs::test::drop_privileges(); !dropped.empty()) {
      return dropped;
    }
    platform::std_fs::test::ChildChecks checks;
    const FolderResult done = finish_setup(w.app, folder, std::nullopt);
    checks.that(kind_of(done) == ServiceErrorKind::Internal, "the save's failure is internal");
    checks.that(!w.pending().has_value(), "the sign-in is spent");
    checks.that(w.world.service_changes() == 0, "no service is started");
    checks.that(std::filesystem::is_directory(folder), "the folder was made before the save");
    return checks.verdict();
  });
  VELUCARTA_EXPECT_CHILD_OK(verdict);
}

TEST(CheckChangeFolder, FilesOfAnUnknownOwnerNeedTheUsersConfirmation) {
  SetupWorld w;
  w.store_account(w.at("Vecchia"));
  w.world.home.write("Vecchia/tenuto.txt", "mio");
  const std::string folder = w.at("Sconosciuta");
  w.world.home.write("Sconosciuta/di-nessuno.txt", "?");
  // One entry is put in so that the empty list after the adoption proves it was cleared.
  w.app.state().activity.with([](std::deque<ActivityEntry>& list) { list.emplace_back(); });

  // Comparing with `false` passes only for a result that holds that value; a failure would not be
  // equal to it.
  EXPECT_EQ(check_change_folder(w.app, folder), false);
  EXPECT_EQ(kind_of(change_folder(w.app, folder, false)), ServiceErrorKind::FolderUnknownOwner);
  EXPECT_EQ(w.settings().local_root, w.at("Vecchia"));
  EXPECT_EQ(w.world.service_changes(), 0u);

  // The same call as the refused one except for the confirmation, so that alone makes the
  // difference.
  ASSERT_THAT(change_folder(w.app, folder, true), IsOk());
  EXPECT_EQ(w.settings().local_root, folder);
  EXPECT_EQ(w.settings().server_url, kServer);
  EXPECT_EQ(w.world.service_changes(), 1u);
  EXPECT_TRUE(w.app.state().activity.with(
      [](const std::deque<ActivityEntry>& list) { return list.empty(); }));
  // The previous folder is left as it was.
  EXPECT_EQ(w.world.home.read("Vecchia/tenuto.txt"), "mio");
  ASSERT_TRUE(w.world.start->wait_for_attempts(1, std::chrono::seconds(20)));
  EXPECT_EQ(w.world.start->roots(), std::vector<std::string>{folder});
}

TEST(CheckChangeFolder, VerdictsOfTheRulesOnAChange) {
  struct Row {
    std::string label;
    std::function<void(const SetupWorld&, const std::string& folder)> arrange;
    // Either the value the check must give or the kind it must fail with. The rows with a value
    // all expect true, as the case of false has its own test above.
    std::expected<bool, ServiceErrorKind> check;
  };
  const Row rows[] = {
      {"a folder not made yet", [](const SetupWorld&, const std::string&) {}, true},
      {"only the system's clutter",
       [](const SetupWorld& w, const std::string&) {
         w.world.home.write("Nuova/Desktop.ini", "");
         w.world.home.write("Nuova/THUMBS.db", "");
       },
       true},
      {"this account's marker",
       [](const SetupWorld& w, const std::string& folder) {
         // On a change the account's marker is enough without a binding, whereas at the first
         // set-up the same folder is refused as FolderNotEmpty.
         w.mark(folder, kServer, kEmail);
         w.world.home.write("Nuova/a.txt", "a");
       },
       true},
      {"another account's marker",
       [](const SetupWorld& w, const std::string& folder) {
         w.mark(folder, kOtherServer, kOtherEmail);
       },
       std::unexpected(ServiceErrorKind::FolderInUse)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetupWorld w;
    w.store_account(w.at("Vecchia"));
    const std::string folder = w.at("Nuova");
    row.arrange(w, folder);
    const auto checked = check_change_folder(w.app, folder);
    if (row.check) {
      EXPECT_EQ(checked, *row.check);
      // Passing false shows that a verdict of true really needs no confirmation.
      ASSERT_THAT(change_folder(w.app, folder, false), IsOk());
      EXPECT_EQ(w.settings().local_root, folder);
      EXPECT_TRUE(std::filesystem::is_directory(folder));
    } else {
      EXPECT_EQ(kind_of(checked), row.check.error());
      // Passing true shows that a confirmation covers files of an unknown owner but never those
      // marked as another account's.
      EXPECT_EQ(kind_of(change_folder(w.app, folder, true)), row.check.error());
      EXPECT_EQ(w.settings().local_root, w.at("Vecchia"));
    }
  }
}

TEST(CheckChangeFolder, WithoutAStoredAccount) {
  SetupWorld w;
  // Only the pending account of a setup: a change needs the stored one.
  w.pend();
  EXPECT_EQ(kind_of(check_change_folder(w.app, "relativo")), ServiceErrorKind::LoginRequired);
  // A change judges the folder first.
  EXPECT_EQ(kind_of(change_folder(w.app, "relativo", true)), ServiceErrorKind::LocalFolder);
  EXPECT_EQ(kind_of(change_folder(w.app, w.at("Nuova"), true)), ServiceErrorKind::LoginRequired);
  // The missing account is noticed before anything is created, so the refused change leaves no
  // empty folder behind.
  EXPECT_FALSE(w.world.home.exists("Nuova"));
}

TEST(ChangeFolder, AFolderThatCannotBeMadeLeavesTheSettingsAlone) {
  SetupWorld w;
  w.store_account(w.at("Vecchia"));
  const std::optional<std::string> settings_before = w.settings_text();
  w.world.home.write("occupato", "x");
  EXPECT_EQ(kind_of(change_folder(w.app, w.at("occupato/Nuova"), true)),
            ServiceErrorKind::LocalFolder);
  // The folder is made before the settings are written, so a failure to make it leaves the old
  // root stored and the service running on it undisturbed.
  EXPECT_EQ(w.settings_text(), settings_before);
  EXPECT_EQ(w.world.service_changes(), 0u);
}

TEST(DefaultFolder, TheFirstFreeOrOwnCandidate) {
  const std::string base_name = "Velucarta - anna_rossi@example.test";
  struct Row {
    std::string label;
    bool signed_in;
    // The candidates taken by another account, by name below the home folder.
    std::vector<std::string> foreign;
    std::function<void(const SetupWorld&)> arrange;
    std::string answer;
  };
  // Holds the complete list of candidates in the order they are tried: the plain name, the one
  // with the e-mail, then the numbers 2 to 99, which makes 2 + 98 = 100 names.
  std::vector<std::string> all_foreign = {"Velucarta", base_name};
  for (int n = 2; n <= kLastFolderVariant; ++n)
    all_foreign.push_back(base_name + " " + std::to_string(n));
  // Drops only the last name, so 99 candidates are taken and the one ending in " 99" is the first
  // free. This catches a loop that stops one short of `kLastFolderVariant`. With all 100 taken the
  // answer falls back to the plain name, which the set-up check would then refuse.
  const std::vector<std::string> up_to_98(all_foreign.begin(), all_foreign.end() - 1);
  const auto nothing = [](const SetupWorld&) {};
  const Row rows[] = {
      {"nothing there", true, {}, nothing, "Velucarta"},
      {"no sign-in: the first without a look", false, {"Velucarta"}, nothing, "Velucarta"},
      {"the plain name is another's", true, {"Velucarta"}, nothing, base_name},
      {"the plain name holds unmarked files",
       true,
       {},
       [](const SetupWorld& w) { w.world.home.write("Velucarta/x.txt", "x"); },
       base_name},
      {"the plain name is this account's own root",
       true,
       {},
       [](const SetupWorld& w) {
         // Marker and binding carry the e-mail as it was signed in, with its "?". Only the
         // folder's name is sanitised; the cleaned address would belong to a different account.
         w.mark(w.at("Velucarta"), kServer, "anna?rossi@example.test");
         w.bind(w.at("Velucarta"), kServer, "anna?rossi@example.test");
         w.world.home.write("Velucarta/x.txt", "x");
       },
       "Velucarta"},
      {"the base variant is another's too",
       true,
       {"Velucarta", base_name},
       nothing,
       base_name + " 2"},
      {"every one up to the last but one", true, up_to_98, nothing, base_name + " 99"},
      {"every one taken", true, all_foreign, nothing, "Velucarta"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetupWorld w;
    for (const std::string& name : row.foreign) w.mark(w.at(name), kOtherServer, kOtherEmail);
    row.arrange(w);
    if (row.signed_in) w.pend(kServer, "anna?rossi@example.test");
    EXPECT_EQ(default_folder(w.app), w.at(row.answer));
  }
}

TEST(DefaultFolder, NoneWithoutAHomeFolder) {
  const App app(AppFolders::from({}), std::make_shared<test_support::ManualClock>(0, 1));
  EXPECT_EQ(default_folder(app), std::nullopt);
}

TEST(WriteFolderAnswer, APathAsTextOrTheFailureOfOneThatIsNotUtf8) {
  EXPECT_EQ(write_folder_answer(std::nullopt), view::WriteResult("null"));
  EXPECT_EQ(write_folder_answer("/home/anna/Perché \"sì\""),
            view::WriteResult(R"("/home/anna/Perché \"sì\"")"));
  // The byte FF occurs in no valid UTF-8 text, so the path cannot be written and the failure's
  // text comes back instead.
  EXPECT_EQ(write_folder_answer("/home/anna/\xff"),
            view::WriteResult(std::unexpected(std::string(view::kPathNotUtf8))));
}

// The seven commands through the dispatcher, in the order a first run and a later change use
// them, each with its exact answer.
TEST(SetupCommands, AnswersThroughTheDispatcher) {
  // One world serves all the rows, so each row starts from what the earlier ones left and their
  // order cannot be changed freely.
  SetupWorld w;
  // Running the job on the spot means the answer has arrived when `invoke` returns. With a real
  // task pool the check of `got` could come too early.
  const Dispatcher dispatcher(
      DispatchOptions{.run_task = [](TaskPool::Job job) { job(); }, .before_body = {}});
  struct Row {
    std::string name;
    std::string arguments;
    shell::AnswerKind kind;
    std::string answer;
    std::function<void(SetupWorld&)> before = {};
  };
  const auto quoted = [](const std::string& path) { return "\"" + path + "\""; };
  const std::string root = w.at("Velucarta");
  const std::string other = w.at("Altra");
  const std::string unknown = w.at("Sconosciuta");
  w.world.home.write("Sconosciuta/x.txt", "x");
  // Both strings are pasted in without escaping, so the folder must need none and `more` must
  // begin with its own comma.
  const auto args = [](const std::string& folder, std::string_view more = "") {
    return R"({"localRoot":")" + folder + "\"" + std::string(more) + "}";
  };
  using shell::AnswerKind;
  // The rows tell one story: no sign-in, then a pending account, an adoption that stores it, and
  // changes that rely on the stored account. The confirmation flag sent to `finish_setup` does not
  // help at a first set-up, where unknown files stay refused; the same flag lets `change_folder`
  // through.
  const std::vector<Row> rows = {
      {"test_connection", "{}", AnswerKind::Reject, R"({"kind":"invalid_url"})"},
      {"check_setup_folder", args(root), AnswerKind::Reject, R"({"kind":"login_required"})"},
      {"default_folder", "{}", AnswerKind::Resolve, quoted(root)},
      {"check_setup_folder", args("relativo"), AnswerKind::Reject, R"({"kind":"local_folder"})",
       [](SetupWorld& world) { world.pend(); }},
      {"check_setup_folder", args(unknown), AnswerKind::Reject, R"({"kind":"folder_not_empty"})"},
      {"finish_setup", args(unknown, R"(,"confirmUnknownOwner":true)"), AnswerKind::Reject,
       R"({"kind":"folder_not_empty"})"},
      {"check_setup_folder", args(root), AnswerKind::Resolve, "true"},
      {"finish_setup", args(root, R"(,"autostart":null,"confirmUnknownOwner":false)"),
       AnswerKind::Resolve, "null"},
      {"check_change_folder", args(other), AnswerKind::Resolve, "true"},
      {"check_change_folder", args(unknown), AnswerKind::Resolve, "false"},
      {"change_folder", args(unknown), AnswerKind::Reject, R"({"kind":"folder_unknown_owner"})"},
      {"change_folder", args(unknown, R"(,"confirmUnknownOwner":true)"), AnswerKind::Resolve,
       "null"},
      {"pick_folder", "{}", AnswerKind::Resolve, "null",
       [](SetupWorld& world) {
         // Queues the answers for all three `pick_folder` rows at once: a cancelled choice gives
         // null, the URI is decoded (%C3%A9 is "é") and the path with the byte FF is rejected.
         world.world.shell->answer_folder_picks(
             {std::nullopt, "file:///home/anna/Perch%C3%A9", "/home/anna/\xff"});
       }},
      {"pick_folder", "{}", AnswerKind::Resolve, R"("/home/anna/Perché")"},
      {"pick_folder", "{}", AnswerKind::Reject, R"("path contains invalid UTF-8 characters")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + row.arguments);
    if (row.before) row.before(w);
    // Declared anew for each row, so an answer left from the row before cannot pass for this one.
    // The reply holds it by reference, which is valid because the job ends within this turn of the
    // loop.
    std::optional<std::pair<shell::AnswerKind, std::string>> got;
    shell::Invocation invocation{row.name, row.arguments, std::string(kMainWindowLabel),
                                 shell::Reply([&got](shell::AnswerKind kind, std::string json) {
                                   got.emplace(kind, std::move(json));
                                 })};
    ASSERT_TRUE(dispatcher.invoke(w.app, invocation));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->first, row.kind);
    EXPECT_EQ(got->second, row.answer);
  }
  // The last adoption was the confirmed change, so its folder must be the stored one and the
  // `pick_folder` rows after it must have stored nothing.
  EXPECT_EQ(w.settings().local_root, unknown);
}

}  // namespace commands_setup_folder_test
}  // namespace
}  // namespace app::commands
