/*
 * Drives an Engine through EngineFixture, which supplies the store, a clock the tests move by hand
 * and a queue of emitted events. The usual path is to open the engine, put it into a situation by
 * calls, by rows written to the store or by fields reached through Peer, then compare its state
 * and events. Taking events empties the queue, so each check sees only what was emitted since the
 * previous take. What an opening does to stored data is tested by writing through f.db(), then
 * dropping and reopening the engine.
 */
#include "engine/engine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/attention.h"
#include "engine/db/base_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/recent_table.h"
#include "engine/guard_seen.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/state_db_rows.h"

namespace engine {
namespace {
namespace engine_test {

using platform::FsErrorKind;
using protocol::NodeId;
using test_support::EngineFixture;
using test_support::value_or_fail;
using ::testing::_;
using ::testing::Ne;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;
using Peer = EngineTestPeer;
namespace meta_key = db::meta_key;

const SyncState kIdle = SyncState::Idle{};
const SyncState kSyncing = SyncState::Syncing{};
SyncState paused(PauseReason reason) { return SyncState::Paused{reason}; }
SyncState stopped(StopReason reason) { return SyncState::Stopped{std::move(reason)}; }
// Events are compared as JSON text, the form take_event_texts gives, so a payload counts in a
// comparison as far as it is written to that text.
std::string changed(const SyncState& state) {
  return to_json_text(EngineEvent::StateChanged{state});
}

// The defaults a fixture without options gives: four transfers at most, with the current limit
// starting at that maximum. The empty event list matters to later tests, which count events from
// the opening without clearing the queue first.
TEST(EngineOpen, StartsIdleWithNothingEmitted) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  EXPECT_EQ(engine.state(), kIdle);
  EXPECT_FALSE(engine.standing_stop());
  EXPECT_FALSE(engine.selective());
  EXPECT_EQ(engine.parallel_max(), 4u);
  EXPECT_EQ(engine.parallel_limit(), 4u);
  EXPECT_FALSE(engine.backoff_remaining());
  EXPECT_TRUE(f.take_events().empty());
}

TEST(EngineOpen, NoParallelTransfersStillAllowsOne) {
  // Zero is raised to one, and one stays one. Both the maximum and the current limit must show it,
  // since a limit of zero would let no transfer start.
  for (const std::uint64_t configured : {0u, 1u}) {
    EngineFixture::Options options;
    options.config.max_parallel_transfers = configured;
    EngineFixture f(options);
    EXPECT_EQ(f.open_or_fail().parallel_max(), 1u);
    EXPECT_EQ(f.engine().parallel_limit(), 1u);
  }
}

TEST(EngineOpen, ChangesOfAnEarlierRunCountFromTheOpening) {
  EngineFixture f;
  f.open_or_fail();
  ASSERT_THAT(db::insert_recent(f.db(), 5, db::MassCategory::DeleteUpload), IsOk());
  ASSERT_THAT(db::insert_recent(f.db(), 90'000, db::MassCategory::ModifyDownload), IsOk());
  f.drop();
  // The clock moves while no engine is open, so the time expected below differs from both stored
  // times and from the time of the first opening.
  f.clock().advance(1'000'000);
  f.open_or_fail();
  const auto recent = value_or_fail(db::load_recent(f.db()));
  ASSERT_EQ(recent.size(), 2u);
  // Both rows survive, but their times 5 and 90'000 are replaced by the clock's time at the
  // reopening. The gap between them is lost: they now count as having happened together.
  for (const db::RecentEvent& row : recent) {
    EXPECT_EQ(row.at_ms, static_cast<std::int64_t>(f.clock().now_ms()));
  }
}

TEST(EngineOpen, SeenGuardSignsAreRetimedAndUnreadableLinesDropped) {
  EngineFixture f;
  f.open_or_fail();
  // A line is kind, tab, time, tab, key. The first line is kept. The second has no tabs and is
  // dropped. The third is kept without its trailing carriage return. The fourth has "x" where a
  // number belongs and is dropped.
  ASSERT_THAT(f.db().set_meta(meta_key::kGuardSeen,
                              "M\t5\tM:a.docx\nnot a line\nA\t7\tS:b.locked\r\nS\tx\tS:c"),
              IsOk());
  f.drop();
  f.clock().advance(42);
  f.open_or_fail();
  const std::string now = std::to_string(f.clock().now_ms());
  // The cleaned text is written back to the store, with both kept signs at the new time and no
  // line break after the last one.
  EXPECT_EQ(value_or_fail(f.db().get_meta(meta_key::kGuardSeen)),
            "M\t" + now + "\tM:a.docx\nA\t" + now + "\tS:b.locked");
}

TEST(EngineOpen, SeenGuardKeysWithLineBreaksSurviveTheRewrite) {
  // Linux names may hold carriage returns and line feeds; a rewrite must neither lose nor
  // invent a sign.
  const GuardSeen seen = {{"M:ends\r", {"M", 1}},
                          {"M:a\nR\t1\tR:invented.locked", {"M", 2}},
                          {"S:crlf\r\n.x", {"S", 3}},
                          {"C:back\\slash\tand tab", {"C", 4}},
                          {"M:plain.docx", {"A", 5}}};
  EngineFixture f;
  f.open_or_fail();
  // The second key is the trap. With its line feed written raw, the text after it would read as a
  // complete line of its own, kind "R" at time 1, and five signs would come back as six.
  ASSERT_THAT(f.db().set_meta(meta_key::kGuardSeen, lines_text(seen)), IsOk());
  // The second round reads what the first opening wrote, so an escape that is lost or doubled by
  // the rewrite shows up even if the first reading was right.
  for (int reopening = 0; reopening < 2; ++reopening) {
    f.drop();
    f.clock().advance(10);
    f.open_or_fail();
    const GuardSeen read =
        parse_guard_seen(value_or_fail(f.db().get_meta(meta_key::kGuardSeen)).value_or(""));
    // Equal size together with the lookup of each key below proves that no sign was lost and none
    // was added.
    ASSERT_EQ(read.size(), seen.size());
    for (const auto& [key, entry] : seen) {
      ASSERT_TRUE(read.contains(key)) << key;
      // The kind is stored apart from the key and need not match the key's first letter:
      // "M:plain.docx" carries kind "A" and must keep it.
      EXPECT_EQ(read.at(key).kind, entry.kind) << key;
      EXPECT_EQ(read.at(key).at_ms, f.clock().now_ms()) << key;
    }
  }
}

TEST(EngineOpen, NoSeenSignsWritesNothing) {
  EngineFixture f;
  f.open_or_fail();
  f.reopen();
  // With no signs to retime, the opening leaves the entry absent instead of storing an empty text.
  EXPECT_EQ(value_or_fail(f.db().get_meta(meta_key::kGuardSeen)), std::nullopt);
}

TEST(EngineOpen, ReadsTheSelectionAndIgnoresOneThatIsNoListOfTexts) {
  // An empty set and no value are different answers: "[]" is a selection that holds nothing, while
  // a text that cannot be used counts as no selection at all. Repeated ids fall together, so n2,
  // n1, n2 gives two entries.
  struct Case {
    std::string stored;
    std::optional<std::set<std::string>> expected;
  };
  const Case cases[] = {
      {R"(["n2","n1","n2"])", std::set<std::string>{"n1", "n2"}},
      {"[]", std::set<std::string>{}},
      {R"({"a":1})", std::nullopt},
      {"[1,2]", std::nullopt},
      {"non json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    f.open_or_fail();
    ASSERT_THAT(f.db().set_meta(meta_key::kSelective, c.stored), IsOk());
    // The text is stored under an engine that is already open, so it takes a reopening to test how
    // the selection is read at the start.
    EXPECT_EQ(f.reopen().selective(), c.expected) << c.stored;
  }
}

TEST(EngineOpen, GivesTheStoreErrorUnchanged) {
  EngineFixture f;
  std::filesystem::create_directories(f.db_path());  // a folder where the file should be
  // Opening the store directly on the same path yields the very error the engine has to pass on,
  // so the test need not spell out an error that may differ between platforms.
  const auto expected = db::StateDb::open(f.db_path());
  ASSERT_THAT(expected, IsErrorThat(_));
  const auto opened = f.open();
  ASSERT_THAT(opened, IsErrorThat(_));
  EXPECT_EQ(opened.error(), expected.error());
  // A failed opening leaves the fixture without an engine.
  EXPECT_FALSE(f.is_open());
}

TEST(EngineOpen, AStoreOfAnotherVersionIsRefusedWithItsRowsKept) {
  EngineFixture f;
  f.open_or_fail();
  ASSERT_THAT(db::insert_recent(f.db(), 5, db::MassCategory::DeleteUpload), IsOk());
  // This value has to differ from the version the engine accepts. If the schema ever reaches "2",
  // the opening below would succeed and the test needs another number.
  ASSERT_THAT(f.db().set_meta(meta_key::kSchemaVersion, "2"), IsOk());
  f.drop();
  // Dumped after the drop and before the refused opening. The recent row at time 5 makes the
  // comparison telling: an accepted opening would move it to the current time, so an unchanged
  // dump shows that the refusal comes before any such rewrite.
  const std::string before = test_support::dump_database(f.db_path());
  const auto opened = f.open();
  ASSERT_THAT(opened, IsErrorThat(_));
  EXPECT_EQ(test_support::dump_database(f.db_path()), before);
}

TEST(EngineState, AnnouncesOnlyRealChanges) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  // Thirteen states go in and eight events come out, because five entries equal the state just
  // before them. The payload is part of the comparison: ClientTooOld without a version and with
  // "2.0" are two states, and so are server errors 500 and 503.
  const std::vector<SyncState> sequence = {
      kIdle,  // the state it already has
      paused(PauseReason::QuotaFull),
      paused(PauseReason::QuotaFull),
      paused(PauseReason::User),
      stopped(StopReason::ClientTooOld{}),
      stopped(StopReason::ClientTooOld{"2.0"}),
      stopped(StopReason::ClientTooOld{"2.0"}),
      stopped(StopReason::ServerError{protocol::ErrorCode::Internal, {}, 500, {}}),
      stopped(StopReason::ServerError{protocol::ErrorCode::Internal, {}, 503, {}}),
      stopped(StopReason::ServerError{protocol::ErrorCode::Internal, {}, 503, {}}),
      stopped(StopReason::NotEnabled{}),
      stopped(StopReason::NotEnabled{}),
      kSyncing,
  };
  for (const SyncState& state : sequence) engine.set_state(state);
  EXPECT_EQ(
      f.take_event_texts(),
      (std::vector<std::string>{
          changed(paused(PauseReason::QuotaFull)),
          changed(paused(PauseReason::User)),
          changed(stopped(StopReason::ClientTooOld{})),
          changed(stopped(StopReason::ClientTooOld{"2.0"})),
          changed(stopped(StopReason::ServerError{protocol::ErrorCode::Internal, {}, 500, {}})),
          changed(stopped(StopReason::ServerError{protocol::ErrorCode::Internal, {}, 503, {}})),
          changed(stopped(StopReason::NotEnabled{})),
          changed(kSyncing),
      }));
  EXPECT_EQ(engine.state(), kSyncing);
}

TEST(EngineState, AStopStandsUntilTheEngineIsDropped) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  engine.stop(stopped(StopReason::DeviceRevoked{}));
  EXPECT_EQ(engine.standing_stop(), stopped(StopReason::DeviceRevoked{}));
  EXPECT_EQ(engine.state(), stopped(StopReason::DeviceRevoked{}));
  // A later stop replaces the standing one; the first reason is not kept.
  engine.stop(stopped(StopReason::LoginRequired{}));
  EXPECT_EQ(engine.standing_stop(), stopped(StopReason::LoginRequired{}));
  // Setting another state moves state() on but leaves the standing stop in place, so the two can
  // differ. Code that must know whether the engine was stopped has to ask standing_stop().
  engine.set_state(kSyncing);
  EXPECT_EQ(engine.standing_stop(), stopped(StopReason::LoginRequired{}));
  // One event for each of the two stops and one for the change to Syncing.
  EXPECT_EQ(f.take_events().size(), 3u);
  // The stop lives in memory only, so a new engine on the same store starts without it.
  EXPECT_FALSE(f.reopen().standing_stop());
}

// A pass as far as attention goes: the round begins before the scan, keys are raised, and the
// planning stage ends with the resolution.
void attention_pass(Engine& engine,
                    const std::vector<std::pair<std::string, std::string>>& raised) {
  engine.begin_attention_round();
  for (const auto& [key, path] : raised) {
    // The event is Scanning whatever the kind of the key. These tests look at whether an
    // announcement is made, and the key alone decides that.
    engine.raise_attention(key, path, EngineEvent::Scanning{path});
  }
  // Ends the keys that were not raised since the round began. Calling it without a new round
  // before it would judge them by the raises of the previous pass.
  engine.resolve_attention();
}

std::string scanning(const std::string& path) { return to_json_text(EngineEvent::Scanning{path}); }
std::string resolved(const std::string& path) {
  return to_json_text(EngineEvent::AttentionResolved{path});
}

TEST(EngineAttention, AProblemIsAnnouncedOnceAndItsEndOnce) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  const std::string key = attention::key(attention::kScanning, "v.mp4");
  attention_pass(engine, {{key, "v.mp4"}});
  // The key is raised again and is still standing, so this pass adds no event. The check below
  // covers both passes and finds a single announcement.
  attention_pass(engine, {{key, "v.mp4"}});
  EXPECT_EQ(f.take_event_texts(), std::vector<std::string>{scanning("v.mp4")});
  attention_pass(engine, {});
  EXPECT_EQ(f.take_event_texts(), std::vector<std::string>{resolved("v.mp4")});
  attention_pass(engine, {});
  EXPECT_TRUE(f.take_events().empty());
  // Resolving removed the key, so the same problem counts as new and is announced again.
  attention_pass(engine, {{key, "v.mp4"}});
  EXPECT_EQ(f.take_event_texts(), std::vector<std::string>{scanning("v.mp4")});
}

TEST(EngineAttention, ResolvesWithTheItemsPath) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  // Paths that are easy to cut wrongly. Two contain a colon, which is also the separator within a
  // key, one is empty, and the trash key has a reason between its kind and its path. Each must
  // come back whole: "a:b/c" and not "b/c", "docs/old" without "folder_not_empty".
  const std::vector<std::pair<std::string, std::string>> raised = {
      {attention::key(attention::kTrashRefused, "folder_not_empty", "docs/old"), "docs/old"},
      {attention::key(attention::kInvalidRequest, "invalid_request", "a:b/c"), "a:b/c"},
      {attention::key(attention::kIncompatibleName, "x:y"), "x:y"},
      {attention::key(attention::kLink, ""), ""},
  };
  attention_pass(engine, raised);
  EXPECT_EQ(f.take_events().size(), raised.size());
  // Pins the text of a key: kind, reason and path joined by colons.
  EXPECT_EQ(Peer::attention(engine).count("tr:folder_not_empty:docs/old"), 1u);
  attention_pass(engine, {});
  // In key order.
  EXPECT_EQ(f.take_event_texts(), (std::vector<std::string>{resolved("x:y"), resolved("a:b/c"),
                                                            resolved(""), resolved("docs/old")}));
}

TEST(EngineAttention, AKeyRaisedOutsideTheRoundIsResolvedAtTheNextPlanning) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  const std::string key = attention::key(attention::kStorageFull, "big.iso");
  // Finishes a whole pass first, so the raise that follows falls between two rounds.
  attention_pass(engine, {});
  // Raised during execution, after the resolution of this pass.
  engine.raise_attention(key, "big.iso", EngineEvent::Scanning{"big.iso"});
  // Beginning this round forgets that the key was raised earlier. Nothing raises it again before
  // the resolution, so it ends here, one pass after it was announced.
  attention_pass(engine, {});
  EXPECT_EQ(f.take_event_texts(),
            (std::vector<std::string>{scanning("big.iso"), resolved("big.iso")}));
  // Raised again after that: announced again.
  engine.raise_attention(key, "big.iso", EngineEvent::Scanning{"big.iso"});
  EXPECT_EQ(f.take_event_texts(), std::vector<std::string>{scanning("big.iso")});
}

