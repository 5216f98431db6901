/*
 * Checks how leftovers in the staging folder are settled: replay_intents decides on each aside
 * that has an intent, restore_aside puts content back, and clean_staging sorts out the rest of the
 * folder. Most tests call one of these through EngineTestPeer on a DownloadWorld and then look at
 * files, intents and events; one runs whole passes to see where the replay stands in them. An
 * aside may vanish only when its digest is the one the intent names, and a failing file system has
 * to leave both aside and intent for a later try.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/actions/action_helpers.h"
#include "engine/db/intent_table.h"
#include "engine/engine.h"
#include "platform/encoding/sha256.h"
#include "testing/harness/download_world.h"
#include "testing/expected_matchers.h"

namespace engine {
namespace {
namespace pass_replay_intents_test {

using platform::FsError;
using platform::FsErrorKind;
using test_support::DownloadWorld;
using test_support::FsOp;
using test_support::value_or_fail;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;
using Peer = EngineTestPeer;
using E = EngineEvent;

// The name has no "dl-" prefix, which clean_staging reserves for downloads; a file here is kept or
// returned according to the intents.
constexpr std::string_view kAside = ".~sync-staging/old-1";

std::string sha(std::string_view content) { return platform::sha256_hex(content); }
std::string text(const EngineEvent& event) { return to_json_text(event); }

// Writes the row alone; the test decides whether an aside exists at kAside and what it holds. A
// failed ASSERT in here leaves only this helper, and the calling test runs on.
void add_intent(DownloadWorld& w, std::string_view original, std::optional<std::string> expected) {
  ASSERT_THAT(db::insert_intent(w.f.db(), kAside, original, expected), IsOk());
}

TEST(ReplayIntents, SettlesEachKindOfLeftover) {
  struct Case {
    const char* what;
    std::function<void(DownloadWorld&)> setup;
    const char* original;
    std::optional<std::string> expected;
    // Where the aside's content ends up ("" for nowhere), and the events.
    std::string lands_at;
    // A function of the world because the conflict copy's name is known only after the replay has
    // chosen it.
    std::function<std::vector<std::string>(DownloadWorld&)> events;
  };
  const auto none = [](DownloadWorld&) { return std::vector<std::string>{}; };
  const std::vector<Case> cases{
      {"aside vanished", [](DownloadWorld&) {}, "a.txt", sha("old"), "", none},
      {"aside is what was to be thrown away", [](DownloadWorld& w) { w.write(kAside, "old"); },
       "a.txt", sha("old"), "", none},
      {"aside differs from the digest", [](DownloadWorld& w) { w.write(kAside, "mine"); }, "a.txt",
       sha("old"), "a.txt", none},
      {"no digest", [](DownloadWorld& w) { w.write(kAside, "mine"); }, "a.txt", std::nullopt,
       "a.txt", none},
      {"original's folder gone", [](DownloadWorld& w) { w.write(kAside, "mine"); },
       "gone/deeper/a.txt", std::nullopt, "a.txt", none},
      {"original's folder is a file",
       [](DownloadWorld& w) {
         w.write(kAside, "mine");
         // A parent that exists but is not a folder is treated like one that is gone: the aside
         // lands in the root under the last part of its path.
         w.write("d", "a file");
       },
       "d/a.txt", std::nullopt, "a.txt", none},
      {"original in its folder",
       [](DownloadWorld& w) {
         w.write(kAside, "mine");
         ASSERT_THAT(w.f.fs().create_dir(RelPath{"d"}), IsOk());
       },
       "d/a.txt", std::nullopt, "d/a.txt", none},
      {"original taken",
       [](DownloadWorld& w) {
         w.write(kAside, "mine");
         // The taken name makes the first rename fail with AlreadyExists, the one rename error
         // that leads to a conflict copy instead of giving up.
         w.write("a.txt", "someone else's");
       },
       "a.txt", sha("old"), "copy",
       [](DownloadWorld& w) {
         // The root lists the staging folder, the copy and "a.txt", in that order: "a (" sorts
         // before "a." because a space comes before a dot. Hence index 1.
         const std::vector<std::string> names = w.root();
         return std::vector<std::string>{text(E::Conflict{"a.txt", names.at(1)})};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadWorld w(false);
    c.setup(w);
    add_intent(w, c.original, c.expected);
    EXPECT_THAT(Peer::replay_intents(w.f.engine()), IsOkAndHolds(StageFlow::Go));
    // Whatever became of the aside, a settled intent is deleted and nothing stays in staging; the
    // cases differ only in where the content went.
    EXPECT_THAT(w.intents(), IsEmpty());
    EXPECT_THAT(w.staging(), IsEmpty());
    if (c.lands_at == "copy") {
      const std::vector<std::string> names = w.root();
      ASSERT_EQ(names.size(), 3u);
      EXPECT_TRUE(names[1].starts_with("a (copia in conflitto di PC ")) << names[1];
      EXPECT_EQ(w.read(names[1]), "mine");
      EXPECT_EQ(w.read("a.txt"), "someone else's");
    } else if (!c.lands_at.empty()) {
      EXPECT_EQ(w.read(c.lands_at), "mine");
    }
    EXPECT_EQ(w.events(), c.events(w));
  }
}

TEST(ReplayIntents, AReadOnlyAsideIsRemovedOrRestoredWritable) {
  DownloadWorld w(false);
  w.f.mem_fs().add_file(split_path(kAside), "mine", true);
  add_intent(w, "a.txt", std::nullopt);
  EXPECT_THAT(Peer::replay_intents(w.f.engine()), IsOkAndHolds(StageFlow::Go));
  EXPECT_EQ(w.read("a.txt"), "mine");
  // The flag is cleared before the rename, so the user does not get a file back that cannot be
  // edited.
  EXPECT_FALSE(w.meta("a.txt")->readonly);

  // The first replay freed both path and intent, so kAside can be used again, this time for the
  // branch that deletes because the digest matches.
  w.f.mem_fs().add_file(split_path(kAside), "old", true);
  add_intent(w, "b.txt", sha("old"));
  EXPECT_THAT(Peer::replay_intents(w.f.engine()), IsOkAndHolds(StageFlow::Go));
  EXPECT_THAT(w.staging(), IsEmpty());
  EXPECT_THAT(w.intents(), IsEmpty());
}

TEST(ReplayIntents, AFileSystemFailureEndsThePassQuietlyAndKeepsTheIntent) {
  struct Case {
    const char* what;
    FsOp op;
    std::optional<std::string> expected;
  };
  // The digest picks the branch that meets the fault: a matching one leads to removal, none leads
  // to the rename. The first two faults strike before that choice.
  const std::vector<Case> cases{
      {"metadata", FsOp::Metadata, std::nullopt},
      {"reading the content", FsOp::ReadAt, std::nullopt},
      {"removal", FsOp::RemoveFile, sha("old")},
      {"putting back", FsOp::Rename, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadWorld w(false);
    w.write(kAside, "old");
    add_intent(w, "a.txt", c.expected);
    w.f.fault_fs().inject_fault(c.op, split_path(kAside), 0, FsError{"io", FsErrorKind::Other});
    EXPECT_THAT(Peer::replay_intents(w.f.engine()), IsOkAndHolds(StageFlow::Abandon));
    // The intent has to outlive the fault. Without it clean_staging would take the aside for a
    // stray and return it under the recovered name instead of "a.txt".
    EXPECT_EQ(w.intents().size(), 1u);
    EXPECT_EQ(w.read(kAside), "old");
    EXPECT_THAT(w.events(), IsEmpty());

    // The next pass finds it again and settles it.
    w.f.fault_fs().clear_faults();
    EXPECT_THAT(Peer::replay_intents(w.f.engine()), IsOkAndHolds(StageFlow::Go));
    EXPECT_THAT(w.intents(), IsEmpty());
  }
}

TEST(ReplayIntents, AStoreErrorIsThePassError) {
  DownloadWorld w(false);
  add_intent(w, "a.txt", sha("old"));
  // No aside is written, so the replay goes straight to deleting the intent. That failure is
  // returned as an error, unlike a file-system fault, which gives Abandon.
  ASSERT_THAT(test_support::add_abort_trigger(w.f.db().connection(), "keep", "intents",
                                              test_support::TriggerEvent::Delete),
              IsOk());
  EXPECT_FALSE(Peer::replay_intents(w.f.engine()).has_value());
}

TEST(ReplayIntents, ThePassReplaysFirstAndEndsWithoutAnErrorOnAFault) {
  DownloadWorld w(false);
  w.write(kAside, "mine");
  add_intent(w, "a.txt", std::nullopt);
  w.f.fault_fs().inject_fault(FsOp::Metadata, split_path(kAside), 1,
                              FsError{"io", FsErrorKind::Other});
  auto report = w.f.engine().sync_pass();
  ASSERT_THAT(report, IsOk());
  // An abandoned pass is neither an error nor a halt. Zero planned actions show that it ended
  // before any plan was made.
  EXPECT_FALSE(report->halted);
  EXPECT_EQ(report->planned, 0u);
  EXPECT_EQ(w.intents().size(), 1u);

  // The fault was spent on the first pass, so this one gets through without clear_faults.
  ASSERT_THAT(w.f.engine().sync_pass(), IsOk());
  EXPECT_THAT(w.intents(), IsEmpty());
  EXPECT_EQ(w.read("a.txt"), "mine");
}

TEST(RestoreAside, AFolderGoesBackWhole) {
  DownloadWorld w(false);
  w.f.mem_fs().add_file(split_path(".~sync-staging/old-2/inner.txt"), "x");
  // A file already holds the name "d", which forces the folder onto a conflict name.
  w.write("d", "taken");
  auto restored =
      Peer::restore_aside(w.f.engine(), split_path(".~sync-staging/old-2"), RelPath{"d"});
  ASSERT_THAT(restored, IsOk());
  // A folder's conflict name has no extension split off.
  EXPECT_TRUE(restored->components().back().starts_with("d (copia in conflitto di PC "));
  // The folder is moved by a single rename, so its contents come along without being handled one
  // by one.
  EXPECT_EQ(w.read(join_path(child_path(*restored, "inner.txt"))), "x");
  EXPECT_EQ(w.read("d"), "taken");
}

// An aside that is not there is reported as NotFound, distinct from metadata that could not be
// read, whose own error is passed on.
TEST(RestoreAside, AMissingAsideIsNotFound) {
  DownloadWorld w(false);
  auto restored =
      Peer::restore_aside(w.f.engine(), split_path(".~sync-staging/old-3"), RelPath{"a"});
  EXPECT_THAT(restored,
              testing_support::IsErrorThat(testing::Field(&FsError::kind, FsErrorKind::NotFound)));
}

// The staging folder after a pass's clean-up.
class CleanStaging : public testing::Test {
 protected:
  // Uses the world's pass because clean_staging takes the names of current downloads from its
  // remote rows and does not read that table itself.
  void clean() { ASSERT_THAT(Peer::clean_staging(w.f.engine(), w.pass), IsOk()); }

  DownloadWorld w{false};
};

TEST_F(CleanStaging, KeepsWhatIsCurrentAndReturnsStraysToTheRoot) {
  const protocol::Entry e = w.put("a.txt", "v1");
  const std::string current = staging_name(e.id, e.revision);
  // A download's name is made from node and revision. It is kept only if a remote file row gives
  // the same name, so another revision of a known node and a node without a row both go.
  const std::string stale = staging_name(e.id, protocol::Revision("older"));
  const std::string unknown = staging_name(protocol::NodeId("nobody"), e.revision);
  for (const std::string& name : {current, stale, unknown}) {
    w.write(".~sync-staging/" + name, "partial");
  }
  w.write(kAside, "aside of an intent");
  add_intent(w, "a.txt", sha("old"));
  w.write(".~sync-staging/.DS_Store", "junk");
  w.write(".~sync-staging/stray", "lost");
  clean();

  // The aside stays because an intent names it, even though its content does not match the digest:
  // judging that is the replay's work. The junk file is neither deleted nor handed to the user.
  EXPECT_THAT(w.staging(), ElementsAre(".DS_Store", current, "old-1"));
  EXPECT_EQ(w.read("file recuperato"), "lost");
  EXPECT_THAT(w.events(), IsEmpty());
  EXPECT_EQ(w.intents().size(), 1u);
}

TEST_F(CleanStaging, AStrayGetsAFreeNameWhenTheRecoveredNameIsTaken) {
  w.write("file recuperato", "first");
  w.write(".~sync-staging/stray", "second");
  clean();

  EXPECT_THAT(w.staging(), IsEmpty());
  EXPECT_EQ(w.read("file recuperato"), "first");
  const std::vector<std::string> names = w.root();
  ASSERT_EQ(names.size(), 3u);
  // The plain name is a prefix of the copy's name and sorts first, which puts the copy last, after
  // the staging folder and the file that was there before.
  EXPECT_TRUE(names[2].starts_with("file recuperato (copia in conflitto di PC ")) << names[2];
  EXPECT_EQ(w.read(names[2]), "second");
  EXPECT_THAT(w.events(), ElementsAre(text(E::Conflict{"file recuperato", names[2]})));
}

TEST_F(CleanStaging, AStagingFileInsteadOfAFolderIsLeftAlone) {
  // The folder has to go first to free its name. Reading a regular file as a directory then fails,
  // and the clean-up counts that as nothing to do.
  ASSERT_THAT(w.f.fs().remove_dir(RelPath{".~sync-staging"}), IsOk());
  w.write(".~sync-staging", "a file");
  clean();
  EXPECT_EQ(w.read(".~sync-staging"), "a file");
  EXPECT_THAT(w.root(), ElementsAre(".~sync-staging"));
}

TEST_F(CleanStaging, FailuresAreIgnored) {
  const protocol::Entry e = w.put("a.txt", "v1");
  const std::string stale = staging_name(e.id, protocol::Revision("older"));
  w.write(".~sync-staging/" + stale, "partial");
  w.write(".~sync-staging/stray", "lost");
  w.f.fault_fs().inject_fault(FsOp::RemoveFile, std::nullopt, 0,
                              FsError{"busy", FsErrorKind::Locked});
  // Locked is not AlreadyExists, so restore_aside gives up without trying a conflict name. Both
  // items stay where they are for a later clean-up, and the call still succeeds.
  w.f.fault_fs().inject_fault(FsOp::Rename, std::nullopt, 0, FsError{"busy", FsErrorKind::Locked});
  clean();
  EXPECT_THAT(w.staging(), ElementsAre(stale, "stray"));
}

}  // namespace pass_replay_intents_test
}  // namespace
}  // namespace engine
