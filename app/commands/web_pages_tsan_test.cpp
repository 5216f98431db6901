// The web-page commands through the dispatcher: each one's exact answer and the address the
// shell was asked to open. Web-app pages open on the links' opener thread, so the shell's record
// is read while that thread writes it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "app/commands/web_pages.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/links/links.h"
#include "app/settings/settings.h"
#include "service/logfile.h"
#include "service/views/web_folder_path.h"
#include "testing/app/bridge_app.h"
#include "testing/app/invoke_direct.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::commands {
namespace {
namespace commands_web_pages_tsan_test {

using protocol::WebLinkKind;
using test_support::ShellCall;
using testing_support::IsOk;
using namespace std::chrono_literals;

constexpr std::string_view kServer = "https://archivio.test/base";
constexpr std::string_view kWebHost = "https://web.archivio.test";

// What the running service reports, for the rows that read its status.
struct Status {
  // PageWorld::prepare copies these fields into the service's shared state. An empty Status{}
  // still means a running service, one that has reported none of them.
  std::optional<service::AccountSummaryView> capabilities;
  std::optional<service::UploadGuardView> upload_guard;
  std::optional<std::string> account_settings_url;
};

// Sets just the fields by which folder, link and restore-point addresses are chosen. purchase_url
// keeps its default, so the purchase rows set it themselves.
service::AccountSummaryView caps(std::vector<protocol::WebLink> links,
                                 std::optional<std::string> root = std::nullopt,
                                 bool restore_point = false) {
  service::AccountSummaryView view;
  view.web_links = std::move(links);
  view.root_web_url = std::move(root);
  view.restore_point = restore_point;
  return view;
}

// The address and `known` are independent, so a test can state a known restore point without an
// address, the case that must answer false.
service::UploadGuardView guard(std::optional<std::string> restore_point_url, bool known) {
  service::UploadGuardView view;
  view.restore_point_url = std::move(restore_point_url);
  view.restore_point_known = known;
  return view;
}

std::string web(std::string_view path) { return std::string(kWebHost) + std::string(path); }
std::string server(std::string_view path) { return std::string(kServer) + std::string(path); }

// One command run and what it should cause. The two flags at the end have defaults so that a row
// can leave them out; as they are positional, a row in which the browser fails must spell out
// stored_server first.
struct Row {
  std::string name;
  std::string arguments;
  // None: no service runs.
  std::optional<Status> status;
  // The JSON text of the answer, so true, false and null stand here without inner quotes.
  std::string answer;
  // The addresses the shell is asked to open, in order; empty: none.
  std::vector<std::string> opened;
  bool stored_server = true;
  // What the shell reports for an opening. The address is recorded in either case, so a row with
  // false here can still expect one in `opened`.
  bool openers_succeed = true;
};

// A handle with the stored server and, when the row says so, a running service reporting its
// status. Owned by the test's thread.
struct PageWorld {
  // The log goes into this world's own home, where the password-reset test reads it back.
  PageWorld() { EXPECT_THAT(service::logfile::init(world.home.path() + "/logs"), IsOk()); }
  ~PageWorld() { stop(); }

  void prepare(const Row& row) {
    // False saves nothing, so a new world has no server to build an address from. It does not
    // remove a server saved by an earlier prepare on the same world.
    if (row.stored_server) {
      Settings settings;
      settings.server_url = std::string(kServer);
      ASSERT_THAT(Settings::save(world.app, settings), IsOk());
    }
    world.shell->set_openers_succeed(row.openers_succeed);
    if (!row.status) return;
    running.emplace();
    // The status is written before the handle goes into the slot, so a command that finds the
    // service running finds these values too.
    running->shared->with([&](service::SharedState& state) {
      state.account_summary = row.status->capabilities;
      state.upload_guard = row.status->upload_guard;
      state.account_settings_url = row.status->account_settings_url;
    });
    // The handle moves into the app's slot, where the commands look for a running service.
    // `running` keeps the shared state and the fleet, so a test can still read the messages once
    // the handle is gone.
    world.app.state().service.with(
        [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*running->handle)}; });
  }