TEST(EngineAttention, AKeyWithoutSeparatorGoesSilently) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  // The key has no colon, so no path can be read from it, although one is passed along with it.
  attention_pass(engine, {{"plain", "p"}});
  f.take_events();
  // The entry still leaves the table, but without an AttentionResolved event.
  attention_pass(engine, {});
  EXPECT_TRUE(f.take_events().empty());
  EXPECT_TRUE(Peer::attention(engine).empty());
}

TEST(EngineLocalFailure, OneRuleForEveryKind) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  // Three groups: a missing or already existing item is reported by no event, a locked one by its
  // own Locked event, and the other kinds by an ItemError that carries the kind.
  struct Case {
    FsErrorKind kind;
    std::vector<std::string> events;
  };
  const auto item_error = [](FsErrorKind kind) {
    return to_json_text(EngineEvent::ItemError{"a/b", SyncError::LocalFs{kind}});
  };
  const Case cases[] = {
      {FsErrorKind::NotFound, {}},
      {FsErrorKind::AlreadyExists, {}},
      {FsErrorKind::Locked, {to_json_text(EngineEvent::Locked{"a/b"})}},
      {FsErrorKind::NotADirectory, {item_error(FsErrorKind::NotADirectory)}},
      {FsErrorKind::IsADirectory, {item_error(FsErrorKind::IsADirectory)}},
      {FsErrorKind::DirNotEmpty, {item_error(FsErrorKind::DirNotEmpty)}},
      {FsErrorKind::PermissionDenied, {item_error(FsErrorKind::PermissionDenied)}},
      {FsErrorKind::InvalidName, {item_error(FsErrorKind::InvalidName)}},
      {FsErrorKind::PathTooLong, {item_error(FsErrorKind::PathTooLong)}},
      {FsErrorKind::NoSpace, {item_error(FsErrorKind::NoSpace)}},
      {FsErrorKind::Symlink, {item_error(FsErrorKind::Symlink)}},
      {FsErrorKind::Other, {item_error(FsErrorKind::Other)}},
  };
  for (const Case& c : cases) {
    // Twice: a local failure is not an attention event, it is reported every time.
    for (int i = 0; i < 2; ++i) {
      // The outcome is Failed for the silent kinds too, so a caller must not take the absence of
      // an event for success.
      EXPECT_EQ(engine.report_local_failure("a/b", c.kind), ItemOutcome(ItemOutcome::Failed{}));
      EXPECT_EQ(f.take_event_texts(), c.events) << platform::wire_name(c.kind);
    }
  }
}

