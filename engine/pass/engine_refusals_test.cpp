/*
 * Checks how the engine answers failures of server requests, from a stop of the whole engine down
 * to the record of a single item. A ClientError enters through react_to_client_error, which may
 * stop, pause or delay the engine, or through handle_refusal, which settles the queued operation
 * and the held table and leaves transient failures to that same reaction. Item failures come out
 * as ItemError events, and retryable ones are counted by record_item_outcome until the attempts
 * run out. A PassContext carries the network-failure count, the retry flag and the quota flag
 * through one pass. Engine state, back-off, held rows and failed-item records outlive it, so many
 * table tests open a fresh EngineFixture per case.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/queue_table.h"
#include "engine/engine.h"
#include "engine/refusals.h"
#include "engine/saturating.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace engine {
namespace {
namespace pass_engine_refusals_test {

using protocol::ApiError;
using protocol::ClientError;
using test_support::ApiOp;
using test_support::EngineFixture;
using test_support::value_or_fail;
using testing_support::IsOk;
using Code = protocol::ErrorCode;
using Peer = EngineTestPeer;
using E = EngineEvent;

// The ceiling that saturating arithmetic stops at. As a retry time it also marks an item that has
// given up, because the clock does not reach it.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// SHA-256 of "abc".
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The message is empty by default, so a test that passes none also expects no message text in the
// reported error.
ClientError api(Code code, std::string message = {}) {
  return ClientError::api(test_support::api_error(code, std::move(message)));
}

// The shape callback edits the error before it is wrapped, which lets a table row fill in fields
// such as min_version or moved inline.
ClientError api_with(Code code, const std::function<void(ApiError&)>& shape) {
  ApiError error = test_support::api_error(code);
  shape(error);
  return ClientError::api(std::move(error));
}

// The delay is in seconds, as in ApiError, while the engine's back-off is in milliseconds: 120
// here becomes 120'000 in the expected values.
ClientError retry_after(Code code, std::uint64_t seconds) {
  return api_with(code, [&](ApiError& e) { e.retry_after_s = seconds; });
}

// Wraps the reason in a SyncState so that table rows can be compared directly with engine.state().
SyncState stopped(StopReason reason) { return SyncState::Stopped{std::move(reason)}; }

// Events are compared through their JSON text, in the order they were emitted. A mismatch then
// prints readable text, and ElementsAre also catches a surplus or missing event.
std::vector<std::string> texts(const std::vector<EngineEvent>& events) {
  std::vector<std::string> out;
  for (const EngineEvent& event : events) out.push_back(to_json_text(event));
  return out;
}

// Builds the expected text with the same to_json_text as texts(), so both sides of a comparison
// share one format.
std::string item_error_text(std::string path, SyncError error) {
  return to_json_text(E::ItemError{std::move(path), std::move(error)});
}

// --- The engine-wide reaction ----------------------------------------------------------------

struct ReactionCase {
  // The name goes to SCOPED_TRACE and is what identifies the failing row, since the assertions are
  // shared by the whole table.
  std::string name;
  ClientError error;
  std::optional<SyncState> state = {};  // none: the state stays Syncing
  bool standing = false;                // recorded as the standing stop
  // True expects ItemOutcome::Halted, which ends the work of the pass; false expects Failed, where
  // the engine goes on and the caller deals with the item.
  bool handled = false;
  std::optional<std::uint64_t> backoff_until = {};  // none: no back-off
  // Expected value of pass.retry, the flag that record_item_outcome later reads to decide whether
  // the failure is booked for another attempt.
  bool retry = false;
};

// A row gives the state, standing stop, back-off and retry flag expected from one error. A stop
// need not be standing: DeviceRevoked is recorded as one, while NotEnabled sets the state but
// leaves standing_stop() empty.
TEST(ReactToClientError, EveryCodeOfTheTable) {
  const std::uint64_t now = 1'000;  // the fixture clock's start
  // Delays are in seconds and end up as a time on the clock. RateLimited takes the server's delay
  // uncapped, so 120 s gives 1'000 + 120'000 = 121'000, and kMax / 1000 + 1 seconds no longer fits
  // in milliseconds and saturates at kMax. Maintenance is capped at 300 s, so 3'600 s gives
  // 301'000. Without a delay both wait 30 s. An address that fails the check is dropped, yet the
  // stop still happens.
  const std::vector<ReactionCase> cases = {
      {"token_expired", api(Code::TokenExpired), stopped(StopReason::LoginRequired{}), true, true},
      {"unauthenticated", api(Code::Unauthenticated), stopped(StopReason::LoginRequired{}), true,
       true},
      {"invalid_refresh_token", api(Code::InvalidRefreshToken),
       stopped(StopReason::LoginRequired{}), true, true},
      {"device_revoked", api(Code::DeviceRevoked), stopped(StopReason::DeviceRevoked{}), true,
       true},
      {"device_wipe", api(Code::DeviceWipe), stopped(StopReason::DeviceWipe{}), true, true},
      {"not_enabled", api(Code::NotEnabled), stopped(StopReason::NotEnabled{}), false, true},
      {"two_factor_setup_required", api(Code::TwoFactorSetupRequired),
       stopped(StopReason::TwoFactorSetupRequired{}), false, true},
      {"email_not_verified", api(Code::EmailNotVerified), stopped(StopReason::EmailNotVerified{}),
       false, true},
      {"two_factor_reauth_required", api(Code::TwoFactorReauthRequired),
       stopped(StopReason::TwoFactorReauthRequired{}), false, true},
      {"organization_suspended", api(Code::OrganizationSuspended),
       stopped(StopReason::OrganizationSuspended{}), false, true},
      {"ip_not_allowed", api(Code::IpNotAllowed), stopped(StopReason::IpNotAllowed{}), false, true},
      {"legal with its page",
       api_with(Code::LegalAcceptanceRequired,
                [](ApiError& e) { e.set_origin_url("https://archivio.example/termini"); }),
       stopped(StopReason::LegalAcceptanceRequired{"https://archivio.example/termini"}), false,
       true},
      {"legal with a page that fails the check",
       api_with(Code::LegalAcceptanceRequired,
                [](ApiError& e) { e.set_origin_url("http://archivio.example/termini"); }),
       stopped(StopReason::LegalAcceptanceRequired{}), false, true},
      {"legal without origin", api(Code::LegalAcceptanceRequired),
       stopped(StopReason::LegalAcceptanceRequired{}), false, true},
      {"feature_disabled", api(Code::FeatureDisabled), stopped(StopReason::SyncUnavailable{}),
       false, true},
      {"workspace_access_revoked", api(Code::WorkspaceAccessRevoked),
       stopped(StopReason::WorkspaceAccessRevoked{}), true, true},
      {"share_revoked", api(Code::ShareRevoked), stopped(StopReason::ShareRevoked{}), true, true},
      {"plesk_backup_disabled", api(Code::PleskBackupDisabled),
       stopped(StopReason::PleskBackupDisabled{}), true, true},
      {"client_too_old with a version",
       api_with(Code::ClientTooOld, [](ApiError& e) { e.min_version = "3.2.0"; }),
       stopped(StopReason::ClientTooOld{"3.2.0"}), true, true},
      {"client_too_old with an empty version",
       api_with(Code::ClientTooOld, [](ApiError& e) { e.min_version = ""; }),
       stopped(StopReason::ClientTooOld{}), true, true},
      {"client_too_old without version", api(Code::ClientTooOld),
       stopped(StopReason::ClientTooOld{}), true, true},
      {"archive_moved, trailing slashes dropped",
       api_with(Code::ArchiveMoved,
                [](ApiError& e) { e.moved = protocol::ArchiveMoved{"https://nuovo.example//"}; }),
       stopped(StopReason::ArchiveMoved{"https://nuovo.example"}), true, true},
      {"archive_moved to an address that fails the check",
       api_with(Code::ArchiveMoved,
                [](ApiError& e) { e.moved = protocol::ArchiveMoved{"http://nuovo.example"}; }),
       stopped(StopReason::ArchiveMoved{}), true, true},
      {"archive_moved to nothing but slashes",
       api_with(Code::ArchiveMoved, [](ApiError& e) { e.moved = protocol::ArchiveMoved{"///"}; }),
       stopped(StopReason::ArchiveMoved{}), true, true},
      {"archive_moved without record", api(Code::ArchiveMoved), stopped(StopReason::ArchiveMoved{}),
       true, true},
      {"rate_limited after 120 s",
       retry_after(Code::RateLimited, 120),
       {},
       false,
       true,
       now + 120'000},
      {"rate_limited without a delay", api(Code::RateLimited), {}, false, true, now + 30'000},
      {"rate_limited with an enormous delay",
       retry_after(Code::RateLimited, kMax / 1000 + 1),
       {},
       false,
       true,
       kMax},
      {"maintenance capped at the ceiling", retry_after(Code::Maintenance, 3'600),
       SyncState::Paused{PauseReason::Maintenance}, false, true, now + 300'000},
      {"maintenance below the ceiling", retry_after(Code::Maintenance, 60),
       SyncState::Paused{PauseReason::Maintenance}, false, true, now + 60'000},
      {"maintenance without a delay", api(Code::Maintenance),
       SyncState::Paused{PauseReason::Maintenance}, false, true, now + 30'000},
      {"maintenance with an enormous delay", retry_after(Code::Maintenance, kMax),
       SyncState::Paused{PauseReason::Maintenance}, false, true, now + 300'000},
      {"keychain", ClientError::keychain("nessun portachiavi"), SyncState::KeychainUnavailable{},
       false, true},
      {"one network failure", ClientError::network("rete giù"), {}, false, false},
      {"protocol", ClientError::protocol("json: fine inattesa"), {}, false, false, {}, true},
      {"file_temporarily_unavailable",
       api(Code::FileTemporarilyUnavailable),
       {},
       false,
       false,
       {},
       true},
      {"internal", api(Code::Internal), {}, false, false, {}, true},
      {"unknown", api(Code::Unknown), {}, false, false, {}, true},
      {"not_found", api(Code::NotFound), {}, false, false},
      {"invalid_credentials", api(Code::InvalidCredentials), {}, false, false},
      {"workspace_role_forbidden", api(Code::WorkspaceRoleForbidden), {}, false, false},
      {"cross_space_move_forbidden", api(Code::CrossSpaceMoveForbidden), {}, false, false},
      {"conflict", api(Code::Conflict), {}, false, false},
      {"name_conflict", api(Code::NameConflict), {}, false, false},
      {"quota_exceeded", api(Code::QuotaExceeded), {}, false, false},
      {"storage_full", api(Code::StorageFull), {}, false, false},
      {"space_not_configured", api(Code::SpaceNotConfigured), {}, false, false},
  };
  for (const ReactionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine per row is needed because a standing stop or a back-off left by one row would
    // show up in the checks of the next.
    EngineFixture f;
    Engine& engine = f.open_or_fail();
    // Starting from Syncing makes an untouched state distinguishable from one that was reset to
    // Idle, the state of a newly opened engine.
    engine.set_state(SyncState::Syncing{});
    // Discards the events queued so far, including the change to Syncing, so that the list checked
    // below holds just what the reaction emitted.
    f.take_events();
    PassContext pass;
    const ItemOutcome outcome = engine.react_to_client_error(c.error, pass);
    EXPECT_EQ(outcome,
              c.handled ? ItemOutcome(ItemOutcome::Halted{}) : ItemOutcome(ItemOutcome::Failed{}));
    const SyncState expected = c.state.value_or(SyncState::Syncing{});
    EXPECT_EQ(engine.state(), expected);
    // A standing stop must equal the state itself, details such as the minimum version included;
    // for the other rows nothing may be recorded.
    EXPECT_EQ(engine.standing_stop(),
              c.standing ? std::optional<SyncState>(expected) : std::optional<SyncState>());
    // A stored back-off time of 0 means that no back-off is running.
    EXPECT_EQ(Peer::backoff_until(engine), c.backoff_until.value_or(0));
    EXPECT_EQ(pass.retry, c.retry);
    const std::vector<EngineEvent> events = f.take_events();
    // A state change is announced exactly once. Rows that leave the state alone must stay silent,
    // even when they open a back-off as RateLimited does.
    if (c.state) {
      EXPECT_THAT(texts(events), ::testing::ElementsAre(to_json_text(E::StateChanged{expected})));
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

// Failures one and two return Failed and leave the state alone; the third in the same PassContext
// returns Halted and sets Offline. The count belongs to the pass, so isolated failures in separate
// passes do not add up.
TEST(ReactToClientError, TheThirdNetworkFailureOfAPassGoesOffline) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  const ClientError network = ClientError::network("connessione rifiutata");
  PassContext first;
  EXPECT_EQ(engine.react_to_client_error(network, first), ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(engine.react_to_client_error(network, first), ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(engine.state(), SyncState(SyncState::Idle{}));
  EXPECT_EQ(engine.react_to_client_error(network, first), ItemOutcome(ItemOutcome::Halted{}));
  EXPECT_EQ(engine.state(), SyncState(SyncState::Offline{}));

  // Leaves Offline behind, so that the check after two more failures can tell an unchanged state
  // from a renewed switch to Offline.
  engine.set_state(SyncState::Syncing{});
  PassContext second;  // a new pass counts from 0 again
  EXPECT_EQ(engine.react_to_client_error(network, second), ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(engine.react_to_client_error(network, second), ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(engine.state(), SyncState(SyncState::Syncing{}));
  // A network failure does not ask for a retry, unlike a protocol failure, so record_item_outcome
  // would not book the item for it.
  EXPECT_FALSE(second.retry);
}

// Besides returning Failed, a NotFound deletes the stored cursor, so engine.cursor() reads as
// empty afterwards. The deletion is a side effect: its own failure must not turn the answer into a
// Stop.
TEST(ReactToClientError, NotFoundForgetsTheCursorAndIsLeftToTheCaller) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  ASSERT_THAT(f.db().set_meta(db::meta_key::kCursor, "c42"), IsOk());
  PassContext pass;
  EXPECT_EQ(engine.react_to_client_error(api(Code::NotFound), pass),
            ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(value_or_fail(engine.cursor()), std::nullopt);

  // A cursor that cannot be deleted changes nothing in the answer.
  ASSERT_THAT(f.db().set_meta(db::meta_key::kCursor, "c43"), IsOk());
  // The trigger aborts deletes on the meta table. Setting the cursor still works, but forgetting
  // it fails, and c43 is expected to survive.
  ASSERT_THAT(test_support::add_abort_trigger(f.db().connection(), "keep_meta", "meta",
                                              test_support::TriggerEvent::Delete),
              IsOk());
  EXPECT_EQ(engine.react_to_client_error(api(Code::NotFound), pass),
            ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(value_or_fail(engine.cursor()), std::optional<std::string>("c43"));
}

// The newest answer wins even when it is shorter: 600 s followed by 5 s leaves 5'000 ms, not the
// larger of the two. The clock stands still between the calls, so the remaining time equals the
// full delay.
TEST(ReactToClientError, ALaterBackoffReplacesAnEarlierOne) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  PassContext pass;
  (void)engine.react_to_client_error(retry_after(Code::RateLimited, 600), pass);
  EXPECT_EQ(engine.backoff_remaining(), std::optional<std::uint64_t>(600'000));
  (void)engine.react_to_client_error(retry_after(Code::RateLimited, 5), pass);
  EXPECT_EQ(engine.backoff_remaining(), std::optional<std::uint64_t>(5'000));
}

// --- Item errors ------------------------------------------------------------------------------

TEST(ReportItemError, EachKindOfFailure) {
  // Pairs an error from a request with the SyncError that the ItemError event must carry.
  struct Case {
    std::string name;
    ClientError error;
    SyncError expected;
  };
  // Known codes pass through as Server. Unknown keeps the raw code, the HTTP status and the
  // message, but a message that is just the placeholder "HTTP 500" is left out. A keychain failure
  // is reported as Network.
  const std::vector<Case> cases = {
      {"a known code", api(Code::ReadOnly, "sola lettura"), SyncError::Server{Code::ReadOnly}},
      {"unknown with what the answer said",
       api_with(Code::Unknown,
                [](ApiError& e) {
                  // Runs of spaces and tabs shrink to one space and the ends are trimmed, so this
                  // text comes out as "quota della cartella".
                  e.message = "  quota   della\tcartella  ";
                  e.set_origin_raw_code("folder_quota");
                  e.set_origin_http_status(422);
                }),
       SyncError::ServerUnknown{"folder_quota", 422, "quota della cartella"}},
      {"unknown with the placeholder message",
       api_with(Code::Unknown, [](ApiError& e) { e.message = "HTTP 500"; }),
       SyncError::ServerUnknown{}},
      {"protocol", ClientError::protocol("json"), SyncError::Protocol{}},
      {"network", ClientError::network("rete"), SyncError::Network{}},
      {"keychain", ClientError::keychain("portachiavi"), SyncError::Network{}},
  };
  // One engine can serve these rows because reporting keeps no memory here and take_events()
  // empties the queue after each call.
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.report_item_error(split_path("docs/a.txt"), c.error);
    EXPECT_THAT(texts(f.take_events()),
                ::testing::ElementsAre(item_error_text("docs/a.txt", c.expected)));
  }
  // Every call reports, not once per key.
  engine.report_item_error(split_path("docs/a.txt"), api(Code::ReadOnly));
  EXPECT_EQ(f.take_events().size(), 1u);
}

// While an item has a failed-item record, its retryable faults stay silent; the user hears of it
// when record_item_outcome gives up. Without this, one item would produce an event at each
// attempt.
TEST(ReportItemError, ARetryableFaultOfABookedItemWaitsForTheBook) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  // The second record has an empty path and is matched by RelPath{}. The call receives a path and
  // no operation name, so the records are matched for Upload and RemoteMkdir alike.
  Peer::failed_items(engine)["Upload:docs/a.txt"] = FailedItem{"Upload", "docs/a.txt", {}, 1, 0};
  Peer::failed_items(engine)["RemoteMkdir:"] = FailedItem{"RemoteMkdir", "", {}, 1, 0};

  // These four are the faults that set pass.retry in the reaction table, which is what makes them
  // wait for the book.
  for (const ClientError& fault : {api(Code::Internal), api(Code::FileTemporarilyUnavailable),
                                   api(Code::Unknown), ClientError::protocol("json")}) {
    engine.report_item_error(split_path("docs/a.txt"), fault);
    engine.report_item_error(RelPath{}, fault);
  }
  EXPECT_TRUE(f.take_events().empty());

  // Other failures of the same item, and the same fault of an item without a record, report.
  engine.report_item_error(split_path("docs/a.txt"), api(Code::ReadOnly));
  engine.report_item_error(split_path("docs/b.txt"), api(Code::Internal));
  EXPECT_THAT(
      texts(f.take_events()),
      ::testing::ElementsAre(item_error_text("docs/a.txt", SyncError::Server{Code::ReadOnly}),
                             item_error_text("docs/b.txt", SyncError::Server{Code::Internal})));
}

// --- Refusals ---------------------------------------------------------------------------------

std::int64_t queue_trash(EngineFixture& f) {
  // The queued operation is a trash whatever path a test then gives to handle_refusal; the two are
  // independent arguments. Tests that queue repeatedly reuse the key k-1, and by then the earlier
  // operation has been dropped.
  return value_or_fail(db::insert_op(
      f.db(), "k-1", OpKind::Trash{protocol::NodeId("n1"), protocol::Revision("r1"), {}}));
}

// Counts the rows in the store rather than trusting the outcome, since Failed is returned both
// when the operation is dropped and when it is kept.
std::size_t ops_count(EngineFixture& f) { return value_or_fail(db::load_ops(f.db())).size(); }

// A holding code deletes the operation, writes a held row with the local file's digest and a
// reason, and reports the item once. The reason is coarser than the code: WorkspaceRoleForbidden
// and Forbidden are both stored as "forbidden".
TEST(HandleRefusal, EachHoldingCodeDropsTheOperationAndHoldsTheItem) {
  struct Case {
    Code code;
    std::string reason;
    SyncError reported;
  };
  const std::vector<Case> cases = {
      {Code::WorkspaceRoleForbidden, "forbidden", SyncError::Server{Code::WorkspaceRoleForbidden}},
      {Code::InvalidName, "invalid_name", SyncError::Server{Code::InvalidName}},
      {Code::ReadOnly, "read_only", SyncError::Server{Code::ReadOnly}},
      {Code::Forbidden, "forbidden", SyncError::Server{Code::Forbidden}},
      {Code::FolderTooDeep, "folder_too_deep", SyncError::Server{Code::FolderTooDeep}},
      {Code::FileBlockedPolicy, "blocked_policy",
       SyncError::Blocked{BlockedReason::OfficeMacros, {}, {}, {}}},
      {Code::InvalidRequest, "invalid_request", SyncError::Server{Code::InvalidRequest}},
  };
  for (const Case& c : cases) {
    // Holding must also work when nothing is at the path. The row then has no digest, whereas the
    // file "abc" is stored with kAbcDigest.
    for (const bool file_there : {true, false}) {
      SCOPED_TRACE(std::string(c.code.wire_name()) + (file_there ? " with file" : " no file"));
      EngineFixture f;
      Engine& engine = f.open_or_fail();
      // With no ransomware names listed, the FileBlockedPolicy row cannot match the list and is
      // judged by the .docx extension, which gives OfficeMacros.
      f.model().set_ransomware_list({});
      if (file_there) f.mem_fs().add_file(split_path("docs/a.docx"), "abc");
      const std::int64_t op = queue_trash(f);
      PassContext pass;
      EXPECT_EQ(engine.handle_refusal(op, split_path("docs/a.docx"), api(c.code), pass),
                ItemOutcome(ItemOutcome::Failed{}));
      EXPECT_EQ(ops_count(f), 0u);
      const auto held = value_or_fail(db::load_held(f.db()));
      const std::optional<std::string> digest =
          file_there ? std::optional<std::string>(kAbcDigest) : std::nullopt;
      EXPECT_EQ(held, (std::map<std::string, db::HeldRow>{{"docs/a.docx", {digest, c.reason}}}));
      EXPECT_THAT(texts(f.take_events()),
                  ::testing::ElementsAre(item_error_text("docs/a.docx", c.reported)));
      // A refusal that concerns one item must leave the engine's state alone.
      EXPECT_EQ(engine.state(), SyncState(SyncState::Idle{}));
    }
  }
}

// When no stable digest can be taken, the item is still held, with an empty digest, and the
// refusal is handled as usual. A folder has no content to hash, and a file that grows during the
// read has no single content.
TEST(HandleRefusal, AFolderOrAFileChangingWhileReadIsHeldWithoutDigest) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  ASSERT_THAT(f.fs().create_dir(split_path("cartella")), IsOk());
  f.mem_fs().add_file(split_path("mobile.txt"), "abc");
  // Appends a byte whenever the file is read, so the content at the end of the hashing differs
  // from the content at its start.
  f.mem_fs().set_read_hook([&](const RelPath& path, std::uint64_t) {
    const std::uint8_t more = 'd';
    ASSERT_THAT(f.fs().append_file(path, {&more, 1}), IsOk());
  });
  for (const std::string path : {"cartella", "mobile.txt"}) {
    PassContext pass;
    EXPECT_EQ(engine.handle_refusal(queue_trash(f), split_path(path), api(Code::InvalidName), pass),
              ItemOutcome(ItemOutcome::Failed{}));
  }
  EXPECT_EQ(value_or_fail(db::load_held(f.db())),
            (std::map<std::string, db::HeldRow>{{"cartella", {std::nullopt, "invalid_name"}},
                                                {"mobile.txt", {std::nullopt, "invalid_name"}}}));
}

// Each round has its own PassContext, so the memory of what was already reported must live outside
// the pass. The second refusal is silent but still drops its operation.
TEST(HandleRefusal, FolderTooDeepIsReportedOncePerPath) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  for (int pass_number = 0; pass_number < 2; ++pass_number) {
    PassContext pass;
    (void)engine.handle_refusal(queue_trash(f), split_path("a/b"), api(Code::FolderTooDeep), pass);
  }
  EXPECT_THAT(texts(f.take_events()), ::testing::ElementsAre(item_error_text(
                                          "a/b", SyncError::Server{Code::FolderTooDeep})));
  EXPECT_EQ(ops_count(f), 0u);
}

// A transient failure says nothing final about the operation, so it stays queued and no row is
// held; the outcome and state are those of react_to_client_error. Maintenance gives Halted and
// Paused, while StorageFull gives Failed and leaves the engine Idle.
TEST(HandleRefusal, TransientCodesKeepTheOperationForTheReaction) {
  struct Case {
    ClientError error;
    ItemOutcome outcome;
    SyncState state;
  };
  const std::vector<Case> cases = {
      {api(Code::Maintenance), ItemOutcome::Halted{}, SyncState::Paused{PauseReason::Maintenance}},
      {api(Code::RateLimited), ItemOutcome::Halted{}, SyncState::Idle{}},
      {api(Code::DeviceRevoked), ItemOutcome::Halted{}, stopped(StopReason::DeviceRevoked{})},
      {api(Code::Internal), ItemOutcome::Failed{}, SyncState::Idle{}},
      {api(Code::StorageFull), ItemOutcome::Failed{}, SyncState::Idle{}},
      {api(Code::SpaceNotConfigured), ItemOutcome::Failed{}, SyncState::Idle{}},
      {ClientError::network("rete"), ItemOutcome::Failed{}, SyncState::Idle{}},
      {ClientError::protocol("json"), ItemOutcome::Failed{}, SyncState::Idle{}},
      {ClientError::keychain("portachiavi"), ItemOutcome::Halted{},
       SyncState::KeychainUnavailable{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.text());
    EngineFixture f;
    Engine& engine = f.open_or_fail();
    const std::int64_t op = queue_trash(f);
    PassContext pass;
    EXPECT_EQ(engine.handle_refusal(op, split_path("a.txt"), c.error, pass), c.outcome);
    // The operation must still be there for a later attempt; dropping it would lose the queued
    // change.
    EXPECT_EQ(ops_count(f), 1u);
    EXPECT_EQ(engine.state(), c.state);
    EXPECT_TRUE(value_or_fail(db::load_held(f.db())).empty());
  }
}

// These codes are neither transient nor holding: the operation goes, but no held row and no event
// are produced. The caller gets Failed and nothing else to show for it.
TEST(HandleRefusal, OtherCodesDropTheOperationWithoutHolding) {
  for (const Code code : {Code::NameConflict, Code::Conflict, Code::NotFound,
                          Code::CrossSpaceMoveForbidden, Code::PayloadTooLarge}) {
    SCOPED_TRACE(code.wire_name());
    EngineFixture f;
    Engine& engine = f.open_or_fail();
    PassContext pass;
    EXPECT_EQ(engine.handle_refusal(queue_trash(f), split_path("a.txt"), api(code), pass),
              ItemOutcome(ItemOutcome::Failed{}));
    EXPECT_EQ(ops_count(f), 0u);
    EXPECT_TRUE(value_or_fail(db::load_held(f.db())).empty());
    EXPECT_TRUE(f.take_events().empty());
  }
}

// A held row is keyed by path, so an empty path leaves nothing to hold or report. The operation is
// dropped all the same, as Forbidden is not transient.
TEST(HandleRefusal, AHoldingCodeWithoutPathGoesToTheReaction) {
  // A trash names its node, not a local item.
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  PassContext pass;
  EXPECT_EQ(engine.handle_refusal(queue_trash(f), RelPath{}, api(Code::Forbidden), pass),
            ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(ops_count(f), 0u);
  EXPECT_TRUE(value_or_fail(db::load_held(f.db())).empty());
  EXPECT_TRUE(f.take_events().empty());
}

// The first refusal sets the pause figures, stores a refusal with a deadline and emits QuotaFull.
// Later refusals move the deadline without a new event until retry_paused_uploads() is called.
TEST(HandleRefusal, QuotaExceededOpensThePauseAndAnnouncesItOnce) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  protocol::Quota quota;
  quota.used = 900;
  quota.total = 1'000;
  Peer::quota(engine) = quota;
  PassContext pass;
  EXPECT_EQ(
      engine.handle_refusal(queue_trash(f), split_path("big.iso"), api(Code::QuotaExceeded), pass),
      ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_TRUE(pass.quota_refused);
  EXPECT_EQ(ops_count(f), 0u);
  EXPECT_EQ(Peer::quota_pause(engine), (QuotaFigures{900, 1'000}));
  // The two values of 1'000 differ in meaning: the first is the quota's total, the second the
  // clock's time. The refusal lasts 600'000 ms, so the deadline is 601'000.
  EXPECT_EQ(Peer::quota_refusal(engine), (QuotaRefusal{{900, 1'000}, 1'000 + 600'000}));
  EXPECT_THAT(texts(f.take_events()),
              ::testing::ElementsAre(to_json_text(E::QuotaFull{900, 1'000})));

  // Ten milliseconds later the deadline must become 1'010 + 600'000 = 601'010, which shows that a
  // repeated refusal extends the pause although it stays silent.
  f.clock().advance(10);
  PassContext later;
  (void)engine.handle_refusal(queue_trash(f), split_path("big.iso"), api(Code::QuotaExceeded),
                              later);
  EXPECT_TRUE(f.take_events().empty());
  EXPECT_EQ(Peer::quota_refusal(engine)->until_ms, 1'010u + 600'000);

  // Once the user retries, the next refusal announces again; without known figures, zeros.
  engine.retry_paused_uploads();
  Peer::quota(engine).reset();
  (void)engine.handle_refusal(queue_trash(f), split_path("big.iso"), api(Code::QuotaExceeded),
                              later);
  EXPECT_THAT(texts(f.take_events()), ::testing::ElementsAre(to_json_text(E::QuotaFull{0, {}})));
}

// Fixes the order of the steps: delete the operation, insert the held row, report. A failing
// delete leaves the operation and no row. A failing insert comes after the delete has taken
// effect, so the count is already 0. Both return Stop and emit nothing.
TEST(HandleRefusal, AFailingStoreStopsBeforeAnythingElse) {
  for (const std::string table : {"ops", "held"}) {
    SCOPED_TRACE(table);
    EngineFixture f;
    Engine& engine = f.open_or_fail();
    const std::int64_t op = queue_trash(f);
    ASSERT_THAT(
        test_support::add_abort_trigger(f.db().connection(), "refuse", table,
                                        table == "ops" ? test_support::TriggerEvent::Delete
                                                       : test_support::TriggerEvent::Insert),
        IsOk());
    PassContext pass;
    const ItemOutcome outcome =
        engine.handle_refusal(op, split_path("a.txt"), api(Code::InvalidName), pass);
    EXPECT_TRUE(outcome.is<ItemOutcome::Stop>());
    EXPECT_TRUE(value_or_fail(db::load_held(f.db())).empty());
    EXPECT_TRUE(f.take_events().empty());
    EXPECT_EQ(ops_count(f), table == "ops" ? 1u : 0u);
  }
}

// A reason from the server decides alone; "Macros" with a capital is not recognised and gives
// Unknown even for a .docx. Without a reason the file name decides: first the ransomware list,
// then the office extension, else Unknown with the server's message.
TEST(HandleRefusal, TheBlockedReason) {
  struct Case {
    std::string name;
    std::string file;
    std::function<void(ApiError&)> shape;
    SyncError::Blocked expected;
  };
  // Sets family, rule and message together, so that a row shows which of them its verdict keeps:
  // Ransomware the family, FileType the rule, Unknown the message. The inner lambda copies the
  // text because it runs after this call has returned.
  const auto reason = [](std::string text) {
    return [text](ApiError& e) {
      e.set_origin_reason(text);
      e.set_origin_family("lockbit");
      e.set_origin_blocked_by("regola-7");
      e.message = "file bloccato";
    };
  };
  const auto no_reason = [](ApiError& e) {
    e.set_origin_family("lockbit");
    e.message = "file bloccato";
  };
  using B = BlockedReason;
  const std::vector<Case> cases = {
      {"macros on a pdf", "report.pdf", reason("macros"), {B::OfficeMacros, {}, {}, {}}},
      {"office_macros", "a.txt", reason("office_macros"), {B::OfficeMacros, {}, {}, {}}},
      {"ransomware keeps the family",
       "a.txt",
       reason("ransomware"),
       {B::Ransomware, {}, "lockbit", {}}},
      {"file type keeps the rule",
       "a.exe",
       reason("file_type_blocked"),
       {B::FileType, {}, {}, "regola-7"}},
      {"another reason is unknown",
       "a.docx",
       reason("Macros"),
       {B::Unknown, "file bloccato", {}, {}}},
      {"a listed name", "foto.jpg.locked", no_reason, {B::Ransomware, {}, "lockbit", {}}},
      {"a ransom note", "LEGGIMI_RISCATTO.TXT", no_reason, {B::Ransomware, {}, "lockbit", {}}},
      {"an office extension, any case", "Report.DOCX", no_reason, {B::OfficeMacros, {}, {}, {}}},
      {"the last extension counts",
       "archive.tar.gz",
       no_reason,
       {B::Unknown, "file bloccato", {}, {}}},
      {"no extension", "Makefile", no_reason, {B::Unknown, "file bloccato", {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    Engine& engine = f.open_or_fail();
    // The suffix .locked matches foto.jpg.locked, and the note name matches LEGGIMI_RISCATTO.TXT,
    // so note names are compared without regard to case.
    f.model().set_ransomware_list(
        protocol::RansomwareList{{}, {}, {}, {".locked"}, {"leggimi_riscatto.txt"}});
    PassContext pass;
    ClientError error = api_with(Code::FileBlockedPolicy, c.shape);
    EXPECT_EQ(engine.handle_refusal(queue_trash(f), split_path("docs/" + c.file), error, pass),
              ItemOutcome(ItemOutcome::Failed{}));
    EXPECT_THAT(texts(f.take_events()),
                ::testing::ElementsAre(item_error_text("docs/" + c.file, c.expected)));
  }
}

// The list is fetched when a blocked file has to be judged by name. A network failure allows
// another try at the next refusal, while another failure sets ransomware_unavailable and ends the
// fetching until set_ransomware_list is called.
TEST(HandleRefusal, TheRansomwareListIsFetchedUntilTheServerCannotGiveIt) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  auto refuse = [&] {
    PassContext pass;
    (void)engine.handle_refusal(queue_trash(f), split_path("x.locked"),
                                api(Code::FileBlockedPolicy), pass);
    return f.take_events();
  };
  f.model().set_ransomware_list(protocol::RansomwareList{{}, {}, {}, {".locked"}, {}});
  // The first fetch meets a network failure and the second an Internal error. Later fetches find
  // the list set above.
  f.api().hooks().add_fault({ApiOp::RansomwareList, ClientError::network("rete"), 1, 1});
  f.api().hooks().add_fault({ApiOp::RansomwareList, api(Code::Internal), 2, 1});

  // A network failure leaves the list to be fetched at the next refusal.
  EXPECT_THAT(texts(refuse()),
              ::testing::ElementsAre(item_error_text(
                  "x.locked", SyncError::Blocked{BlockedReason::Unknown, {}, {}, {}})));
  EXPECT_FALSE(Peer::ransomware_unavailable(engine));
  // Any other failure marks it unavailable: not asked again.
  (void)refuse();
  EXPECT_TRUE(Peer::ransomware_unavailable(engine));
  (void)refuse();
  // Three refusals but two fetches: the third one found the list marked unavailable and did not
  // ask.
  EXPECT_EQ(f.api().hooks().count_of(ApiOp::RansomwareList), 2u);

  // Until the fleet installs a list; once held, the list serves every later refusal.
  engine.set_ransomware_list(std::nullopt);
  EXPECT_THAT(texts(refuse()),
              ::testing::ElementsAre(item_error_text(
                  "x.locked", SyncError::Blocked{BlockedReason::Ransomware, {}, {}, {}})));
  ASSERT_TRUE(engine.ransomware().has_value());
  (void)refuse();
  // The third fetch succeeded and the engine kept the list, so the fourth successful judgement by
  // name adds no request.
  EXPECT_EQ(f.api().hooks().count_of(ApiOp::RansomwareList), 3u);
}

// --- The failed-item book ---------------------------------------------------------------------

ItemRecord record(std::string label = "Upload") {
  // The key stays the same whatever the label, which is how a changed label meets the existing
  // record instead of creating a second one.
  return ItemRecord{"Upload:docs/a.txt", std::move(label), split_path("docs/a.txt"), {}};
}

// Plays one failed attempt as a pass would leave it, with the retry flag set by the reaction.
// Recording must clear the flag, or the next item of the same pass would inherit it.
void fail_with_retry(Engine& engine, const ItemRecord& item) {
  PassContext pass;
  pass.retry = true;
  engine.record_item_outcome(item, ItemOutcome::Failed{}, pass);
  EXPECT_FALSE(pass.retry);
}

// The delay starts at the base, doubles with each failure and is cut at the maximum; the last
// permitted failure gives up and reports once. With base 10, maximum 25 and 5 attempts the delays
// are 10, 20, 25 and 25, and the fifth failure ends it. A limit of 0 acts as 1, so the first
// failure already gives up.
TEST(RecordItemOutcome, RetriesDoubleAndGiveUpOnce) {
  struct Case {
    std::string name;
    std::uint64_t base, max;
    std::uint32_t attempts;
    std::vector<std::uint64_t> delays;  // after each failure before the last, which gives up
  };
  // The default delays reach 30'000 times 2 to the 8th, or 7'680'000, before the tenth failure, so
  // the maximum is not touched there. In the last row the base is 2 to the 63rd; doubling it would
  // wrap to 0, so it must saturate at kMax.
  const std::vector<Case> cases = {
      {"the defaults",
       30'000,
       14'400'000,
       10,
       {30'000, 60'000, 120'000, 240'000, 480'000, 960'000, 1'920'000, 3'840'000, 7'680'000}},
      {"a small maximum", 10, 25, 5, {10, 20, 25, 25}},
      {"no attempt limit counts as one", 10, 100, 0, {}},
      {"a base near the 64-bit limit saturates", kMax / 2 + 1, kMax, 3, {kMax / 2 + 1, kMax}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture::Options options;
    options.config.retry_base_ms = c.base;
    options.config.retry_max_ms = c.max;
    options.config.retry_max_attempts = c.attempts;
    EngineFixture f(options);
    Engine& engine = f.open_or_fail();
    const std::uint64_t now = f.clock().now_ms();
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
      fail_with_retry(engine, record());
      const FailedItem& item = engine.failed_items().at("Upload:docs/a.txt");
      EXPECT_EQ(item.attempts, i + 1);
      // The clock does not move in this loop, so each time is counted from the same start. The sum
      // saturates too: 1'000 + kMax stays kMax instead of wrapping to a time in the past.
      EXPECT_EQ(item.retry_at_ms, saturating_add(now, c.delays[i])) << "failure " << i + 1;
      EXPECT_TRUE(f.take_events().empty());
    }
    fail_with_retry(engine, record());
    const std::uint32_t n = static_cast<std::uint32_t>(c.delays.size() + 1);
    // The record stays in the book after giving up, with kMax as its retry time. That keeps it
    // from becoming due, as has_due_retries() confirms below.
    EXPECT_EQ(engine.failed_items().at("Upload:docs/a.txt"),
              (FailedItem{"Upload", "docs/a.txt", {}, n, kMax}));
    EXPECT_THAT(texts(f.take_events()), ::testing::ElementsAre(item_error_text(
                                            "docs/a.txt", SyncError::RetriesExhausted{n})));
    EXPECT_FALSE(engine.has_due_retries());
  }
}

// The label identifies what was being attempted, here a revision and a digest. When it changes
// under the same key, the old failures no longer count: attempts return to 1 and the delay to the
// base, giving 1'000 + 30'000 = 31'000.
TEST(RecordItemOutcome, ALabelChangeRestartsTheCount) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  const ItemRecord download{"Download:a.txt", "Download r3 0123456789ab", split_path("a.txt"),
                            protocol::NodeId("n7")};
  fail_with_retry(engine, download);
  fail_with_retry(engine, download);
  EXPECT_EQ(engine.failed_items().at("Download:a.txt").attempts, 2u);
  ItemRecord newer = download;
  newer.label = "Download r4 fedcba987654";
  fail_with_retry(engine, newer);
  EXPECT_EQ(engine.failed_items().at("Download:a.txt"),
            (FailedItem{newer.label, "a.txt", protocol::NodeId("n7"), 1, 1'000 + 30'000}));
}

// A record needs three things together: an item, a Failed outcome and the retry flag. The first
// four calls each lack one of them and leave the book empty, yet the flag is cleared in each case.
TEST(RecordItemOutcome, OnlyRetryableFailuresAreBookedAndDoneClears) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  auto book = [&](const std::optional<ItemRecord>& item, ItemOutcome outcome, bool retry) {
    PassContext pass;
    pass.retry = retry;
    engine.record_item_outcome(item, outcome, pass);
    EXPECT_FALSE(pass.retry);
  };
  book(record(), ItemOutcome::Failed{}, false);
  book(record(), ItemOutcome::Halted{}, true);
  book(record(), ItemOutcome::Stop{db::DbError{}}, true);
  book(std::nullopt, ItemOutcome::Failed{}, true);
  EXPECT_TRUE(engine.failed_items().empty());

  book(record(), ItemOutcome::Failed{}, true);
  EXPECT_EQ(engine.failed_items().size(), 1u);
  // Booked at 1'000 with the base delay, the item is due at 31'000, which is exactly the time now,
  // so the limit is inclusive.
  f.clock().advance(30'000);
  EXPECT_TRUE(engine.has_due_retries());
  // Success erases the record without an event, so a later failure of the same item starts again
  // from the first attempt.
  book(record(), ItemOutcome::Done{}, false);
  EXPECT_TRUE(engine.failed_items().empty());
  EXPECT_TRUE(f.take_events().empty());
}

// --- Small tests of names and verdicts --------------------------------------------------------

TEST(Refusals, CodeTables) {
  int transient = 0;
  int holding = 0;
  // Walks the codes by number, which relies on their values running from 0 to kCount - 1 without
  // gaps.
  for (std::size_t i = 0; i < protocol::ErrorCode::kCount; ++i) {
    const protocol::ErrorCode code(static_cast<protocol::ErrorCode::Value>(i));
    transient += is_transient_code(code) ? 1 : 0;
    holding += holding_reason(code).has_value() ? 1 : 0;
    // A holding code always drops its operation.
    if (holding_reason(code)) {
      EXPECT_FALSE(is_transient_code(code)) << code.wire_name();
    }
  }
  // The totals guard the tables: a code newly placed in either group changes a count and fails
  // here until its classification is confirmed.
  EXPECT_EQ(transient, 24);
  EXPECT_EQ(holding, 7);
  // QuotaExceeded is not transient because handle_refusal drops its operation and opens the quota
  // pause instead. StorageFull keeps its operation queued.
  EXPECT_FALSE(is_transient_code(Code::QuotaExceeded));
  EXPECT_FALSE(is_transient_code(Code::OffsetMismatch));
  EXPECT_TRUE(is_transient_code(Code::StorageFull));
}

// Verdicts must match exactly, so "Infected" gives none, while office extensions ignore case. The
// extension is what follows the last dot: .odt counts although nothing precedes the dot, whereas
// docx has no dot and a.docx.zip ends in zip.
TEST(Refusals, ScanVerdictAndOfficeNames) {
  EXPECT_EQ(scan_verdict("infected"), std::optional<RejectReason>(RejectReason::Infected));
  EXPECT_EQ(scan_verdict("too_large_to_scan"),
            std::optional<RejectReason>(RejectReason::TooLargeToScan));
  EXPECT_EQ(scan_verdict("Infected"), std::nullopt);
  EXPECT_EQ(scan_verdict(std::nullopt), std::nullopt);

  EXPECT_TRUE(has_office_extension("a.xlsm"));
  EXPECT_TRUE(has_office_extension("Presentazione.PPTX"));
  EXPECT_TRUE(has_office_extension(".odt"));
  EXPECT_FALSE(has_office_extension("docx"));
  EXPECT_FALSE(has_office_extension("a.docx.zip"));
  EXPECT_FALSE(has_office_extension("a."));
}

// A path counts as taken when a file or a folder is there; folder a exists because the file was
// added below it. The fault at the end makes a free name unreadable, and the cautious answer is
// then true, so that the name is not used over something unseen.
TEST(Refusals, TakenLocally) {
  test_support::MemFs fs;
  fs.add_file(split_path("a/b.txt"), "x");
  EXPECT_TRUE(taken_locally(fs, split_path("a/b.txt")));
  EXPECT_TRUE(taken_locally(fs, split_path("a")));
  EXPECT_FALSE(taken_locally(fs, split_path("a/c.txt")));
  // A name whose metadata cannot be read is not free.
  fs.inject_fault(test_support::FsOp::Metadata, split_path("a/c.txt"), 0,
                  platform::FsError{"negato", platform::FsErrorKind::PermissionDenied});
  EXPECT_TRUE(taken_locally(fs, split_path("a/c.txt")));
}

}  // namespace pass_engine_refusals_test
}  // namespace
}  // namespace engine