  std::vector<test_support::DirectAnswer> invoke(const std::string& name,
                                                 const std::string& arguments) {
    return test_support::invoke_direct(world.app, name, arguments);
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const ShellCall& call : world.shell->calls_of("open_url")) out.push_back(call.args.at(0));
    return out;
  }

  // Waits until the shell holds `count` openings and every opener has let go of its page.
  bool settled(std::size_t count) const {
    // Web-app pages open on another thread, so an invoke can return before the shell has been
    // asked. Reading the openings without this wait could miss them.
    links::LinkState& state = world.app.links();
    return test_support::eventually(
        [&] {
          if (opened().size() < count) return false;
          // The opener threads change this table too, so it is walked under its mutex.
          std::lock_guard lock(state.opening_mutex);
          for (const auto& [key, until] : state.opening) {
            // An entry that ends further ahead than kAfterBrowserHoldMs belongs to an opener still
            // at work; once the browser call is over, at most that much hold is left. This check
            // makes the wait useful with a count of 0 as well, since an unwanted opening still
            // under way is waited for.
            if (until > world.clock->now_ms() + links::kAfterBrowserHoldMs) return false;
          }
          return true;
        },
        20s);
  }

  void stop() {
    // Taking the handle empties the slot, and the local handle is destroyed when this function
    // returns, which ends the service. With no handle in the slot this does nothing, so the
    // destructor may call it again after a test has done so.
    std::optional<service::ServiceHandle> handle =
        world.app.state().service.with([](ServiceSlot& slot) { return slot.take_handle(); });
  }

  test_support::BridgeApp world;
  // Declared after `world` and so destroyed before it; the destructor's stop has by then taken the
  // handle out of the app.
  std::optional<test_support::TestService> running;
};

void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + row.arguments);
    // Each row gets a new world. In a shared one, a page just opened by an earlier row could still
    // be held, and the same address would not open again.
    PageWorld one;
    one.prepare(row);
    const auto answers = one.invoke(row.name, row.arguments);
    EXPECT_EQ(answers, test_support::resolved_with(row.answer));
    // Must come before the openings are compared. The list is then checked for equality, so an
    // opening too many fails the row as much as a missing one.
    EXPECT_TRUE(one.settled(row.opened.size()));
    EXPECT_EQ(one.opened(), row.opened);
  }
}