TEST(EngineControl, UserPause) {
  struct Case {
    // A user pause replaces another pause, but lifting it ends only a pause of the user's own:
    // Maintenance stays when paused is false. A stopped engine ignores both calls.
    SyncState before;
    bool paused;
    SyncState after;
  };
  const Case cases[] = {
      {kIdle, true, paused(PauseReason::User)},
      {paused(PauseReason::Maintenance), true, paused(PauseReason::User)},
      {paused(PauseReason::User), true, paused(PauseReason::User)},
      {paused(PauseReason::User), false, kSyncing},
      {paused(PauseReason::Maintenance), false, paused(PauseReason::Maintenance)},
      {kIdle, false, kIdle},
      {stopped(StopReason::NotEnabled{}), true, stopped(StopReason::NotEnabled{})},
      {stopped(StopReason::NotEnabled{}), false, stopped(StopReason::NotEnabled{})},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    Engine& engine = f.open_or_fail();
    engine.set_state(c.before);
    // Discards the event of the setup, so that only what set_user_paused emits is compared.
    f.take_events();
    engine.set_user_paused(c.paused);
    EXPECT_EQ(engine.state(), c.after) << changed(c.before) << " " << c.paused;
    const std::vector<std::string> expected =
        c.after == c.before ? std::vector<std::string>{} : std::vector{changed(c.after)};
    EXPECT_EQ(f.take_event_texts(), expected);
  }
}

