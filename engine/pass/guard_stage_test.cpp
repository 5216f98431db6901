/*
 * Drives the guard stage through an `Engine` on an in-memory file system, a test clock and a
 * modelled server. Plans go in through `guard_scan`, and the tests read back what is left of the
 * plan, the guard's records in the store, the emitted events and the reports received. Signs add
 * up in the store from scan to scan, so a test can bring the guard to a limit in one scan and
 * cross it in the next. Moving the clock expires signs, while injected API faults and database
 * triggers exercise the failure paths.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/db/content_table.h"
#include "engine/db/meta_keys.h"
#include "engine/engine.h"
#include "engine/guard/guard_record.h"
#include "engine/guard_seen.h"
#include "engine/rel_path_ops.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace engine {
namespace {
namespace pass_guard_stage_test {

namespace meta_key = db::meta_key;
using plan::PlanAction;
using protocol::ClientError;
using protocol::NodeId;
using protocol::Revision;
using test_support::ApiOp;
using test_support::EngineFixture;
using test_support::value_or_fail;
using testing::ElementsAre;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;
using E = EngineEvent;

// Must pass `checked_web_url`, because the status shows a stored link only after that check.
constexpr std::string_view kLink = "https://archivio.example/ripristino/7";

// `k` byte values from 0x20 on, `per` times each: log2(k) bits per byte, and text to the
// signature checks.
std::string spread(unsigned k, unsigned per) {
  std::string out;
  // Whole runs of the `k` values follow one another instead of each value being repeated in a
  // block, so a sample cut from the head or the middle has nearly the same entropy as the whole
  // file.
  for (unsigned i = 0; i < per; ++i) {
    // The highest value is 0x20 + k - 1, so `k` = 223 ends at 0xFE and `k` may not exceed 224
    // without wrapping round. `spread(16, 200)` gives 3200 bytes at 4 bits each, which the store
    // holds as 4000, in thousandths of a bit.
    for (unsigned v = 0; v < k; ++v) out.push_back(static_cast<char>(0x20 + v));
  }
  return out;
}

// The node decides the sign: with one the upload is an overwrite and adds an 'M' sign, without one
// it is a new file and only its name can count. `size` is what the scan hands to `read_samples`,
// so a test about content passes the length of the file it created.
PlanAction upload(std::string path, std::optional<std::string> node = std::nullopt,
                  std::uint64_t size = 0) {
  PlanAction::Upload up;
  up.path = split_path(path);
  if (node) up.overwrite = PlanAction::Overwrite{NodeId(*node), Revision("r1")};
  up.hash = std::string(64, 'a');
  up.meta.size = size;
  return up;
}

// `from` is the path the sign is filed under, not the new name. `node` is looked up in the pass's
// base rows to find the old name.
PlanAction remote_move(std::string node, std::string from, std::string new_name) {
  return PlanAction::RemoteMove{NodeId(std::move(node)), Revision("r1"), split_path(from),
                                std::move(new_name), std::nullopt};
}

// Each index has its own path and node, so a new index adds one sign and a repeated one adds none:
// `overwrites(2, 50)` gives d/f1050 and d/f1051 on n50 and n51. Counting from 1000 keeps the names
// at four digits for the ranges used here, so their text order is their numeric order, which the
// expected sample paths rely on.
std::vector<PlanAction> overwrites(int count, int first = 0, std::string_view ext = "docx") {
  std::vector<PlanAction> plan;
  for (int i = first; i < first + count; ++i) {
    plan.push_back(upload(fmt::format("d/f{}.{}", 1000 + i, ext), fmt::format("n{}", i)));
  }
  return plan;
}

// Keeps the plan's order, so a comparison also shows that the actions left after a hold were not
// rearranged.
std::vector<std::string> variant_names(const std::vector<PlanAction>& plan) {
  std::vector<std::string> names;
  for (const PlanAction& action : plan) names.emplace_back(action.variant_name());
  return names;
}

// One opened engine per test with the guard and its report switched on. Tests that need another
// configuration or several clean stores build their own `EngineFixture`.
class UploadGuard : public testing::Test {
 protected:
  // Static, so it can be called while `f_` is being constructed and by tests that make further
  // fixtures.
  static EngineFixture::Options options(bool report) {
    EngineFixture::Options o;
    o.config.upload_guard = true;
    o.config.report_security_pause = report;
    return o;
  }

  UploadGuard() : f_(options(true)) { f_.open_or_fail(); }

  Engine& engine() { return f_.engine(); }
  std::optional<std::string> meta(std::string_view key) {
    return value_or_fail(f_.db().get_meta(key));
  }
  // The plan left for execution, and the pass's held count beside it.
  std::vector<PlanAction> scan(std::vector<PlanAction> plan) {
    // A fresh context makes `held` the count of this scan alone. It also empties `base_rows`, so a
    // test that needs old names has to call `guard_scan` itself.
    pass_ = PassContext{};
    // `EXPECT` rather than `ASSERT`, since a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_THAT(engine().guard_scan(plan, pass_), IsOk());
    return plan;
  }
  // The presence of the record is the pause, whatever its text, just as `guard_scan` judges it.
  bool paused() { return meta(meta_key::kGuardPaused).has_value(); }
  std::vector<E::UploadGuardTriggered> triggered() {
    std::vector<E::UploadGuardTriggered> out;
    // Taking the events empties the queue, so a second call reports only pauses announced since
    // the first. Tests also call this for that effect alone, to discard an event they expect.
    for (const EngineEvent& event : f_.take_events()) {
      if (const auto* t = event.get_if<E::UploadGuardTriggered>()) out.push_back(*t);
    }
    return out;
  }

  EngineFixture f_;
  PassContext pass_;
};

// --- The four signs and their limits ---------------------------------------------------------

TEST_F(UploadGuard, FiftyOverwritesDoNotPauseTheFiftyFirstDoes) {
  // None of these files exists in the file system, so sampling gives nothing and the 'M' signs are
  // the only ones counted.
  std::vector<PlanAction> plan = scan(overwrites(50));
  EXPECT_EQ(plan.size(), 50u);
  EXPECT_EQ(pass_.report.held, 0u);
  EXPECT_FALSE(paused());
  EXPECT_TRUE(triggered().empty());
  EXPECT_EQ(count_kind(parse_guard_seen(meta(meta_key::kGuardSeen).value_or("")), 'M'), 50u);

  // Sets the wall clock, which supplies `paused_at`. The age of the signs comes from `now_ms`, so
  // the fifty already stored still count.
  f_.clock().set_unix_secs(1'741'338'300);  // 2025-03-07T09:05:00Z
  plan = scan(overwrites(1, 50));
  // The plan held one upload, but the fifty signs of the earlier scan bring the count to 51. Only
  // the action in this plan is held, as the earlier ones were already let through.
  EXPECT_TRUE(plan.empty());
  EXPECT_EQ(pass_.report.held, 1u);

  // The four counts are modified, suspicious, ransomware and encrypted, followed by one path per
  // line. The record lists 20 of the 51 paths, f1000 to f1019, because the signs are kept in key
  // order.
  std::string expected_paused = "51\t0\t0\t0";
  std::vector<std::string> samples;
  for (int i = 0; i < 20; ++i) {
    samples.push_back(fmt::format("d/f{}.docx", 1000 + i));
    expected_paused += "\n" + samples.back();
  }
  EXPECT_EQ(meta(meta_key::kGuardPaused), expected_paused);
  EXPECT_THAT(triggered(), ElementsAre(E::UploadGuardTriggered{51, 0, 0, 0, samples}));
  const std::vector<protocol::SecurityPauseReport> reports = f_.model().security_pause_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            (protocol::SecurityPauseReport{"mass_changes", 51, 300, "2025-03-07T09:05:00Z"}));
}

TEST_F(UploadGuard, TenSuspiciousNamesDoNotPauseTheEleventhDoes) {
  std::vector<PlanAction> plan;
  // New files, so there is no old name to compare with and the odd extension alone makes each one
  // suspicious. No 'M' sign is added, which is why `modified` stays 0 in the event.
  for (int i = 0; i < 10; ++i) plan.push_back(upload(fmt::format("x{}.a1b2c3", i)));
  EXPECT_EQ(scan(std::move(plan)).size(), 10u);
  EXPECT_FALSE(paused());
  plan.clear();
  plan.push_back(upload("x10.a1b2c3"));
  EXPECT_TRUE(scan(std::move(plan)).empty());
  const auto events = triggered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].suspicious, 11u);
  EXPECT_EQ(events[0].modified, 0u);
  EXPECT_THAT(f_.model().security_pause_reports(),
              ElementsAre(testing::Field(&protocol::SecurityPauseReport::reason,
                                         std::optional<std::string>("mass_changes"))));
}

TEST_F(UploadGuard, OneRansomwareNamePausesAtOnce) {
  // Without a list (or with empty lists) the name test does not run.
  engine().set_ransomware_list(protocol::RansomwareList{});
  std::vector<PlanAction> plan;
  plan.push_back(upload("LEGGIMI_DECRIPTA.txt"));
  EXPECT_EQ(scan(std::move(plan)).size(), 1u);
  EXPECT_FALSE(paused());

  protocol::RansomwareList list;
  // Given in lower case while the uploaded name is in upper case, so the match has to ignore case.
  // It also has to look at the last component, since the file lies in a folder.
  list.ransom_notes = {"leggimi_decripta.txt"};
  engine().set_ransomware_list(list);
  plan.clear();
  plan.push_back(upload("altro/LEGGIMI_DECRIPTA.txt"));
  EXPECT_TRUE(scan(std::move(plan)).empty());
  EXPECT_EQ(meta(meta_key::kGuardPaused), "0\t0\t1\t0\naltro/LEGGIMI_DECRIPTA.txt");
  EXPECT_THAT(f_.model().security_pause_reports(),
              ElementsAre(testing::Field(&protocol::SecurityPauseReport::reason,
                                         std::optional<std::string>("ransomware_name"))));
}

TEST_F(UploadGuard, TwoEncryptedContentsDoNotPauseTheThirdDoes) {
  // High-entropy text, and one file whose low-entropy content stays under every limit.
  for (int i = 0; i < 3; ++i) {
    // 223 values spread evenly give about 7.8 bits per byte, which is suspicious for a .txt even
    // with no earlier value to compare with.
    f_.mem_fs().add_file(split_path(fmt::format("t{}.txt", i)), spread(223, 40));
  }
  f_.mem_fs().add_file(split_path("ok.txt"), spread(16, 200));
  std::vector<PlanAction> plan;
  plan.push_back(upload("t0.txt", "n0", 223 * 40));
  plan.push_back(upload("t1.txt", "n1", 223 * 40));
  plan.push_back(upload("ok.txt", "n9", 16 * 200));
  // Four overwrites over both scans stay far below the limit for modified files, so the third
  // encrypted content is what pauses.
  EXPECT_EQ(scan(std::move(plan)).size(), 3u);
  EXPECT_FALSE(paused());
  // A suspicious value is never kept as the next comparison's base; an accepted one is.
  EXPECT_THAT(db::get_entropy(f_.db(), NodeId("n0")), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(db::get_entropy(f_.db(), NodeId("n9")),
              IsOkAndHolds(std::optional<std::int64_t>(4000)));

  plan.clear();
  plan.push_back(upload("t2.txt", "n2", 223 * 40));
  EXPECT_TRUE(scan(std::move(plan)).empty());
  // An encrypted overwrite carries two signs, 'C' and 'M', so the counts are 4 modified and 3
  // encrypted and the report gives 7 changes for 4 files. The paths follow key order, 'C' before
  // 'M', and each is listed once, which puts ok.txt last.
  EXPECT_EQ(meta(meta_key::kGuardPaused), "4\t0\t0\t3\nt0.txt\nt1.txt\nt2.txt\nok.txt");
  EXPECT_THAT(f_.model().security_pause_reports(),
              ElementsAre(testing::Field(&protocol::SecurityPauseReport::changes,
                                         std::optional<std::uint64_t>(7))));
}

TEST_F(UploadGuard, AWatchedFileJumpingFromItsStoredEntropyIsEncrypted) {
  // Without these leading bytes the content would not look like a .doc. The eight of them also
  // shift the entropy slightly from log2(194), about 7.6 bits, hence the small range accepted at
  // the end.
  const std::string ole2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  f_.mem_fs().add_file(split_path("report.doc"), ole2 + spread(194, 100));
  f_.mem_fs().add_file(split_path("fresh.doc"), ole2 + spread(194, 100));
  // The earlier value for n1 is 5.2 bits per byte against about 7.6 now. n2 has the same content
  // but no earlier value, so the only difference between the two files is the comparison.
  ASSERT_THAT(db::upsert_entropy(f_.db(), NodeId("n1"), 5200), IsOk());
  std::vector<PlanAction> plan;
  plan.push_back(upload("report.doc", "n1", 8 + 194 * 100));
  plan.push_back(upload("fresh.doc", "n2", 8 + 194 * 100));
  scan(std::move(plan));
  const GuardSeen seen = parse_guard_seen(meta(meta_key::kGuardSeen).value_or(""));
  EXPECT_TRUE(seen.contains("C:report.doc"));
  EXPECT_FALSE(seen.contains("C:fresh.doc"));  // nothing to compare with: only measured
  // The old value must stay: if the suspicious one replaced it, the next scan would compare the
  // file with its encrypted self and see no jump.
  EXPECT_THAT(db::get_entropy(f_.db(), NodeId("n1")),
              IsOkAndHolds(std::optional<std::int64_t>(5200)));
  auto fresh = db::get_entropy(f_.db(), NodeId("n2"));
  ASSERT_THAT(fresh, IsOk());
  EXPECT_THAT(*fresh, testing::Optional(testing::AllOf(testing::Ge(7595), testing::Le(7605))));
}

TEST_F(UploadGuard, SignsOfRenamesAndNewFiles) {
  db::BaseRow base;
  base.node_id = NodeId("7");
  base.name = "report.docx";
  db::BaseRow locked;
  locked.node_id = NodeId("8");
  locked.name = "a.locked";
  protocol::RansomwareList list;
  list.extensions = {".LOCKY"};
  engine().set_ransomware_list(list);

  std::vector<PlanAction> plan;
  // The sign is filed under the path before the move, giving "S:x/report.docx".
  plan.push_back(remote_move("7", "x/report.docx", "report.docx.locked"));
  // The old name already ended in .locked, so the rename brings in nothing suspicious and adds no
  // sign.
  plan.push_back(remote_move("8", "x/a.locked", "b.locked"));
  plan.push_back(remote_move("9", "x/unknown", "c.locked"));  // no base row: no old name
  // One move can add two signs: 'R' from the list, whose entry is in another case, and 'S' for the
  // new extension.
  plan.push_back(remote_move("10", "x/photo.jpg", "photo.jpg.locky"));
  plan.push_back(upload("same.locked", "n1"));  // an overwrite under its own name
  plan.push_back(upload("new.locked"));
  plan.push_back(PlanAction::RemoteMkdir{split_path("d.x7k9q")});  // not looked at
  // `guard_scan` is called directly because `scan()` would replace `pass_` and lose the base rows
  // added here.
  pass_ = PassContext{};
  pass_.base_rows.emplace(base.node_id, base);
  pass_.base_rows.emplace(locked.node_id, locked);
  ASSERT_THAT(engine().guard_scan(plan, pass_), IsOk());

  std::vector<std::string> keys;
  for (const auto& [key, entry] : parse_guard_seen(meta(meta_key::kGuardSeen).value_or(""))) {
    keys.push_back(key);
  }
  EXPECT_THAT(keys, ElementsAre("M:same.locked", "R:x/photo.jpg", "S:new.locked", "S:x/photo.jpg",
                                "S:x/report.docx", "S:x/unknown"));
}

// --- The window ------------------------------------------------------------------------------

TEST_F(UploadGuard, ASignCountsForFiveMinutesFromWhenItWasFirstSeen) {
  // The moment of the first scan, kept to show later that seeing the same paths again does not
  // renew their time.
  const std::uint64_t t = f_.clock().now_ms();
  scan(overwrites(30));
  f_.clock().advance(100000);
  scan(overwrites(30));        // seen again: the first time stays
  f_.clock().advance(200000);  // t + 300000: still counted
  scan(overwrites(20, 30));
  // The thirty signs are exactly 300000 ms old and a sign expires only when it is older than that,
  // so 30 + 20 = 50 are counted, one short of a pause.
  EXPECT_FALSE(paused());
  GuardSeen seen = parse_guard_seen(meta(meta_key::kGuardSeen).value_or(""));
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_EQ(seen.at("M:d/f1000.docx").at_ms, t);

  f_.clock().advance(1);  // the first thirty are gone at the first scan after their window
  // Even an empty plan expires signs and writes the shorter map back.
  scan({});
  seen = parse_guard_seen(meta(meta_key::kGuardSeen).value_or(""));
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_FALSE(seen.contains("M:d/f1000.docx"));
  // The 20 signs that remain and 31 new ones make 51. Indexes 50 to 80 were not used before, so
  // each adds a sign.
  scan(overwrites(31, 50));  // 51 counted now
  EXPECT_TRUE(paused());
}

// 30 + 21 would be 51, but the first thirty are one millisecond too old when the second scan
// begins. Expiry runs before the count, so only 21 are left.
TEST_F(UploadGuard, FiftyOneOverwritesAcrossTheWindowEdgeDoNotPause) {
  scan(overwrites(30));
  f_.clock().advance(300001);
  scan(overwrites(21, 30));
  EXPECT_FALSE(paused());
  EXPECT_EQ(count_kind(parse_guard_seen(meta(meta_key::kGuardSeen).value_or("")), 'M'), 21u);
}

// --- Sampling --------------------------------------------------------------------------------

TEST_F(UploadGuard, AtMostFiveHundredFilesAreSampledPerScanUnreadableOnesIncluded) {
  // Indexes 0 to 500. The first 500 use up the limit, the missing f1000 among them, and f1500 is
  // left unread.
  std::vector<PlanAction> plan = overwrites(501, 0, "txt");
  for (int i = 1; i < 501; ++i) {  // the first file is missing: tried, not measured
    f_.mem_fs().add_file(split_path(fmt::format("d/f{}.txt", 1000 + i)), spread(2, 600));
  }
  const std::uint64_t before = f_.mem_fs().calls(test_support::FsOp::ReadAt);
  scan(std::move(plan));
  // One read is attempted per sampled file, so the number of calls equals the limit and includes
  // the failed one.
  EXPECT_EQ(f_.mem_fs().calls(test_support::FsOp::ReadAt) - before, 500u);
  EXPECT_THAT(db::get_entropy(f_.db(), NodeId("n0")), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(db::get_entropy(f_.db(), NodeId("n499")),
              IsOkAndHolds(std::optional<std::int64_t>(1000)));
  EXPECT_THAT(db::get_entropy(f_.db(), NodeId("n500")), IsOkAndHolds(std::nullopt));
  // The next scan samples again.
  std::vector<PlanAction> again;
  // The 501 overwrites have already paused the guard, so this upload is held, yet it is still
  // measured: the walk over the plan comes before the test for a pause.
  again.push_back(upload("d/f1500.txt", "n500", 1200));
  scan(std::move(again));
  EXPECT_THAT(db::get_entropy(f_.db(), NodeId("n500")),
              IsOkAndHolds(std::optional<std::int64_t>(1000)));
}

// --- While paused ----------------------------------------------------------------------------

TEST_F(UploadGuard, WhilePausedOnlyDownloadsAndLocalActionsRun) {
  scan(overwrites(51));
  ASSERT_TRUE(paused());
  // Discards the event of the pause just made, so that the later check sees only new ones.
  triggered();
  const std::size_t reports = f_.model().security_pause_reports().size();

  std::vector<PlanAction> plan;
  plan.push_back(PlanAction::LocalMkdir{NodeId("1"), split_path("a")});
  plan.push_back(remote_move("2", "b", "b2"));
  plan.push_back(PlanAction::RemoteMkdir{split_path("c")});
  plan.push_back(PlanAction::Download{NodeId("3"), split_path("d.txt"), std::nullopt, false});
  plan.push_back(upload("e.txt"));
  plan.push_back(upload("g.docx", "n7"));
  plan.push_back(PlanAction::LocalDelete{NodeId("4"), split_path("f.txt"), std::string(64, 'b')});
  plan.push_back(PlanAction::RemoteTrash{NodeId("5"), Revision("r"), split_path("h")});
  plan = scan(std::move(plan));
  // What is left changes only this computer and keeps its order. The five held are the move, the
  // new folder, both uploads and the trash, the kinds `hold_server_changes` names.
  EXPECT_THAT(variant_names(plan), ElementsAre("LocalMkdir", "Download", "LocalDelete"));
  EXPECT_EQ(pass_.report.held, 5u);
  // Signs are still recorded, but the pause is not announced or reported again.
  EXPECT_TRUE(parse_guard_seen(meta(meta_key::kGuardSeen).value_or("")).contains("M:g.docx"));
  EXPECT_TRUE(triggered().empty());
  EXPECT_EQ(f_.model().security_pause_reports().size(), reports);
  // The nine characters are the line of counts. It still says 51 although g.docx has since added a
  // sign, because the record is written only when a pause begins.
  EXPECT_EQ(meta(meta_key::kGuardPaused)->substr(0, 9), "51\t0\t0\t0\n");
}

TEST_F(UploadGuard, ResumeAcknowledgesTheSignsSoTheSameChangesDoNotPauseAgain) {
  scan(overwrites(60));
  ASSERT_TRUE(paused());
  // Declining to resume changes nothing in the store.
  ASSERT_THAT(engine().resolve_upload_guard(false), IsOk());
  EXPECT_TRUE(paused());

  ASSERT_THAT(engine().resolve_upload_guard(true), IsOk());
  for (const std::string_view key : {meta_key::kGuardPaused, meta_key::kGuardReported,
                                     meta_key::kGuardRestore, meta_key::kGuardReport}) {
    EXPECT_EQ(meta(key), std::nullopt) << key;
  }
  const GuardSeen seen = parse_guard_seen(meta(meta_key::kGuardSeen).value_or(""));
  EXPECT_EQ(seen.size(), 60u);
  // The map's keys stay as they were, for instance "M:d/f1000.docx", and only the kind becomes
  // 'A'. A later scan of the same path finds its key taken and cannot add a counted sign.
  EXPECT_EQ(count_kind(seen, 'A'), 60u);
  EXPECT_THAT(engine().upload_guard_status(), IsOkAndHolds(std::nullopt));

  triggered();
  f_.clock().advance(60000);
  EXPECT_EQ(scan(overwrites(60)).size(), 60u);
  EXPECT_FALSE(paused());
  EXPECT_TRUE(triggered().empty());

  // Past the window of the acknowledged signs the same paths count again.
  f_.clock().advance(300000);
  EXPECT_TRUE(scan(overwrites(60)).empty());
  EXPECT_TRUE(paused());
}

TEST_F(UploadGuard, ResumeWithNoSeenSignsWritesTheEmptyMap) {
  ASSERT_THAT(engine().resolve_upload_guard(true), IsOk());
  // An empty text, not an absent record: the map is written back even when nothing was stored.
  EXPECT_EQ(meta(meta_key::kGuardSeen), "");
}

TEST_F(UploadGuard, APauseAndItsPendingReportSurviveARestart) {
  // Only the first call fails. A network error leaves the report in the store, so it can go out
  // after the restart.
  f_.api().hooks().add_fault({ApiOp::ReportSecurityPause, ClientError::network("giù"), 1, 1});
  scan(overwrites(51));
  ASSERT_TRUE(paused());
  ASSERT_TRUE(meta(meta_key::kGuardReport).has_value());

  f_.reopen();
  auto status = engine().upload_guard_status();
  ASSERT_THAT(status, IsOk());
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ((*status)->modified, 51u);
  // Beginning a pause deletes any earlier answer and a new one is written only when the server
  // replies, so until then the status is unknown rather than refused.
  EXPECT_EQ((*status)->reported, GuardReported::Unknown);
  std::vector<PlanAction> plan = overwrites(1, 100);
  EXPECT_TRUE(scan(std::move(plan)).empty());                 // still holding after the restart
  EXPECT_EQ(f_.model().security_pause_reports().size(), 1u);  // the kept report went out
  EXPECT_EQ(meta(meta_key::kGuardReport), std::nullopt);
}

// --- The report ------------------------------------------------------------------------------

protocol::SecurityPauseResult answer(bool notified,
                                     std::optional<std::optional<std::string>> link) {
  protocol::SecurityPauseResult result;
  result.result = "ok";
  result.notified = notified;
  result.restore_point_url = std::move(link);
  return result;
}

TEST_F(UploadGuard, TheReportIsSentOnceWhenTheServerAnswers) {
  f_.model().set_security_pause_answer(answer(true, std::optional<std::string>(kLink)));
  scan(overwrites(51));
  EXPECT_EQ(f_.api().hooks().count_of(ApiOp::ReportSecurityPause), 1u);
  EXPECT_EQ(meta(meta_key::kGuardReport), std::nullopt);
  EXPECT_EQ(meta(meta_key::kGuardReported), "1");
  EXPECT_EQ(meta(meta_key::kGuardRestore), fmt::format("\"{}\"", kLink));
  // The pause still holds, but its report was deleted after the answer, so this scan finds nothing
  // to send.
  scan(overwrites(3, 60));
  EXPECT_EQ(f_.api().hooks().count_of(ApiOp::ReportSecurityPause), 1u);

  auto status = engine().upload_guard_status();
  ASSERT_THAT(status, IsOk());
  std::vector<std::string> samples;
  for (int i = 0; i < 20; ++i) samples.push_back(fmt::format("d/f{}.docx", 1000 + i));
  EXPECT_EQ(*status, (UploadGuardStatus{51, 0, 0, 0, samples, GuardReported::Yes,
                                        std::string(kLink), true}));
}

TEST_F(UploadGuard, AnUnreachableServerGetsTheReportAtTheFirstScanThatReachesIt) {
  // The first two calls fail. The scan that pauses makes the first, and each empty scan makes one
  // more before looking at its plan, so the third call gets through.
  f_.api().hooks().add_fault({ApiOp::ReportSecurityPause, ClientError::network("giù"), 1, 2});
  f_.model().set_security_pause_answer(answer(false, std::nullopt));
  scan(overwrites(51));
  scan({});
  EXPECT_TRUE(meta(meta_key::kGuardReport).has_value());
  EXPECT_EQ(meta(meta_key::kGuardReported), std::nullopt);
  scan({});
  EXPECT_EQ(f_.api().hooks().count_of(ApiOp::ReportSecurityPause), 3u);
  // Three calls but one report, since the failed calls did not reach the model.
  EXPECT_EQ(f_.model().security_pause_reports().size(), 1u);
  EXPECT_EQ(meta(meta_key::kGuardReport), std::nullopt);
  EXPECT_EQ(meta(meta_key::kGuardReported), "0");
  EXPECT_EQ(meta(meta_key::kGuardRestore), std::nullopt);
  auto status = engine().upload_guard_status();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ((*status)->reported, GuardReported::No);
  EXPECT_EQ((*status)->restore_point_url, std::nullopt);
  EXPECT_FALSE((*status)->restore_point_known);
}

TEST_F(UploadGuard, ARefusedReportIsGivenUpAndThePauseStays) {
  // Three kinds of error other than a network one. The engine drops the report for each of them,
  // where a network error would keep it for the next scan.
  const std::vector<ClientError> refusals = {
      ClientError::api(test_support::api_error(protocol::ErrorCode::FeatureDisabled)),
      ClientError::protocol("risposta illeggibile"),
      ClientError::keychain("portachiavi"),
  };
  for (const ClientError& refusal : refusals) {
    // A new fixture for each error, so that the call count and the stored pause start from
    // nothing.
    EngineFixture f(options(true));
    f.open_or_fail();
    f.api().hooks().add_fault({ApiOp::ReportSecurityPause, refusal, 1, 1});
    std::vector<PlanAction> plan = overwrites(51);
    PassContext pass;
    ASSERT_THAT(f.engine().guard_scan(plan, pass), IsOk());
    EXPECT_EQ(value_or_fail(f.db().get_meta(meta_key::kGuardReport)), std::nullopt)
        << refusal.text();
    EXPECT_TRUE(value_or_fail(f.db().get_meta(meta_key::kGuardPaused)).has_value());
    plan = overwrites(1, 70);
    ASSERT_THAT(f.engine().guard_scan(plan, pass), IsOk());
    // The fault covers only the first call, so a second attempt would succeed and raise the count
    // to 2.
    EXPECT_EQ(f.api().hooks().count_of(ApiOp::ReportSecurityPause), 1u) << refusal.text();
    auto status = f.engine().upload_guard_status();
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ((*status)->reported, GuardReported::Unknown);
  }
}

TEST_F(UploadGuard, TheRestoreLinkFollowsTheAnswer) {
  struct Case {
    std::string what;
    std::optional<std::optional<std::string>> link;
    std::optional<std::string> stored;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"an acceptable link", std::optional<std::string>(kLink), fmt::format("\"{}\"", kLink),
       std::string(kLink)},
      {"a link the client refused", std::optional<std::string>(), "null", std::nullopt},
      {"no link member", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EngineFixture f(options(true));
    f.open_or_fail();
    // A link of an earlier answer never outlives a later one.
    ASSERT_THAT(f.db().set_meta(meta_key::kGuardRestore, "\"https://vecchio.example/\""), IsOk());
    f.model().set_security_pause_answer(answer(true, c.link));
    ASSERT_THAT(f.db().set_meta(meta_key::kGuardPaused, "1\t0\t0\t0\na"), IsOk());
    // The pause and the report are written straight to the store, so `send_guard_report` can be
    // tested without a scan that triggers the guard.
    ASSERT_THAT(f.db().set_meta(meta_key::kGuardReport, "{\"reason\":\"mass_changes\"}"), IsOk());
    ASSERT_THAT(f.engine().send_guard_report(), IsOk());
    // A link is stored as a JSON string, an unusable one as the text null, and an answer without
    // the member deletes the old record. The first two leave a record, and that is what
    // `restore_point_known` reflects.
    EXPECT_EQ(value_or_fail(f.db().get_meta(meta_key::kGuardRestore)), c.stored) << c.what;
    auto status = f.engine().upload_guard_status();
    ASSERT_THAT(status, IsOk());
    ASSERT_TRUE(status->has_value());
    EXPECT_EQ((*status)->restore_point_url, c.shown) << c.what;
    // A record without a usable link still tells the user the server kept a restore point.
    EXPECT_EQ((*status)->restore_point_known, c.stored.has_value()) << c.what;
    EXPECT_EQ((*status)->reported, GuardReported::Yes);
  }
}

TEST_F(UploadGuard, AStoredLinkReachesTheStatusOnlyWhenItPassesTheCheck) {
  // A damaged record that still means a pause: "x" reads as 0, the missing counts are 0, and the
  // empty second line becomes one empty sample path.
  ASSERT_THAT(f_.db().set_meta(meta_key::kGuardPaused, "x\t2\n"), IsOk());
  struct Case {
    std::string stored;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {fmt::format("\"{}\"", kLink), std::string(kLink)},
      {"\"http://archivio.example/\"", std::nullopt},
      {"\"https://utente@archivio.example/\"", std::nullopt},
      {"null", std::nullopt},
      {"not json", std::nullopt},
      {"[\"https://archivio.example/\"]", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_THAT(f_.db().set_meta(meta_key::kGuardRestore, c.stored), IsOk());
    // Any stored value other than "1" reads as not notified.
    ASSERT_THAT(f_.db().set_meta(meta_key::kGuardReported, "yes"), IsOk());
    auto status = engine().upload_guard_status();
    ASSERT_THAT(status, IsOk());
    // Whatever the record holds, a record was stored.
    EXPECT_EQ(*status, (UploadGuardStatus{0, 2, 0, 0, {""}, GuardReported::No, c.shown, true}))
        << c.stored;
  }
}

TEST_F(UploadGuard, AnUnreadableStoredReportIsSentWithEveryMemberAbsent) {
  // No pause is stored here: sending depends only on the report record and the switch.
  ASSERT_THAT(f_.db().set_meta(meta_key::kGuardReport, "{not json"), IsOk());
  ASSERT_THAT(engine().send_guard_report(), IsOk());
  EXPECT_THAT(f_.model().security_pause_reports(), ElementsAre(protocol::SecurityPauseReport{}));
  EXPECT_EQ(meta(meta_key::kGuardReport), std::nullopt);
}

// The pause works without the report. The report is still written to the store, and
// `send_guard_report` returns before calling the server or deleting it.
TEST(UploadGuardReport, NothingIsSentWithTheReportSwitchOff) {
  EngineFixture::Options o;
  o.config.upload_guard = true;
  EngineFixture f(o);
  f.open_or_fail();
  std::vector<PlanAction> plan = overwrites(51);
  PassContext pass;
  ASSERT_THAT(f.engine().guard_scan(plan, pass), IsOk());
  EXPECT_TRUE(plan.empty());
  EXPECT_EQ(f.api().hooks().count_of(ApiOp::ReportSecurityPause), 0u);
  EXPECT_TRUE(value_or_fail(f.db().get_meta(meta_key::kGuardReport)).has_value());
}

// --- Store errors ----------------------------------------------------------------------------

TEST_F(UploadGuard, AStoreErrorEndsTheScan) {
  f_.mem_fs().add_file(split_path("a.txt"), spread(2, 600));
  // The low-entropy overwrite makes the scan store a value for n1, and the trigger makes that
  // insert fail.
  ASSERT_THAT(test_support::add_abort_trigger(f_.db().connection(), "no_content", "content",
                                              test_support::TriggerEvent::Insert),
              IsOk());
  std::vector<PlanAction> plan;
  plan.push_back(upload("a.txt", "n1", 1200));
  PassContext pass;
  EXPECT_FALSE(engine().guard_scan(plan, pass).has_value());
  // The error returns before the signs are written and before anything is held, so the caller gets
  // its plan back unchanged.
  EXPECT_EQ(plan.size(), 1u);
  EXPECT_EQ(meta(meta_key::kGuardSeen), std::nullopt);  // nothing after the failed write
}

// --- Entropy of transferred files ------------------------------------------------------------

TEST_F(UploadGuard, StoreEntropyKeepsAValueForAWatchedFileOnly) {
  f_.mem_fs().add_file(split_path("d/notes.txt"), spread(16, 200));
  // One of three ways to keep nothing: 1023 bytes are too few to measure. The .jpg is not a
  // watched format, and missing.txt cannot be read.
  f_.mem_fs().add_file(split_path("d/short.txt"), std::string(1023, 'a'));
  f_.mem_fs().add_file(split_path("d/photo.jpg"), spread(16, 200));
  engine().store_entropy(split_path("d/notes.txt"), 3200, NodeId("1"));
  engine().store_entropy(split_path("d/short.txt"), 1023, NodeId("2"));
  engine().store_entropy(split_path("d/photo.jpg"), 3200, NodeId("3"));
  engine().store_entropy(split_path("d/missing.txt"), 3200, NodeId("4"));
  EXPECT_THAT(db::get_entropy(f_.db(), NodeId("1")),
              IsOkAndHolds(std::optional<std::int64_t>(4000)));
  for (const char* node : {"2", "3", "4"}) {
    EXPECT_THAT(db::get_entropy(f_.db(), NodeId(node)), IsOkAndHolds(std::nullopt)) << node;
  }
  // A high value is kept as well: it is what the file is.
  f_.mem_fs().add_file(split_path("d/noise.txt"), spread(223, 10));
  // Replaces the 4000 kept for the same node with log2(223), about 7.801 bits. A scan refuses to
  // keep a suspicious value, but here the file has already been transferred.
  engine().store_entropy(split_path("d/noise.txt"), 2230, NodeId("1"));
  EXPECT_THAT(db::get_entropy(f_.db(), NodeId("1")),
              IsOkAndHolds(std::optional<std::int64_t>(7801)));
}

TEST(StoreEntropy, NothingWithTheGuardOffAndAStoreErrorIsDropped) {
  EngineFixture f;
  f.open_or_fail();
  f.mem_fs().add_file(split_path("notes.txt"), spread(16, 200));
  f.engine().store_entropy(split_path("notes.txt"), 3200, NodeId("1"));
  EXPECT_THAT(db::get_entropy(f.db(), NodeId("1")), IsOkAndHolds(std::nullopt));

  EngineFixture::Options o;
  o.config.upload_guard = true;
  EngineFixture g(o);
  g.open_or_fail();
  g.mem_fs().add_file(split_path("notes.txt"), spread(16, 200));
  ASSERT_THAT(test_support::add_abort_trigger(g.db().connection(), "no_content", "content",
                                              test_support::TriggerEvent::Insert),
              IsOk());
  // `store_entropy` returns nothing, so the failed insert can only show as a value that is absent
  // afterwards.
  g.engine().store_entropy(split_path("notes.txt"), 3200, NodeId("1"));
  ASSERT_THAT(test_support::drop_trigger(g.db().connection(), "no_content"), IsOk());
  EXPECT_THAT(db::get_entropy(g.db(), NodeId("1")), IsOkAndHolds(std::nullopt));
}

}  // namespace pass_guard_stage_test
}  // namespace
}  // namespace engine
