// The server-state timers on a fleet of real engines over the fake server: the legal re-check
// and the address denial step by step and through the loop, the account refresh and what it
// derives, the daily reset, and the ransomware list.
#include "service/fleet/server_state.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/check.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/members.h"
#include "service/fleet/run_loop.h"
#include "service/fleet/share_sync/share_list.h"
#include "testing/expected_matchers.h"
#include "testing/harness/fleet_steps.h"
#include "testing/harness/plesk_world.h"
#include "testing/scripted_inbox.h"

namespace service::fleet {
namespace {
namespace fleet_server_state_test {

namespace fs = std::filesystem;
using test_support::ApiCall;
using test_support::ApiOp;
using test_support::Fault;
using test_support::FleetWorld;
using ::testing::AllOf;
using ::testing::Ge;
using ::testing::Le;
using testing_support::IsOk;

constexpr std::uint64_t kSeed = 11;

// Counts lines, not occurrences: a line that holds `part` twice counts once.
std::size_t count_with(const std::vector<std::string>& lines, std::string_view part) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.find(part) != std::string::npos;
  }));
}

using Rig = test_support::FleetSteps;

// One account refresh without the loop, so a test decides when each answer is read and can look at
// the state in between.
void refresh(Rig& rig) { refresh_account(rig.fleet, rig.loop, rig.inputs); }