TEST(EngineControl, RetryingPausedUploadsForgetsTheRefusals) {
  // Only the three pauses caused by refused uploads turn into Syncing. A pause by the user, for
  // maintenance or for a pending mass change has another cause and stays, as do Idle and Stopped.
  struct Case {
    SyncState before;
    SyncState after;
  };
  const Case cases[] = {
      {paused(PauseReason::QuotaFull), kSyncing},
      {paused(PauseReason::StorageFull), kSyncing},
      {paused(PauseReason::SpaceNotConfigured), kSyncing},
      {paused(PauseReason::User), paused(PauseReason::User)},
      {paused(PauseReason::Maintenance), paused(PauseReason::Maintenance)},
      {paused(PauseReason::MassChangePending), paused(PauseReason::MassChangePending)},
      {kIdle, kIdle},
      {stopped(StopReason::NotEnabled{}), stopped(StopReason::NotEnabled{})},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    Engine& engine = f.open_or_fail();
    engine.set_state(c.before);
    // The refusal memory is filled by hand in every case, including those whose state has nothing
    // to do with uploads, because the call must clear it even when the state does not change.
    Peer::quota_pause(engine) = QuotaFigures{10, 10};
    Peer::quota_refusal(engine) = QuotaRefusal{{10, 10}, 99'999};
    Peer::quota_full_announced(engine) = true;
    Peer::storage_full_until(engine) = 99'999;
    Peer::space_unconfigured_until(engine) = 99'999;
    engine.retry_paused_uploads();
    EXPECT_EQ(engine.state(), c.after) << changed(c.before);
    EXPECT_FALSE(Peer::quota_pause(engine));
    EXPECT_FALSE(Peer::quota_refusal(engine));
    EXPECT_FALSE(Peer::quota_full_announced(engine));
    // Zero is the cleared value of these two instants.
    EXPECT_EQ(Peer::storage_full_until(engine), 0u);
    EXPECT_EQ(Peer::space_unconfigured_until(engine), 0u);
  }
}

TEST(EngineControl, FailedItemsAndTheirRetryTimes) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  EXPECT_FALSE(engine.has_due_retries());
  const std::uint64_t now = f.clock().now_ms();
  Peer::failed_items(engine)["a"] = FailedItem{"upload a", "a", {}, 1, now + 10};
  // With the largest possible retry time this item never falls due, so the answers below depend on
  // "a" alone.
  Peer::failed_items(engine)["b"] = FailedItem{"upload b", "b", {}, 9, UINT64_MAX};
  EXPECT_FALSE(engine.has_due_retries());
  // Nine of the ten milliseconds have passed, one short of the retry time.
  f.clock().advance(9);
  EXPECT_FALSE(engine.has_due_retries());
  f.clock().advance(1);
  EXPECT_TRUE(engine.has_due_retries());  // at the retry time itself
  engine.clear_failed_items();
  EXPECT_TRUE(Peer::failed_items(engine).empty());
  EXPECT_FALSE(engine.has_due_retries());
}