TEST(WebPageFamily, AnswersAndOpensTheRightAddress) {
  const std::string folder_page = service::web_folder_path("123");
  // Two Activity links, so the activity row proves that the first is taken. The query of that
  // first address must survive when the link itself opens, and be dropped when a folder page is
  // placed on its host.
  const std::vector<protocol::WebLink> links{{WebLinkKind::Activity, web("/attivita?da=1")},
                                             {WebLinkKind::Trash, web("/cestino")},
                                             {WebLinkKind::Activity, web("/attivita-2")}};
  // Three statuses for the folder rows: one with links and a root address, one whose missing root
  // address leads to /drive on the links' host, and one with a summary but no links, which sends
  // folder pages to the stored server.
  const Status with_links{caps(links, web("/radice")), std::nullopt, std::nullopt};
  const Status no_root{caps(links), std::nullopt, std::nullopt};
  const Status empty{caps({}), std::nullopt, std::nullopt};
  // open_link accepts a host under a built-in domain, which the first purchase row needs in order
  // to open anything.
  const std::string d = std::string(product::kBuiltInDomains[0]);
  // A single false at the end of a row means no stored server; "true, false" means a stored server
  // and a browser that fails. The rows with an http address show the fallbacks:
  // open_account_settings goes to the stored server, open_web_folder to the page of the parent
  // folder, and open_legal_page answers false.
  run_rows({
      {"open_web", "{}", std::nullopt, "null", {server("/")}},
      {"open_web", "{}", std::nullopt, "null", {}, false},
      {"open_server_page",
       R"({"page":"devices"})",
       std::nullopt,
       "true",
       {server("/account-settings")}},
      {"open_server_page", R"({"page":"trash"})", std::nullopt, "true", {server("/drive/trash")}},
      {"open_server_page", R"({"page":"Trash"})", std::nullopt, "false", {}},
      {"open_server_page", R"({"page":"account"})", std::nullopt, "false", {}},
      {"open_server_page", R"({"page":"trash"})", std::nullopt, "false", {}, false},
      {"open_account_settings",
       "{}",
       Status{std::nullopt, std::nullopt, web("/impostazioni?scheda=1")},
       "true",
       {web("/impostazioni?scheda=1")}},
      {"open_account_settings",
       "{}",
       Status{std::nullopt, std::nullopt, "http://web.test/x"},
       "true",
       {server("/account-settings")}},
      {"open_account_settings", "{}", std::nullopt, "true", {server("/account-settings")}},
      {"open_web_link", R"({"kind":"activity"})", with_links, "true", {web("/attivita?da=1")}},
      {"open_web_link", R"({"kind":"trash"})", with_links, "true", {web("/cestino")}},
      {"open_web_link", R"({"kind":"devices"})", with_links, "false", {}},
      {"open_web_link", R"({"kind":"activity"})", Status{}, "false", {}},
      {"open_web_link", R"({"kind":"activity"})", std::nullopt, "false", {}},
      {"open_web_folder", R"({"parentId":"0"})", with_links, "true", {web("/radice")}},
      {"open_web_folder", "{}", with_links, "true", {web("/radice")}},
      {"open_web_folder", R"({"parentId":""})", no_root, "true", {web("/drive")}},
      {"open_web_folder", R"({"parentId":"123"})", with_links, "true", {web(folder_page)}},
      {"open_web_folder", R"({"parentId":"12a"})", with_links, "true", {web("/drive")}},
      {"open_web_folder",
       R"({"parentId":"123","webUrl":"https://web.test/cartella"})",
       with_links,
       "true",
       {"https://web.test/cartella"}},
      {"open_web_folder",
       R"({"parentId":"123","webUrl":"http://web.test/cartella"})",
       with_links,
       "true",
       {web(folder_page)}},
      {"open_web_folder", R"({"parentId":"123"})", empty, "true", {server(folder_page)}},
      {"open_web_folder", R"({"parentId":"123"})", std::nullopt, "true", {server(folder_page)}},
      {"open_web_folder", R"({"parentId":"123"})", std::nullopt, "false", {}, false},
      {"open_purchase",
       "{}",
       Status{[&] {
                auto view = caps({});
                view.purchase_url = "https://www." + d + "/acquista";
                return view;
              }(),
              std::nullopt, std::nullopt},
       "null",
       {"https://www." + d + "/acquista"}},
      {"open_purchase",
       "{}",
       Status{[&] {
                // The same summary with a host that open_link refuses: nothing opens, yet the
                // answer stays null because open_purchase does not pass the outcome on.
                auto view = caps({});
                view.purchase_url = "https://altro.test/acquista";
                return view;
              }(),
              std::nullopt, std::nullopt},
       "null",
       {}},
      {"open_purchase", "{}", std::nullopt, "null", {}},
      {"open_download_page", "{}", std::nullopt, "null", {std::string(product::kDownloadPageUrl)}},
      {"open_link",
       R"({"url":"https://archivio.test/x"})",
       std::nullopt,
       "true",
       {"https://archivio.test/x"}},
      {"open_link",
       R"({"url":"https://archivio.test/x"})",
       std::nullopt,
       "false",
       {"https://archivio.test/x"},
       true,
       false},
      {"open_link", R"({"url":"https://altro.test/x"})", std::nullopt, "false", {}},
      {"open_link", R"({"url":"file:///etc/passwd"})", std::nullopt, "false", {}},
      {"open_guide", R"({"server":null})", std::nullopt, "true", {server(kGuidePage)}},
      {"open_guide", "{}", std::nullopt, "true", {std::string(product::kGuideUrl)}, false},
      {"open_guide",
       R"({"server":"localhost"})",
       std::nullopt,
       "true",
       {std::string(product::kGuideUrl)}},
      {"open_guide", R"({"server":"  "})", std::nullopt, "true", {std::string(product::kGuideUrl)}},
      {"open_guide",
       R"({"server":"altro.test/"})",
       std::nullopt,
       "true",
       {"https://altro.test" + std::string(kGuidePage)}},
      {"open_guide", "{}", std::nullopt, "false", {server(kGuidePage)}, true, false},
      {"open_shared_guide", "{}", std::nullopt, "true", {server(kSharedGuidePage)}},
      {"open_shared_guide", "{}", std::nullopt, "true", {std::string(product::kGuideUrl)}, false},
      {"open_legal_page",
       R"({"url":"https://qualunque.test/termini?v=2"})",
       std::nullopt,
       "true",
       {"https://qualunque.test/termini?v=2"}},
      {"open_legal_page", R"({"url":"http://qualunque.test/termini"})", std::nullopt, "false", {}},
      {"open_legal_page",
       R"({"url":"https://qualunque.test/termini"})",
       std::nullopt,
       "false",
       {"https://qualunque.test/termini"},
       true,
       false},
  });
}

// The restore point's sources, in the order they are tried.
TEST(WebPageFamily, TheRestorePointTakesItsSourcesInOrder) {
  // The Trash link stands first to show that the kind decides, not the position. The second
  // RestorePoint link must not be chosen.
  const std::vector<protocol::WebLink> both{{WebLinkKind::Trash, web("/cestino")},
                                            {WebLinkKind::RestorePoint, web("/ripristino")},
                                            {WebLinkKind::RestorePoint, web("/ripristino-2")}};
  const std::vector<protocol::WebLink> no_restore_link{{WebLinkKind::Trash, web("/cestino")}};
  // From the fourth row on, the sources drop away one by one: the RestorePoint link serves when
  // the guard's point is not known, then the root address, then the folder page. That page is on
  // the web host while the account has a link, and on the stored server when it has none.
  run_rows({
      {"open_restore_point", "{}", std::nullopt, "false", {}},
      {"open_restore_point",
       "{}",
       Status{caps(both, web("/radice")), guard(web("/incidente/7"), true), std::nullopt},
       "true",
       {web("/incidente/7")}},
      // A known restore point without an address answers false, whatever else the account has.
      {"open_restore_point",
       "{}",
       Status{caps(both, web("/radice"), true), guard(std::nullopt, true), std::nullopt},
       "false",
       {}},
      {"open_restore_point",
       "{}",
       Status{caps(both, web("/radice")), guard(web("/incidente/7"), false), std::nullopt},
       "true",
       {web("/ripristino")}},
      {"open_restore_point",
       "{}",
       Status{caps(no_restore_link, web("/radice")), {}, {}},
       "true",
       {web("/radice")}},
      {"open_restore_point",
       "{}",
       Status{caps(no_restore_link, std::nullopt, true), {}, {}},
       "true",
       {web("/drive")}},
      {"open_restore_point",
       "{}",
       Status{caps({}, "http://web.test/radice", true), {}, {}},
       "true",
       {server("/drive")}},
      {"open_restore_point", "{}", Status{caps(no_restore_link), {}, {}}, "false", {}},
      {"open_restore_point", "{}", Status{}, "false", {}},
  });
}

TEST(WebPageCommands, LegalAcceptanceIsSentAlsoWhenTheBrowserFails) {
  // One world serves all three cases, so the openings pile up and the service has to be replaced
  // between them.
  PageWorld w;
  struct Case {
    std::string arguments;
    bool succeed;
    std::string answer;
    std::optional<std::string> opened;
  };
  // In the second case the http address is refused and the blank server counts as missing, so the
  // stored server's own address opens. In the third there is no url and the given server opens,
  // without its trailing slash.
  for (const Case& c : {
           Case{R"({"url":"https://qualunque.test/accetta"})", true, "true",
                "https://qualunque.test/accetta"},
           Case{R"({"server":" ","url":"http://qualunque.test/accetta"})", false, "false",
                std::string(kServer)},
           Case{R"({"server":"https://altro.test/x/"})", true, "true", "https://altro.test/x"},
       }) {
    SCOPED_TRACE(c.arguments);
    // The row's `opened` stays empty because prepare does not read it; the expected address is
    // taken from the case.
    Row row{"open_legal_acceptance", c.arguments, Status{}, c.answer, {}, true, c.succeed};
    w.prepare(row);
    EXPECT_EQ(w.invoke(row.name, row.arguments), test_support::resolved_with(c.answer));
    // Looks at the last opening, since those of the earlier cases are still in the record.
    EXPECT_EQ(w.opened().back(), c.opened);
    // The message may reach the fleet after the command has answered, so it is awaited and not
    // read once.
    EXPECT_TRUE(test_support::eventually(
        [&] {
          for (const service::FleetMessage& message : w.running->fleet->messages()) {
            const auto* command = message.get_if<service::Command>();
            if (command != nullptr && command->is<service::Command::LegalPageOpened>()) return true;
          }
          return false;
        },
        10s));
    // Dropping the service gives the next case an empty message list. Otherwise a LegalPageOpened
    // from this case would satisfy the next one's wait.
    w.stop();
    w.running.reset();
  }
}

TEST(WebPageCommands, LegalAcceptanceWithoutAnyServerOpensAndSendsNothing) {
  PageWorld w;
  // Status{} keeps a service running, so the missing message cannot be put down to a missing
  // service. The ftp address fails the https test, and a null server with none stored leaves
  // nothing to build from.
  Row row{"open_legal_acceptance",
          R"({"server":null,"url":"ftp://x.test/"})",
          Status{},
          "false",
          {},
          false};
  w.prepare(row);
  EXPECT_EQ(w.invoke(row.name, row.arguments), test_support::resolved_with(std::string("false")));
  EXPECT_THAT(w.world.shell->calls(), testing::IsEmpty());
  // The service is stopped and its end awaited before the messages are read, so the list is
  // complete. The stop itself sends Shutdown, hence the one command the loop allows.
  w.stop();
  EXPECT_TRUE(w.running->fleet->wait_until_ended(10s));
  for (const service::FleetMessage& message : w.running->fleet->messages()) {
    const auto* command = message.get_if<service::Command>();
    EXPECT_TRUE(command == nullptr || command->is<service::Command::Shutdown>());
  }
}

TEST(WebPageCommands, TwoQuickOpenWebCallsOpenTheBrowserOnce) {
  PageWorld w;
  w.prepare(Row{"open_web", "{}", std::nullopt, "null", {}});
  EXPECT_EQ(w.invoke("open_web", "{}"), test_support::resolved_with(std::string("null")));
  // open_web drops the result of the opening, so this call answers null as well although it opens
  // nothing.
  EXPECT_EQ(w.invoke("open_web", "{}"), test_support::resolved_with(std::string("null")));
  // The wait also covers openers still at work, so a second opening on its way would be seen by
  // the exact comparison that follows.
  ASSERT_TRUE(w.settled(1));
  EXPECT_THAT(w.opened(), testing::ElementsAre(server("/")));
}

TEST(WebPageCommands, APasswordResetOpensOnlyAnAllowedAddress) {
  PageWorld w;
  // No reset address is set yet: the command opens nothing and still answers null.
  w.prepare(Row{"open_password_reset", "{}", std::nullopt, "null", {}});
  EXPECT_EQ(w.invoke("open_password_reset", "{}"),
            test_support::resolved_with(std::string("null")));
  // The refused address goes first, so the single opening at the end shows that a refusal does not
  // block the allowed address after it.
  for (const std::string& url :
       {std::string("https://altro.test/reset?t=1"), server("/reset?t=1")}) {
    w.world.app.state().password_reset_url.with(
        [&](std::optional<std::string>& slot) { slot = url; });
    EXPECT_EQ(w.invoke("open_password_reset", "{}"),
              test_support::resolved_with(std::string("null")));
  }
  EXPECT_THAT(w.opened(), testing::ElementsAre(server("/reset?t=1")));
  // The refused address is logged without its query: "?t=1" must not appear in the line.
  EXPECT_THAT(
      test_support::log_lines_in(w.world.home.path() + "/logs"),
      testing::ElementsAre("AVVISO link non ammesso, non aperto: https://altro.test/reset"));
}

}  // namespace commands_web_pages_tsan_test
}  // namespace
}  // namespace app::commands