TEST(ServerState, TheLegalRecheckWaitsUntilDueThenAsks) {
  // NotAsked means the call must not reach the server. Unknown means it does, but no status was
  // scripted for it. NoClient takes the account client away.
  enum class Answer { NotAsked, Required, Accepted, Unknown, NoClient };
  struct Row {
    std::string name;
    std::optional<std::uint64_t> due_in;  // none: no re-check set
    Answer answer;
    bool fast_window;
    TurnFlow flow;
    std::uint64_t timeout;  // when it waits
    // Counted from the clock's time at the call. For the rows that continue, 0 says the due time
    // was left where it was, as their `due_in` is 0 too.
    std::optional<std::uint64_t> next_in;
  };
  const std::vector<Row> rows = {
      {"nothing pending", std::nullopt, Answer::NotAsked, false, TurnFlow::Continue, 0,
       std::nullopt},
      {"not yet due", 4'000, Answer::NotAsked, false, TurnFlow::Wait, 4'000, 4'000},
      {"still required", 0, Answer::Required, false, TurnFlow::Wait, 900'000, 900'000},
      {"still required, fast", 0, Answer::Required, true, TurnFlow::Wait, 60'000, 60'000},
      {"accepted", 0, Answer::Accepted, false, TurnFlow::Continue, 0, 0},
      {"no answer counts as accepted", 0, Answer::Unknown, false, TurnFlow::Continue, 0, 0},
      {"no account client", 0, Answer::NoClient, false, TurnFlow::Continue, 0, 0},
  };
  for (const Row& row : rows) {
    Rig rig;
    // Away from its starting value, the clock makes a point in time differ from an interval, so
    // mixing up the two would show in `timeout` or `legal_recheck_at`.
    rig.w.clock().advance(1'000);
    const std::uint64_t now = rig.w.clock().now_ms();
    if (row.due_in) rig.loop.legal_recheck_at = now + *row.due_in;
    // The shortest window that still holds `now`, since the window ends before its own limit.
    if (row.fast_window) rig.loop.legal_fast_until = now + 1;
    if (row.answer == Answer::Required) rig.w.account().script_legal_status(true);
    if (row.answer == Answer::Accepted) rig.w.account().script_legal_status(false);
    if (row.answer == Answer::NoClient) rig.inputs.account.reset();
    // Cleared first, so that a request or a timeout seen afterwards can only come from the call.
    rig.loop.cycle_requested = false;
    rig.loop.timeout = 0;

    EXPECT_EQ(recheck_legal(rig.fleet, rig.loop, rig.inputs), row.flow) << row.name;
    EXPECT_EQ(rig.loop.timeout, row.timeout) << row.name;
    std::optional<std::uint64_t> next;
    if (row.next_in) next = now + *row.next_in;
    EXPECT_EQ(rig.loop.legal_recheck_at, next) << row.name;
    // Continue alone does not mean a cycle: the row without a re-check continues and requests
    // none.
    EXPECT_EQ(rig.loop.cycle_requested, row.flow == TurnFlow::Continue && row.due_in) << row.name;
    // Unknown is among the asked ones: the question was put once and brought no status.
    const bool asked = row.answer != Answer::NotAsked && row.answer != Answer::NoClient;
    EXPECT_EQ(rig.w.account().legal_status_calls(), asked ? 1u : 0u) << row.name;
  }
}

TEST(ServerState, AnAddressDenialHoldsUntilItsRetryTimeOrANetworkChange) {
  // `stored` is the fingerprint kept with the denial, `current` what the network gives now. Two
  // missing ones are equal, while one missing against one present is a change.
  struct Row {
    std::string name;
    std::optional<std::string> stored;
    std::optional<std::string> current;
    std::uint64_t retry_in;
    TurnFlow flow;
    std::uint64_t timeout;
    std::size_t change_lines;
  };
  // The waits are the smaller of the time left and the 20'000 ms network check: 500'000 left gives
  // 20'000, 7'000 left gives 7'000. With 0 left the denial ends without a change line, because the
  // network is the same.
  const std::vector<Row> rows = {
      {"same network, far off", "eth0=10.0.0.2", "eth0=10.0.0.2", 500'000, TurnFlow::Wait, 20'000,
       0},
      {"same network, close", "eth0=10.0.0.2", "eth0=10.0.0.2", 7'000, TurnFlow::Wait, 7'000, 0},
      {"retry time reached", "eth0=10.0.0.2", "eth0=10.0.0.2", 0, TurnFlow::Continue, 0, 0},
      {"another network", "eth0=10.0.0.2", "wlan0=192.168.1.4", 500'000, TurnFlow::Continue, 0, 1},
      {"network gone", "eth0=10.0.0.2", std::nullopt, 500'000, TurnFlow::Continue, 0, 1},
      {"both unknown", std::nullopt, std::nullopt, 500'000, TurnFlow::Wait, 20'000, 0},
  };
  for (const Row& row : rows) {
    Rig rig;
    int calls = 0;
    rig.inputs.timings.network_fingerprint = [&] {
      ++calls;
      return row.current;
    };
    const std::uint64_t now = rig.w.clock().now_ms();
    rig.loop.ip_denial = IpDenial{now + row.retry_in, row.stored};
    rig.loop.cycle_requested = false;
    rig.loop.timeout = 0;

    EXPECT_EQ(check_ip_denial(rig.fleet, rig.loop, rig.inputs), row.flow) << row.name;
    EXPECT_EQ(rig.loop.timeout, row.timeout) << row.name;
    // The denial is kept exactly while the loop waits; whatever ends the wait, it is forgotten.
    EXPECT_EQ(rig.loop.ip_denial.has_value(), row.flow == TurnFlow::Wait) << row.name;
    EXPECT_EQ(rig.loop.cycle_requested, row.flow == TurnFlow::Continue) << row.name;
    EXPECT_EQ(rig.lines_with(
                  "INFO rete cambiata: nuovo tentativo dopo l'accesso negato per indirizzo IP"),
              row.change_lines)
        << row.name;
    // Read once in each row, also when the retry time alone would end the denial, because the
    // change decides about the log line.
    EXPECT_EQ(calls, 1) << row.name;
  }
  // Without a denial the call returns before it reads the fingerprint.
  Rig idle;
  int calls = 0;
  idle.inputs.timings.network_fingerprint = [&] {
    ++calls;
    return std::optional<std::string>("eth0=10.0.0.2");
  };
  EXPECT_EQ(check_ip_denial(idle.fleet, idle.loop, idle.inputs), TurnFlow::Continue);
  EXPECT_EQ(calls, 0) << "the network is looked at only while a denial holds";
}

// The loop denied by address: personal passes counted at each wait, the network switched by
// the test between two waits.
struct DeniedLoop {
  FleetWorld w;
  // Built on the world's clock, so `w` has to be declared before it.
  test_support::ScriptedInbox inbox{w.clock()};
  FleetTimings timings = FleetTimings::standard(nullptr);
  bool denied = true;
  std::string network = "eth0=10.0.0.2";
  // The running total of personal and other account calls as each wait begins; calls_in_turn takes
  // differences of it.
  std::vector<std::size_t> passes_at_wait;

  // The callbacks set here capture `this`, so the object must stay where it is while the loop
  // runs.
  explicit DeniedLoop(std::optional<std::uint64_t> switch_at) {
    w.api().hooks().set_call_hook([this](const ApiCall& call) -> std::optional<Fault> {
      // Only the personal account call is refused, and only while `denied` holds; no fault
      // returned lets the call go on.
      if (call.op != ApiOp::Account || call.space != http::Space::personal() || !denied) {
        return std::nullopt;
      }
      protocol::ApiError error;
      error.code = protocol::ErrorCode::IpNotAllowed;
      return Fault{ApiOp::Account, protocol::ClientError::api(std::move(error))};
    });
    timings.network_fingerprint = [this] { return std::optional<std::string>(network); };
    inbox.on_wait([this, switch_at](std::size_t, std::uint64_t now) {
      passes_at_wait.push_back(w.api().hooks().count_of(ApiOp::Account));
      // The network and the server's answer switch together at the first wait that reaches
      // `switch_at`. Clearing `denied` also keeps the switch from happening twice.
      if (switch_at && now >= *switch_at && denied) {
        network = "wlan0=192.168.1.4";
        denied = false;
      }
    });
  }

  void run(std::uint64_t until) {
    // Closing the inbox at a fixed time bounds the run; without it the loop would go on waiting.
    inbox.close_at(until);
    FleetContext fleet = w.start_or_abort();
    // Taken out before the fleet is moved into the loop, since afterwards `fleet` may no longer be
    // read.
    std::shared_ptr<AccountClient> account = fleet.environment.account;
    run_loop_seeded(std::move(fleet), std::move(account), LogoSettings{}, timings, inbox, kSeed);
  }
  std::size_t calls_in_turn(std::size_t k) const {
    // The calls made between the start of wait k and the start of wait k + 1. `at` throws when
    // there is no wait after k, so callers check the bound first.
    return passes_at_wait.at(k + 1) - passes_at_wait.at(k);
  }
};

TEST(ServerState, ANetworkChangeDuringADenialLogsOnceAndCyclesAtOnce) {
  // The switch comes long before the denial's own wait of 900'000 ms is over, so a retry within
  // this run can only be due to the network.
  DeniedLoop rig(100'000);
  rig.run(400'000);
  const std::vector<std::uint64_t>& waits = rig.inbox.waits();
  const std::vector<std::uint64_t>& starts = rig.inbox.wait_starts();
  EXPECT_EQ(count_with(rig.w.lines(), "INFO rete cambiata"), 1u);
  // The first wait that starts at the switch ends on the poll; the turn after it cycles.
  std::size_t k = 1;
  // Up to the switch each wait is one network check of 20'000 ms, because the retry is further off
  // than that.
  while (k < starts.size() && starts[k] < 100'000) {
    EXPECT_EQ(waits[k], 20'000u) << k;
    ++k;
  }
  // Both k and k + 1 are used as indexes below.
  ASSERT_LT(k + 1, waits.size());
  // Still a full check: its timeout was set before the wait began, and the switch happens as it
  // begins, so the loop sees the new network only on the next turn.
  EXPECT_EQ(waits[k], 20'000u);
  EXPECT_GE(rig.calls_in_turn(k), 2u) << "the account refresh and a pass";
  EXPECT_THAT(waits[k + 1], AllOf(Ge(20'000u), Le(40'000u))) << "the cycle went well";
}

TEST(ServerState, WithoutANetworkChangeTheDenialIsTriedAgainAfterItsWait) {
  DeniedLoop rig(std::nullopt);
  // Long enough for one retry at 900'000 ms after the denial, too short for a second one, which is
  // why two denial lines are expected below.
  rig.run(1'000'000);
  const std::vector<std::uint64_t>& waits = rig.inbox.waits();
  const std::vector<std::uint64_t>& starts = rig.inbox.wait_starts();
  ASSERT_GE(starts.size(), 2u);
  // The denial was met in the turn before this wait, so the wait's start serves as the time from
  // which the retry is counted.
  const std::uint64_t denied_at = starts[1];
  std::size_t k = 1;
  // Passes over the turns without an account call, the ones that only looked at the network. The
  // first turn with a call is the retry.
  while (k + 1 < rig.passes_at_wait.size() && rig.calls_in_turn(k) == 0) {
    // No wait may reach past the retry time, as the time left caps the timeout.
    EXPECT_LE(starts[k] + waits[k], denied_at + 900'000) << k;
    ++k;
  }
  ASSERT_LT(k + 1, rig.passes_at_wait.size()) << "a later turn tried again";
  // The wait before the retry ends on the retry time itself, neither early nor one network check
  // late.
  EXPECT_EQ(starts[k] + waits[k], denied_at + 900'000);
  EXPECT_EQ(count_with(rig.w.lines(), "rete cambiata"), 0u);
  EXPECT_EQ(count_with(rig.w.lines(), "AVVISO accesso negato per indirizzo IP"), 2u)
      << "the retry found the denial again and recorded it anew";
}

TEST(ServerState, TheFirstRefreshStoresTheAccountViewSilentlyAndLaterOnesOnlyChanges) {
  Rig rig;
  refresh(rig);
  const SharedState first = rig.w.shared_state();
  ASSERT_TRUE(first.account.has_value());
  EXPECT_EQ(first.account->display_name, "Utente di prova");
  ASSERT_TRUE(first.account_summary.has_value());
  EXPECT_EQ(rig.lines_with("dati dell'account aggiornati"), 0u);
  ASSERT_TRUE(rig.loop.last_account.has_value());

  // The same answer again: the views are equal, so nothing is logged although the refresh ran in
  // full.
  refresh(rig);
  EXPECT_EQ(rig.lines_with("dati dell'account aggiornati"), 0u) << "nothing changed";

  rig.w.model().edit_account([](protocol::AccountStatus& a) { a.display_name = "Nuovo nome"; });
  refresh(rig);
  EXPECT_EQ(rig.lines_with("INFO dati dell'account aggiornati dal server"), 1u);
  EXPECT_EQ(rig.w.shared_state().account->display_name, "Nuovo nome");
  EXPECT_EQ(rig.loop.last_account->display_name, "Nuovo nome");
}

TEST(ServerState, AFailedAccountReadIsLoggedAndChangesNothing) {
  Rig rig;
  // The account call fails with a network error, so the refresh ends before the first of the steps
  // that follow the answer.
  rig.w.api().hooks().add_fault(
      Fault{ApiOp::Account, protocol::ClientError::network("rete assente")});
  refresh(rig);
  EXPECT_EQ(rig.lines_with("AVVISO lettura dei dati dell'account non riuscita: "), 1u);
  EXPECT_FALSE(rig.w.shared_state().account.has_value());
  EXPECT_FALSE(rig.loop.last_account.has_value());
  EXPECT_FALSE(rig.fleet.flags.workspaces_default_known);
  // Still undecided, which is not the same as switched off: no answer was read that could say
  // either.
  EXPECT_EQ(rig.fleet.flags.workspaces_active, std::nullopt);
}

TEST(ServerState, TheRootWebAddressAndTheOrganisationsChoiceFollowTheAccount) {
  Rig rig;
  refresh(rig);
  EXPECT_TRUE(rig.fleet.flags.workspaces_default_known) << "an answer without a choice decides too";
  EXPECT_EQ(rig.fleet.flags.workspaces_default_sync, std::nullopt);
  EXPECT_EQ(rig.lines_with("spazi di lavoro nuovi"), 0u);

  rig.w.model().edit_account([](protocol::AccountStatus& a) {
    a.workspaces_default_sync = true;
    a.root_web_url = "https://archivio.example/web/radice";
  });
  refresh(rig);
  // The second refresh brings the same choice and must add no line, hence the count of one below.
  refresh(rig);
  EXPECT_EQ(rig.fleet.flags.workspaces_default_sync, true);
  EXPECT_EQ(rig.lines_with("INFO spazi di lavoro nuovi: scelta dell'organizzazione Some(true)"),
            1u);
  EXPECT_EQ(rig.fleet.members.personal.root_web_url(), "https://archivio.example/web/radice");
}

TEST(ServerState, TheAccountKindForProtectionsAndItsChangeReappliesThem) {
  struct Row {
    std::string name;
    std::function<void(protocol::AccountStatus&)> edit;
    // None means no server information at all, which is a different case from an old version.
    std::optional<std::string> server_version;
    AccountKind kind;
  };
  // The rows fix the order of the sources: the account type wins over the organisation, which
  // counts only if something is left after trimming. The tenant comes after them. An unedited
  // account is Personal on 1.25.0 and 1.30.2, but Unknown on 1.24.9 or without server information.
  const std::vector<Row> rows = {
      {"account type", [](auto& a) { a.account_type = protocol::AccountType::Aziendale; }, "1.25.0",
       AccountKind::Business},
      {"public administration", [](auto& a) { a.account_type = protocol::AccountType::Pa; },
       std::nullopt, AccountKind::PublicAdmin},
      {"type before organisation",
       [](auto& a) {
         a.account_type = protocol::AccountType::Personale;
         a.organization = "Acme";
       },
       std::nullopt, AccountKind::Personal},
      {"organisation", [](auto& a) { a.organization = "  Acme "; }, "1.25.0",
       AccountKind::Organization},
      {"blank organisation", [](auto& a) { a.organization = "   "; }, "1.25.0",
       AccountKind::Personal},
      {"tenant of two characters", [](auto& a) { a.tenant.id = "00"; }, "1.25.0",
       AccountKind::Organization},
      {"tenant of one other character", [](auto& a) { a.tenant.id = "7"; }, std::nullopt,
       AccountKind::Organization},
      {"tenant 0, new server", [](auto&) {}, "1.25.0", AccountKind::Personal},
      {"tenant 0, newer server", [](auto&) {}, "1.30.2", AccountKind::Personal},
      {"tenant 0, older server", [](auto&) {}, "1.24.9", AccountKind::Unknown},
      {"tenant 0, no server information", [](auto&) {}, std::nullopt, AccountKind::Unknown},
  };
  for (const Row& row : rows) {
    Rig rig;
    // With a workspace open, the change of kind has to reach a second engine besides the personal
    // one.
    rig.w.open_workspace(rig.fleet, "7", "Alfa");
    if (row.server_version) {
      rig.fleet.server.server_info = protocol::ServerInfo{};
      rig.fleet.server.server_info->server_version = *row.server_version;
    }
    // A personal account's user may leave deletions unconfirmed; any other kind confirms them.
    rig.fleet.protection.confirm_deletes = false;
    rig.w.model().edit_account(row.edit);
    refresh(rig);
    EXPECT_EQ(rig.fleet.flags.account_kind, row.kind) << row.name;
    EXPECT_EQ(rig.w.shared_state().account_kind, row.kind) << row.name;
    const std::size_t kind_lines = rig.lines_with("INFO tipo di account per le protezioni: ");
    // The fleet starts out as Unknown, so a row that ends there had no change and logs no line.
    EXPECT_EQ(kind_lines, row.kind == AccountKind::Unknown ? 0u : 1u) << row.name;
    EXPECT_EQ(rig.lines_with("INFO tipo di account per le protezioni: " +
                             std::string(account_kind_log_name(row.kind))),
              kind_lines)
        << row.name;
    // The kind it starts with is Unknown: only a change applies the protections again.
    for (const engine::Engine* engine :
         {&rig.fleet.members.personal, &rig.fleet.members.workspace_members.at("7").engine}) {
      // Without a change nothing was applied, so there is no protection to check on either engine.
      if (row.kind == AccountKind::Unknown) break;
      ASSERT_TRUE(engine->config().protection.has_value()) << row.name;
      // The user's setting above is off, so `confirm` is false for a personal account only; for
      // the other kinds it is true in spite of the setting.
      EXPECT_EQ(engine->config().protection->confirm, row.kind != AccountKind::Personal)
          << row.name;
    }
    refresh(rig);
    EXPECT_EQ(rig.lines_with("tipo di account per le protezioni"), kind_lines)
        << row.name << ": an unchanged kind says nothing";
  }
}

TEST(ServerState, SwitchedOffFeaturesAreToldOnceAndAnEmptyListSwitchesNothingOff) {
  Rig rig;
  // Sets the account's features and refreshes once, so each call below stands for one answer of
  // the server.
  const auto features = [&](std::vector<std::string> list) {
    rig.w.model().edit_account([list](protocol::AccountStatus& a) { a.features = list; });
    refresh(rig);
  };
  features({"shared", "trash", "workspaces"});
  features({});
  // The empty list in between was passed over: the earlier list is still the one that later
  // answers are compared with.
  EXPECT_EQ(rig.fleet.server.account_features,
            (std::vector<std::string>{"shared", "trash", "workspaces"}));
  features({"trash", "workspaces"});
  // Repeated on purpose: `shared` is now missing from the remembered list as well and must not be
  // told again.
  features({"trash", "workspaces"});
  features({"workspaces"});

  std::vector<std::string> disabled;
  for (const NoticeView& notice : rig.notices()) {
    if (const auto* off = notice.get_if<NoticeView::ModuleDisabled>())
      disabled.push_back(off->module);
  }
  // One notice for each feature, in the order they were lost; `workspaces` was never removed here.
  EXPECT_EQ(disabled, (std::vector<std::string>{"shared", "trash"}));
  EXPECT_EQ(rig.lines_with("INFO funzione spenta: shared"), 1u);
  EXPECT_EQ(rig.lines_with("INFO funzione spenta: trash"), 1u);
}

TEST(ServerState, WebToDoItemsAreRaisedWhenTheyChange) {
  Rig rig;
  const std::string url = "https://archivio.example/web/attivita";
  const auto todo = [&](std::optional<std::uint64_t> count) {
    rig.w.model().edit_account([&](protocol::AccountStatus& a) {
      a.web_links = {protocol::WebLink{protocol::WebLinkKind::Activity, url},
                     protocol::WebLink{protocol::WebLinkKind::Trash, url + "/cestino"}};
      // Trash has a link but a count of zero, so it must not appear in any notice. Without a
      // value, Activity has no count at all, which has to work the same way.
      a.module_counts = {{protocol::WebLinkKind::Trash, 0}};
      if (count) a.module_counts[protocol::WebLinkKind::Activity] = *count;
    });
    refresh(rig);
  };
  todo(std::nullopt);  // nothing to do, nothing remembered: no notice
  todo(3);
  todo(3);
  todo(4);
  todo(0);
  std::vector<std::vector<WebTodoItem>> raised;
  for (const NoticeView& notice : rig.notices()) {
    if (const auto* web = notice.get_if<NoticeView::WebTodo>()) raised.push_back(web->items);
  }
  // Five answers, three notices: the first had nothing to tell, the second 3 repeated the one
  // before, and the last is the empty list that withdraws the items.
  const std::vector<std::vector<WebTodoItem>> expected = {
      {WebTodoItem{"activity", 3, url}}, {WebTodoItem{"activity", 4, url}}, {}};
  EXPECT_EQ(raised, expected);
  // An empty list, not a missing one: the refresh remembers that there was nothing to do.
  EXPECT_EQ(rig.fleet.server.web_todos, std::vector<WebTodoItem>{});
}

TEST(ServerState, WorkspacesSwitchedOffCloseEveryWorkspaceMemberAtEachRefresh) {
  Rig rig;
  rig.w.open_workspace(rig.fleet, "7", "Alfa");
  refresh(rig);
  EXPECT_EQ(rig.fleet.flags.workspaces_active, true);
  EXPECT_EQ(rig.lines_with("INFO spazi di lavoro attivi"), 1u);
  EXPECT_EQ(rig.fleet.members.workspace_members.size(), 1u);

  // The features list is not empty and lacks `workspaces`, which switches the module off.
  rig.w.model().edit_account([](protocol::AccountStatus& a) { a.features = {"shared", "trash"}; });
  refresh(rig);
  EXPECT_EQ(rig.fleet.flags.workspaces_active, false);
  EXPECT_TRUE(rig.fleet.members.workspace_members.empty());
  EXPECT_FALSE(rig.w.shared_state().workspaces.available);

  // Opened while the module is already off. The flag does not change at the next refresh, so this
  // shows that closing does not depend on a change.
  rig.w.open_workspace(rig.fleet, "8", "Beta");
  refresh(rig);
  EXPECT_TRUE(rig.fleet.members.workspace_members.empty()) << "found off again, closed again";
  // One line for two refreshes that found the module off, as only the first was a change.
  EXPECT_EQ(rig.lines_with("INFO spazi di lavoro non attivi"), 1u);
  EXPECT_TRUE(fs::exists(rig.w.root() / "Spazi" / "Alfa")) << "the folders stay";
}

http::LogoFetch png(std::string etag) {
  // The PNG signature, as the cache checks the image's type.
  http::LogoFetch::Image image{
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0}, "image/png", std::move(etag)};
  return http::LogoFetch{std::move(image)};
}

TEST(ServerState, LogosRefreshLightThenDarkForcedWhenTheAccountDataChange) {
  Rig rig;
  rig.w.model().edit_account([](protocol::AccountStatus& a) {
    a.logo = protocol::OrgLogo{"https://archivio.example/logo", "h1", std::nullopt, std::nullopt};
    a.logo_dark =
        protocol::OrgLogo{"https://archivio.example/scuro", "h2", std::nullopt, std::nullopt};
  });
  // The scripted answers are used up in order, so the first goes to the light logo and the second
  // to the dark one.
  rig.w.account().script_logo(png("h1"));
  rig.w.account().script_logo(png("h2"));
  refresh(rig);
  using Call = test_support::ScriptedAccountClient::LogoCall;
  std::vector<Call> calls = rig.w.account().logo_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].dark) << "light first";
  EXPECT_TRUE(calls[1].dark);
  const SharedState shared = rig.w.shared_state();
  EXPECT_EQ(shared.logo, "h1");
  EXPECT_EQ(shared.logo_dark, "h2");

  refresh(rig);
  // The account equals last_account, so nothing is forced and no further download is made.
  EXPECT_EQ(rig.w.account().logo_calls().size(), 2u) << "the same data and the cached versions";

  rig.w.model().edit_account([](protocol::AccountStatus& a) {
    // The name is the only thing that differs; the logos are set to the same values as before. Any
    // difference in the account data is enough to force the downloads.
    a.display_name = "Altro";
    a.logo = protocol::OrgLogo{"https://archivio.example/logo", "h1", std::nullopt, std::nullopt};
    a.logo_dark =
        protocol::OrgLogo{"https://archivio.example/scuro", "h2", std::nullopt, std::nullopt};
  });
  // With this answer the cached image stays in use, as the last check of `logo` shows.
  rig.w.account().script_logo(http::LogoFetch{http::LogoFetch::NotModified{}});
  rig.w.account().script_logo(http::LogoFetch{http::LogoFetch::NotModified{}});
  refresh(rig);
  calls = rig.w.account().logo_calls();
  ASSERT_EQ(calls.size(), 4u) << "other account data force both downloads";
  // The forced request still carries the version already held, which is what lets the server
  // answer that nothing was modified.
  EXPECT_EQ(calls[2], (Call{"h1", false}));
  EXPECT_EQ(calls[3], (Call{"h2", true}));
  EXPECT_EQ(rig.w.shared_state().logo, "h1");

  rig.inputs.account.reset();
  // The changed name would force both downloads, so the count staying at four is due to the
  // missing client alone.
  rig.w.model().edit_account([](protocol::AccountStatus& a) { a.display_name = "Terzo"; });
  refresh(rig);
  EXPECT_EQ(rig.w.account().logo_calls().size(), 4u) << "no account client, no logo";
}

TEST(ServerState, TheDailyResetForgetsEveryCursorThePleskOneToo) {
  test_support::PleskWorld plesk;
  plesk.restart();
  plesk.put_backup_file("copia.tar", "dati");
  plesk.select_and_open();
  plesk.sync();
  FleetContext& fleet = plesk.fleet();
  ASSERT_TRUE(fleet.members.plesk_member.has_value());
  // The personal engine needs passes of its own to get a cursor; the Plesk copy got one from the
  // sync above.
  ASSERT_THAT(fleet.members.personal.run_passes(5), IsOk());
  // Two levels: the outer result says whether the cursor could be read, the inner value whether
  // there is one. A failed read stops the test instead of passing for a forgotten cursor.
  const auto cursor_of = [](engine::Engine& engine) {
    auto cursor = engine.cursor();
    CHECK(cursor.has_value(), "the cursor reads");
    return *cursor;
  };
  // Both cursors must exist beforehand, or finding none after the reset would prove nothing.
  ASSERT_TRUE(cursor_of(*fleet.members.plesk_member).has_value());
  ASSERT_TRUE(cursor_of(fleet.members.personal).has_value());

  reset_daily(fleet);
  EXPECT_EQ(cursor_of(*fleet.members.plesk_member), std::nullopt);
  EXPECT_EQ(cursor_of(fleet.members.personal), std::nullopt);
}

TEST(ServerState, ANewRansomwareListReachesThePersonalAndWorkspaceEnginesOnly) {
  Rig rig;
  rig.w.open_workspace(rig.fleet, "7", "Alfa");
  // The share list and the selection below work on a fleet whose shares are on and whose first
  // sync is done.
  rig.fleet.flags.shares_active = true;
  rig.fleet.flags.first_sync_done = true;
  rig.w.model().add_share("101", "Progetti", /*can_edit=*/false);
  share_sync::refresh_share_list(rig.fleet.members, rig.fleet.server, rig.fleet.roots,
                                 rig.fleet.flags, rig.fleet.opener());
  share_sync::set_share_selected(rig.fleet.members, rig.fleet.server, rig.fleet.roots,
                                 rig.fleet.flags, rig.fleet.opener(), "101", true);
  ASSERT_TRUE(rig.fleet.members.share_members.contains("101"));
  // Refers into the member table, so the share has to stay open until the last check.
  const engine::Engine& share = rig.fleet.members.share_members.at("101").engine;
  protocol::RansomwareList list;
  list.version = "3";
  list.extensions = {".locky"};
  rig.w.model().set_ransomware_list(list);

  // No server information is set yet, so the call returns before it asks for a list, although the
  // server model holds one.
  refresh_ransomware_list(rig.fleet);
  EXPECT_EQ(rig.fleet.members.personal.ransomware(), std::nullopt) << "the server offers no list";

  rig.fleet.server.server_info = protocol::ServerInfo{};
  rig.fleet.server.server_info->features = {"ransomware_list"};
  refresh_ransomware_list(rig.fleet);
  EXPECT_EQ(rig.fleet.members.personal.ransomware(), list);
  EXPECT_EQ(rig.fleet.members.workspace_members.at("7").engine.ransomware(), list);
  EXPECT_EQ(share.ransomware(), std::nullopt) << "a share sends nothing the guard would watch";
  EXPECT_TRUE(rig.fleet.flags.ransomware_given);
  EXPECT_TRUE(fs::exists(rig.w.state() / "ransomware-list.json"));

  // A newer list, once the next check is due.
  protocol::RansomwareList newer = list;
  newer.version = "4";
  newer.ransom_notes = {"LEGGIMI.txt"};
  rig.w.model().set_ransomware_list(newer);
  // Seven days in seconds, 604'800.
  rig.w.clock().set_unix_secs(rig.w.clock().unix_secs() + 7 * 86'400);
  refresh_ransomware_list(rig.fleet);
  // The engines were given a list before, so this one gets through only because the refresh
  // reports it as fresh.
  EXPECT_EQ(rig.fleet.members.personal.ransomware(), newer);
  EXPECT_EQ(rig.fleet.members.workspace_members.at("7").engine.ransomware(), newer);
  EXPECT_EQ(share.ransomware(), std::nullopt);
}

}  // namespace fleet_server_state_test
}  // namespace
}  // namespace service::fleet