TEST(EngineControl, BackoffRemaining) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  EXPECT_FALSE(engine.backoff_remaining());  // instant 0
  // The field holds an instant, while the engine answers with the time left until it: 30'000 at
  // first, then 1 after 29'999 have passed.
  Peer::backoff_until(engine) = f.clock().now_ms() + 30'000;
  EXPECT_EQ(engine.backoff_remaining(), 30'000u);
  f.clock().advance(29'999);
  EXPECT_EQ(engine.backoff_remaining(), 1u);
  // At the instant itself the answer is no value, not zero, so callers can test for presence
  // alone.
  f.clock().advance(1);
  EXPECT_FALSE(engine.backoff_remaining());
  // Past the instant the difference would be negative, which an unsigned number cannot hold; the
  // answer must stay empty instead of wrapping to a huge wait.
  f.clock().advance(5);
  EXPECT_FALSE(engine.backoff_remaining());
}

TEST(EngineControl, CursorAndBaseOnTheStore) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  EXPECT_EQ(value_or_fail(engine.cursor()), std::nullopt);
  EXPECT_THAT(engine.base_is_empty(), IsOkAndHolds(true));
  // Cursor and base are written behind the engine's back and seen without a reopening, so the
  // engine must not answer from a copy made at the start.
  ASSERT_THAT(f.db().set_meta(meta_key::kCursor, "c-17"), IsOk());
  ASSERT_THAT(db::upsert_base(f.db(), test_support::sample_base("n1")), IsOk());
  EXPECT_EQ(value_or_fail(engine.cursor()), "c-17");
  EXPECT_FALSE(value_or_fail(engine.base_is_empty()));
  ASSERT_THAT(engine.forget_cursor(), IsOk());
  EXPECT_EQ(value_or_fail(engine.cursor()), std::nullopt);
  ASSERT_THAT(engine.forget_cursor(), IsOk());  // nothing to forget is no error
  // The store's errors come back unchanged.
  test_support::execute_or_fail(f.db().connection(), "DROP TABLE base");
  EXPECT_THAT(engine.base_is_empty(), IsErrorThat(_));
}

