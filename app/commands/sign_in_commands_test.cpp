// The sign-in, keychain and sign-out commands through the dispatcher, against the loopback
// archive server; the browser sign-in, whose callback another thread plays, is in the tsan file.
#include "app/commands/sign_in_commands.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/settings/settings.h"
#include "protocol/credentials.h"
#include "testing/app/sign_in_world.h"

namespace app::commands {
namespace {
namespace commands_sign_in_commands_test {

using test_support::FakeKeychain;
using test_support::ShellCall;
using test_support::sign_in::Answer;
using test_support::sign_in::host_of;
using test_support::sign_in::kAccountEmail;
using test_support::sign_in::kEmail;
using test_support::sign_in::kPassword;
using test_support::sign_in::kSecondCode;
using test_support::sign_in::kSecondEmail;
using test_support::sign_in::kSecondPassword;
using test_support::sign_in::rejected;
using test_support::sign_in::resolved;
using test_support::sign_in::SignInWorld;
using test_support::sign_in::StoreRequest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// A braced list of pairs that begin with a text becomes a JSON object: {{"server", "   "}} gives
// {"server":"   "}.
std::string args(const nlohmann::json& members) { return members.dump(); }

// The account of the model's server as every successful sign-in answers it.
constexpr std::string_view kAccountJson =
    R"({"email":"utente@example.test","display_name":"Utente di prova",)"
    R"("tenant_name":"","sync_enabled":true,"quota_used":0,"quota_total":null,)"
    R"("organization":null,"groups":[],"quota":{"used":0,"total":null,"scope":null,)"
    R"("files":null,"versions":null,"trash":null,"unlimited":false,"configured":null},)"
    R"("features":["shared","workspaces","trash"]})";

// Runs the same login with differently typed addresses and expects one and the same account and
// store key from all that sign in.
TEST(SignInCommands, TheAddressIsNormalisedAndTheEmailTrimmedBeforeTheServerSeesThem) {
  SignInWorld world;
  const std::string host = host_of(world.url());
  struct Case {
    std::string typed;
    bool signs_in;
  };
  const Case cases[] = {
      {"  " + host + "//  ", true},
      {"\t" + world.url() + "/", true},
      {world.url(), true},
      // A named scheme is kept: plain http is the service's to refuse.
      {"http://" + host, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The e-mail ends in a no-break space, which a trim that knows only ASCII white space would
    // leave in place.
    const Answer got = world.run("login", args({{"url", c.typed},
                                                {"email", std::string("  ") + kEmail + "\u00a0\n"},
                                                {"password", kPassword}}));
    if (!c.signs_in) {
      // The refusal must come from the service as insecure_url, which proves that normalising did
      // not quietly turn http into https.
      EXPECT_EQ(got, rejected(R"({"kind":"insecure_url"})"));
      continue;
    }
    EXPECT_EQ(got.kind, shell::AnswerKind::Resolve) << got.json;
    EXPECT_EQ(got.json,
              std::string(R"({"result":"logged_in","account":)") + std::string(kAccountJson) + "}");
    EXPECT_EQ(world.pending(), (PendingAccount{world.url(), kEmail}));
    ASSERT_FALSE(world.store_requests().empty());
    // The last store opened must carry the cleaned texts. Under the typed ones the session would
    // be kept where a later resume does not look.
    EXPECT_EQ(world.store_requests().back(),
              (StoreRequest{std::string(product::kAppId), world.url(), kEmail}));
  }
}

TEST(SignInCommands, ThePasswordIsSentAsTyped) {
  SignInWorld world;
  // The spaces belong to the password on the server, so the first login succeeds only if they
  // arrive there.
  world.model().add_account("carla@example.test", " spazi intorno ");
  const Answer typed = world.run("login", args({{"url", world.url()},
                                                {"email", "carla@example.test"},
                                                {"password", " spazi intorno "}}));
  EXPECT_EQ(typed.kind, shell::AnswerKind::Resolve) << typed.json;
  // Puts a foreign account in place of the one the first login recorded. Otherwise a wrong write
  // by the refused login would store the same values and go unseen.
  world.set_pending(PendingAccount{"https://prima.example.test", "prima@example.test"});
  const Answer trimmed = world.run(
      "login",
      args({{"url", world.url()}, {"email", "carla@example.test"}, {"password", "spazi intorno"}}));
  EXPECT_EQ(trimmed.kind, shell::AnswerKind::Reject) << trimmed.json;
  EXPECT_EQ(world.pending(), (PendingAccount{"https://prima.example.test", "prima@example.test"}));
}

TEST(SignInCommands, ASecondStepRecordsNothingUntilItsCodeIsVerified) {
  SignInWorld world;
  const PendingAccount earlier{"https://prima.example.test", "prima@example.test"};
  // An account recorded beforehand makes "nothing was recorded" visible: it has to survive both
  // the challenge and the wrong code.
  world.set_pending(earlier);
  const Answer asked = world.run(
      "login",
      args({{"url", world.url()}, {"email", kSecondEmail}, {"password", kSecondPassword}}));
  ASSERT_EQ(asked.kind, shell::AnswerKind::Resolve) << asked.json;
  const nlohmann::ordered_json challenge = nlohmann::ordered_json::parse(asked.json);
  ASSERT_TRUE(challenge["challenge_id"].is_string()) << asked.json;
  // The challenge id is taken from the answer itself, as the test cannot know it in advance; the
  // rest, including the order of the members, is compared literally.
  EXPECT_EQ(asked.json, R"({"result":"two_factor_required","challenge_id":)" +
                            challenge["challenge_id"].dump() +
                            R"(,"methods":["totp","recovery_code"]})");
  EXPECT_EQ(world.pending(), earlier);

  // The argument is named challengeId while the answer calls it challenge_id. The e-mail has a
  // leading space, so this command's own trimming is tested too.
  const auto verify = [&](std::string code) {
    return world.run("verify_two_factor", args({{"url", world.url()},
                                                {"email", std::string(" ") + kSecondEmail},
                                                {"challengeId", challenge["challenge_id"]},
                                                {"method", "totp"},
                                                {"code", std::move(code)}}));
  };
  // The wrong code comes first on purpose: the same challenge must still accept the right one
  // afterwards.
  const Answer wrong = verify("000000");
  EXPECT_EQ(wrong.kind, shell::AnswerKind::Reject) << wrong.json;
  EXPECT_EQ(world.pending(), earlier);

  // The spaces and the tab around the code must be gone before the server compares it.
  const Answer verified = verify(std::string("  ") + kSecondCode + "\t");
  EXPECT_EQ(verified.kind, shell::AnswerKind::Resolve) << verified.json;
  EXPECT_EQ(verified, resolved(std::string(kAccountJson)));
  // What is recorded is the e-mail typed for this step, trimmed, and not one read from the
  // answered account.
  EXPECT_EQ(world.pending(), (PendingAccount{world.url(), kSecondEmail}));
}

TEST(SignInCommands, ResumingNeedsASessionKeptForThatServer) {
  SignInWorld world;
  const auto resume = [&](const std::string& typed) {
    return world.run("resume_login", args({{"url", typed}, {"email", kEmail}}));
  };
  // Nothing has been stored yet, so there is no session to resume.
  EXPECT_EQ(resume(world.url()), rejected(R"({"kind":"login_required"})"));

  // The neighbouring port makes an address that differs from the server's in nothing else. The
  // session is filed under the right key but names this other server, so resuming must refuse it.
  const std::string other = "https://127.0.0.1:" + std::to_string(world.server().port() + 1);
  world.store_of(world.url(), kEmail)->save(world.session_for(other, kEmail));
  EXPECT_EQ(resume(world.url()), rejected(R"({"kind":"login_required"})"));
  EXPECT_EQ(world.pending(), std::nullopt);

  // The stored session's address ends in one slash and the typed one in two. Both must count as
  // the same server, while the recorded address has none.
  world.store_of(world.url(), kEmail)->save(world.session_for(world.url() + "/", kEmail));
  EXPECT_EQ(resume(world.url() + "//"), resolved(std::string(kAccountJson)));
  EXPECT_EQ(world.pending(), (PendingAccount{world.url(), kEmail}));
}

TEST(SignInCommands, TheServerCheckKeepsOrClearsThePasswordResetPage) {
  SignInWorld world;
  const std::string reset = "https://archivio.example.test/password";
  // Changes only the reset page in the model's server information, so the three checks differ in
  // nothing else.
  const auto check_with = [&](std::optional<std::string> page) {
    protocol::ServerInfo info = world.model().server_info();
    info.password_reset_url = std::move(page);
    world.model().set_server_info(info);
    return world.run("check_server", args({{"url", world.url()}}));
  };
  const Answer offered = check_with(reset);
  EXPECT_EQ(offered.kind, shell::AnswerKind::Resolve) << offered.json;
  EXPECT_THAT(offered.json, HasSubstr(R"("password_reset_url":")" + reset + "\""));
  EXPECT_EQ(world.password_reset_url(), reset);

  // A server without a page must clear the one stored by the check before it.
  const Answer without = check_with(std::nullopt);
  EXPECT_THAT(without.json, HasSubstr(R"("password_reset_url":null)"));
  EXPECT_EQ(world.password_reset_url(), std::nullopt);

  // Stores the page again, so that the refused check after it has something it could wrongly
  // clear.
  EXPECT_EQ(check_with(reset).kind, shell::AnswerKind::Resolve);
  const Answer refused =
      world.run("check_server", args({{"url", "http://" + host_of(world.url())}}));
  EXPECT_EQ(refused, rejected(R"({"kind":"insecure_url"})"));
  EXPECT_EQ(world.password_reset_url(), reset);
}

TEST(SignInCommands, LegalPagesInTheirMemberOrderOrNullWithoutARequest) {
  SignInWorld world;
  protocol::ServerInfo info = world.model().server_info();
  info.legal_pages = true;
  // The five addresses are given in another order than the answer lists them, and the fifth, for
  // acceptance, has no place in the answer at all.
  info.legal_urls = protocol::LegalUrls{
      "https://archivio.example.test/termini", "https://archivio.example.test/privacy",
      "https://archivio.example.test/cookie", "https://archivio.example.test/uso",
      "https://archivio.example.test/accetta"};
  world.model().set_server_info(info);
  // Compared as text, so the order cookie, privacy, rules, terms is part of what is tested; the
  // "uso" address must appear under "rules".
  const Answer pages = resolved(R"({"cookie":"https://archivio.example.test/cookie",)"
                                R"("privacy":"https://archivio.example.test/privacy",)"
                                R"("rules":"https://archivio.example.test/uso",)"
                                R"("terms":"https://archivio.example.test/termini"})");

  struct Case {
    std::string label;
    std::string arguments;
  };
  // Each of these must be turned down from the address alone. The first two have no stored server
  // to fall back on, as no account has been named yet.
  const Case without_request[] = {
      {"no server, none saved", "{}"},
      {"blank server, none saved", args({{"server", "   "}})},
      {"plain http", args({{"server", "http://" + host_of(world.url())}})},
      {"a single-label host", args({{"server", "localhost"}})},
      {"a host beginning with a dot", args({{"server", ".example.test"}})},
  };
  for (const Case& c : without_request) {
    SCOPED_TRACE(c.label);
    // Counted anew for each case; an unchanged number afterwards shows that null did not come from
    // a failed request.
    const std::size_t before = world.requests();
    EXPECT_EQ(world.run("legal_pages", c.arguments), resolved("null"));
    EXPECT_EQ(world.requests(), before);
  }

  EXPECT_EQ(world.run("legal_pages", args({{"server", world.url() + "/"}})), pages);
  // From here the settings name a server, so a blank or absent argument leads to the same pages as
  // the explicit address.
  world.name_account(world.url(), kEmail, world.home_.path() + "/Velucarta");
  EXPECT_EQ(world.run("legal_pages", args({{"server", " \t"}})), pages);
  EXPECT_EQ(world.run("legal_pages", "{}"), pages);

  // The addresses stay in the server information and only the switch goes off, so null here
  // depends on the switch alone.
  info.legal_pages = false;
  world.model().set_server_info(info);
  EXPECT_EQ(world.run("legal_pages", "{}"), resolved("null"));
}

// Makes the account's session one the keychain refused: kept in memory alone.
void keep_in_memory_only(SignInWorld& world, const std::string& server, const std::string& email) {
  // The prepared failure covers a single write, so the save below falls back to memory while later
  // writes work again.
  world.keychain->fail_next(FakeKeychain::Op::Write, "portachiavi bloccato");
  const auto store = world.store_of(server, email);
  store->save(world.session_for(server, email));
  // A fatal assertion in a helper leaves only the helper; the calling test would go on from there.
  ASSERT_TRUE(store->memory_only());
}

// Looks at the first argument of each emit_all call, which is the event's name, so other events do
// not count.
std::size_t service_changes(const SignInWorld& world) {
  std::size_t count = 0;
  for (const ShellCall& call : world.shell->calls_of("emit_all")) {
    if (call.args.at(0) == "service-changed") ++count;
  }
  return count;
}

TEST(KeychainCommands, WithoutAnAccountTheSessionCountsAsSavedAndNothingIsWritten) {
  SignInWorld world;
  // With no account named, the store is opened under empty texts and reads well, so both members
  // are good.
  EXPECT_EQ(world.run("keychain_status"), resolved(R"({"state":"ok","saved":true})"));
  // "riprova" is neither "create" nor "unlock", so it takes the retry path. There it finds no
  // account, no session to save and no failed service, which leaves "done".
  EXPECT_EQ(world.run("keychain_fix", args({{"action", "riprova"}})), resolved(R"("done")"));
  EXPECT_EQ(world.keychain->calls(FakeKeychain::Op::Write), 0u);
}

// The sign-in form learns before any sign-in that no keyring would keep the session.
TEST(KeychainCommands, AKeychainThatCannotBeReadIsReportedBeforeAndAfterASignIn) {
  SignInWorld world;
  // Only the next read fails. The second status call reads normally, which shows that the state is
  // asked for afresh each time and not remembered.
  world.keychain->fail_next(FakeKeychain::Op::Read, "nessun servizio Secret Service");
  EXPECT_EQ(world.run("keychain_status"), resolved(R"({"state":"no_service","saved":true})"));
  EXPECT_EQ(world.run("keychain_status"), resolved(R"({"state":"ok","saved":true})"));
  world.name_account(world.url(), kEmail, world.home_.path() + "/Velucarta");
  // Now with an account: a failing read changes the state but not "saved", since the store holds
  // no session in memory alone.
  world.keychain->fail_next(FakeKeychain::Op::Read, "nessun servizio Secret Service");
  EXPECT_EQ(world.run("keychain_status"), resolved(R"({"state":"no_service","saved":true})"));
}

TEST(KeychainCommands, ARetryMovesAMemoryOnlySessionIntoTheKeychain) {
  SignInWorld world;
  // The settings' account wins over the one a sign-in left pending.
  world.set_pending(PendingAccount{"https://prima.example.test", "prima@example.test"});
  world.name_account(world.url(), kEmail, world.home_.path() + "/Velucarta");
  keep_in_memory_only(world, world.url(), kEmail);
  EXPECT_EQ(world.run("keychain_status"), resolved(R"({"state":"ok","saved":false})"));
  EXPECT_EQ(world.store_requests().back(),
            (StoreRequest{std::string(product::kAppId), world.url(), kEmail}));

  // The one prepared write failure was spent in the helper, so this save reaches the keychain and
  // the session is no longer in memory alone.
  EXPECT_EQ(world.run("keychain_fix", args({{"action", "riprova"}})), resolved(R"("done")"));
  EXPECT_EQ(world.run("keychain_status"), resolved(R"({"state":"ok","saved":true})"));
}

TEST(KeychainCommands, ARetryTheKeychainRefusesAgainAnswersFailedAndRestartsNothing) {
  SignInWorld world;
  world.set_pending(PendingAccount{world.url(), kEmail});
  keep_in_memory_only(world, world.url(), kEmail);
  // The second failure is for the retry itself; the helper has already used up its own.
  world.keychain->fail_next(FakeKeychain::Op::Write, "portachiavi bloccato");
  EXPECT_EQ(world.run("keychain_fix", args({{"action", "riprova"}})), resolved(R"("failed")"));
  // The refused write leaves reading intact, so the state stays "ok" while the session is still
  // not saved.
  EXPECT_EQ(world.run("keychain_status"), resolved(R"({"state":"ok","saved":false})"));
  // The service did not fail on the keychain here, so neither an event nor a start may follow from
  // the retry.
  EXPECT_EQ(service_changes(world), 0u);
  EXPECT_TRUE(world.start->configs().empty());
}

TEST(KeychainCommands, OnlyAStartThatFailedOnTheKeychainIsRestarted) {
  struct Case {
    std::string action;
    service::ServiceErrorKind failure;
    std::string answer;
    bool restarts;
  };
  // "Create" and the empty action show that only the exact lower-case words are turned away. The
  // last row has a different failure: nothing is restarted, yet the answer is "done" because no
  // session is stuck in memory.
  const Case cases[] = {
      {"create", service::ServiceErrorKind::KeychainUnavailable, R"("failed")", false},
      {"unlock", service::ServiceErrorKind::KeychainUnavailable, R"("failed")", false},
      {"Create", service::ServiceErrorKind::KeychainUnavailable, R"("done")", true},
      {"", service::ServiceErrorKind::KeychainUnavailable, R"("done")", true},
      {"riprova", service::ServiceErrorKind::Internal, R"("done")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.action + "\" after " + std::string(c.failure.wire_name()));
    // A new world for each case, since the slot and the count of events would carry over from the
    // one before.
    SignInWorld world;
    const ServiceSlot::Failed failed{service::ServiceErrorView::of(c.failure)};
    world.set_slot(ServiceSlot{failed});
    EXPECT_EQ(world.run("keychain_fix", args({{"action", c.action}})), resolved(c.answer));
    // Without an account in the settings the restart leaves the slot stopped.
    const bool still_failed = world.app().state().service.with(
        [](const ServiceSlot& slot) { return slot.is<ServiceSlot::Failed>(); });
    // The slot keeps its failure unless a restart was made, so the two expectations here and below
    // must change together.
    EXPECT_EQ(still_failed, !c.restarts);
    EXPECT_EQ(service_changes(world), c.restarts ? 1u : 0u);
  }
}

// --- Sign-out ---

TEST(Logout, WithoutARunningServiceTheSettingsAccountIsSignedOutInEverySlotState) {
  struct Case {
    std::string label;
    ServiceSlot slot;
  };
  // Three slots without a handle, so each sign-out has to find its account through the settings.
  std::vector<Case> cases;
  cases.push_back({"stopped", ServiceSlot{ServiceSlot::Stopped{}}});
  cases.push_back({"starting", ServiceSlot{ServiceSlot::Starting{}}});
  cases.push_back(
      {"failed on the keychain", ServiceSlot{ServiceSlot::Failed{service::ServiceErrorView::of(
                                     service::ServiceErrorKind::KeychainUnavailable)}}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    SignInWorld world;
    world.plant_account();
    world.set_slot(std::move(c.slot));
    // A state is put in beforehand; without it the check that logout clears it would pass for
    // nothing.
    world.app().state().last_state.with(
        [](std::optional<engine::SyncState>& state) { state = engine::SyncState{}; });
    const std::uint64_t generation = world.app().state().start_generation.load();

    EXPECT_EQ(world.run("logout"), resolved("null"));
    // The start counter moves by exactly one, even though no service was running.
    EXPECT_EQ(world.app().state().start_generation.load(), generation + 1);
    EXPECT_TRUE(world.app().state().service.with(
        [](const ServiceSlot& slot) { return slot.is<ServiceSlot::Stopped>(); }));
    EXPECT_FALSE(world.app().state().last_state.with(
        [](const std::optional<engine::SyncState>& state) { return state.has_value(); }));
    // The sign-out must reach the server as well as the local store: the device is signed out
    // there, and the session below is gone here.
    EXPECT_FALSE(world.model().device_signed_in("dev-anna"));
    EXPECT_EQ(world.store_of(world.url(), kEmail)->load(), std::nullopt);
    const Settings settings = Settings::load(world.app());
    EXPECT_EQ(settings.server_url, std::nullopt);
    EXPECT_EQ(settings.email, std::nullopt);
    EXPECT_EQ(settings.local_root, std::nullopt);
    // The account is forgotten, but the address survives in last_server_url.
    EXPECT_EQ(settings.last_server_url, world.url());
    EXPECT_THAT(world.shell->calls_of("update_nav_pane_entry"),
                ElementsAre(ShellCall{"update_nav_pane_entry", {"<none>"}}));
    EXPECT_EQ(service_changes(world), 1u);

    // The settings name no account any more: nothing is sent.
    const std::size_t requests = world.requests();
    // A second sign-out finds nothing to send but still runs the clean-up, so the count of events
    // goes from 1 to 2.
    EXPECT_EQ(world.run("logout"), resolved("null"));
    EXPECT_EQ(world.requests(), requests);
    EXPECT_EQ(service_changes(world), 2u);
  }
}

TEST(Logout, ARefusedSignOutIsAnsweredAfterTheLocalCleanUp) {
  SignInWorld world;
  world.plant_account();
  // The device is revoked before the sign-out, so the server answers the request with an error of
  // its own.
  world.model().revoke_device("dev-anna");
  const Answer refused = world.run("logout");
  EXPECT_EQ(refused.kind, shell::AnswerKind::Reject) << refused.json;
  EXPECT_THAT(refused.json, HasSubstr(R"("kind":"server")"));
  // The rejection must not stop the local part: the session is gone, the settings are empty and
  // the change was announced.
  EXPECT_EQ(world.store_of(world.url(), kEmail)->load(), std::nullopt);
  EXPECT_EQ(Settings::load(world.app()).server_url, std::nullopt);
  EXPECT_EQ(service_changes(world), 1u);
}

TEST(Logout, NoAccountAnywhereSendsNothingAndStillClearsTheViews) {
  SignInWorld world;
  // Taken before the sign-out, so an equal count afterwards shows that no request was sent without
  // an account.
  const std::size_t requests = world.requests();
  EXPECT_EQ(world.run("logout"), resolved("null"));
  EXPECT_EQ(world.requests(), requests);
  EXPECT_EQ(service_changes(world), 1u);
  // At least one refresh is expected; how many the clean-up makes is left open.
  EXPECT_THAT(world.shell->calls_of("refresh_tray"), Not(testing::IsEmpty()));
}

}  // namespace commands_sign_in_commands_test
}  // namespace
}  // namespace app::commands