TEST(EngineControl, SettingsReplaceTheirParts) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  const MassChangeRule rule{20, 30'000, true};
  Exclusions exclusions = compile_exclusions({"*.tmp", "Cache/"});
  engine.set_selection_config(rule, true, exclusions);
  EXPECT_EQ(engine.config().protection, rule);
  EXPECT_TRUE(engine.config().upload_guard);
  EXPECT_EQ(engine.config().exclusions, exclusions);
  // Each call replaces the earlier settings instead of merging with them: leaving out the rule
  // removes it and the guard goes off.
  engine.set_selection_config(std::nullopt, false, {});
  EXPECT_FALSE(engine.config().protection);
  EXPECT_FALSE(engine.config().upload_guard);

  engine.set_root_web_url("https://archivio.example/n/0");
  EXPECT_EQ(engine.root_web_url(), "https://archivio.example/n/0");
  engine.set_root_web_url(std::nullopt);
  EXPECT_FALSE(engine.root_web_url());

  // The board is shared, not copied. The check below compares pointers, so the engine must hold
  // the same object that other holders see.
  auto board = std::make_shared<CrossMoveBoard>();
  engine.set_cross_move_board("ws:4", board);
  ASSERT_TRUE(engine.cross_move());
  EXPECT_EQ(engine.cross_move()->member_key, "ws:4");
  EXPECT_EQ(engine.cross_move()->board, board);

  protocol::RansomwareList list;
  list.extensions = {".locky"};
  engine.set_ransomware_list(list);
  ASSERT_TRUE(engine.ransomware());
  EXPECT_EQ(engine.ransomware()->extensions, list.extensions);
  engine.set_ransomware_list(std::nullopt);
  EXPECT_FALSE(engine.ransomware());
  // None of these setters emits an event.
  EXPECT_TRUE(f.take_events().empty());
}

TEST(EngineControl, NewRightsEmptyTheRestrictionCache) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  const auto fill = [&] { Peer::restriction_cache(engine)[protocol::NodeId("n1")] = 1; };
  fill();
  const PerimeterRights read_only{false, false, false};
  engine.set_perimeter_rights(PerimeterRights{});  // the first call always empties it
  EXPECT_TRUE(Peer::restriction_cache(engine).empty());
  EXPECT_EQ(engine.perimeter_rights(), PerimeterRights{});
  fill();
  // The same rights as before keep the cache, so its one entry is still there. Only the first call
  // empties it without a change.
  engine.set_perimeter_rights(PerimeterRights{});
  EXPECT_EQ(Peer::restriction_cache(engine).size(), 1u);
  engine.set_perimeter_rights(read_only);
  EXPECT_TRUE(Peer::restriction_cache(engine).empty());
  EXPECT_EQ(engine.perimeter_rights(), read_only);
  // The rights are readable in two places, which have to move together.
  EXPECT_EQ(engine.config().rights, read_only);
}

TEST(EngineControl, TheLastNameConflictIsTakenOnce) {
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  EXPECT_FALSE(engine.take_last_name_conflict({NodeId("7001")}));
  ASSERT_THAT(f.db().set_meta(meta_key::kLastNameConflict, "7001"), IsOk());
  // One match among the given ids is enough, and the answer uses up the stored id: the same
  // question right after gets false.
  EXPECT_TRUE(engine.take_last_name_conflict({NodeId("7001"), NodeId("b")}));
  EXPECT_FALSE(engine.take_last_name_conflict({NodeId("7001")}));
  ASSERT_THAT(f.db().set_meta(meta_key::kLastNameConflict, "7001"), IsOk());
  // A question that does not match uses up the stored id as well, so the caller has to pass every
  // id it cares about in one call.
  EXPECT_FALSE(engine.take_last_name_conflict({NodeId("b")}));
  EXPECT_EQ(value_or_fail(f.db().get_meta(meta_key::kLastNameConflict)), std::nullopt);
  // A store that cannot be read answers false.
  test_support::execute_or_fail(f.db().connection(), "DROP TABLE meta");
  EXPECT_FALSE(engine.take_last_name_conflict({NodeId("7001")}));
}

TEST(EngineFixtureTest, RunsOnARealRootToo) {
  EngineFixture::Options options;
  options.real_fs = true;
  EngineFixture f(options);
  f.open_or_fail();
  ASSERT_THAT(f.fs().create_dir(platform::RelPath{"a"}), IsOk());
  // Reopening replaces the engine but keeps the root, so the folder made before must still be
  // found.
  f.reopen();
  const auto meta = f.fs().metadata(platform::RelPath{"a"});
  // A successful lookup can still hold no entry, so both layers are checked before the kind is
  // read.
  ASSERT_THAT(meta, IsOkAndHolds(Ne(std::nullopt)));
  EXPECT_EQ((*meta)->kind, platform::FsEntryKind::Dir);
}

}  // namespace engine_test
}  // namespace
}  // namespace engine
