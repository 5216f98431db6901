// The first-choice hold and the one-time handover of an engine to the thread that runs it.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/db/base_table.h"
#include "engine/engine.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"

namespace engine {
namespace {
namespace first_choice_hold_test {

using protocol::NodeId;
using test_support::Content;
using test_support::EngineFixture;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

const http::Space kPersonal = http::Space::personal();

std::vector<std::string> names_in_root(platform::FileSystem& fs) {
  std::vector<std::string> names;
  auto listed = fs.read_dir(RelPath{});
  if (!listed) return {"<unreadable>"};
  for (const auto& entry : *listed) {
    if (entry.name.rfind(".~sync", 0) != 0) names.push_back(entry.name);
  }
  return names;
}

// While held, the remote tree comes into the store and nothing else happens on either side;
// once released, the next pass brings the tree down and sends the local file up.
TEST(FirstChoiceHold, APassReadsTheRemoteTreeAndTouchesNothing) {
  EngineFixture::Options options;
  options.real_fs = true;
  EngineFixture f(options);
  const NodeId root("0");
  auto folder = f.model().put_folder(kPersonal, root, "Progetti");
  ASSERT_THAT(folder, IsOk());
  ASSERT_THAT(f.model().put_file(kPersonal, NodeId(folder->id), "piano.txt", Content::text("p")),
              IsOk());
  ASSERT_THAT(f.fs().create_new_file(RelPath{"locale.txt"}), IsOk());

  Engine& engine = f.open_or_fail();
  engine.set_first_choice_hold(true);
  EXPECT_TRUE(engine.first_choice_hold());
  ASSERT_THAT(engine.run_passes(5), IsOk());

  auto tree = engine.folder_tree();
  ASSERT_THAT(tree, IsOk());
  ASSERT_EQ(tree->folders.size(), 1u);
  EXPECT_EQ(tree->folders[0].name, "Progetti");
  EXPECT_EQ(tree->total_files, 1u);
  EXPECT_THAT(engine.cursor(), IsOkAndHolds(::testing::Ne(std::nullopt)));
  EXPECT_THAT(engine.base_is_empty(), IsOkAndHolds(true));
  EXPECT_EQ(names_in_root(f.fs()), std::vector<std::string>{"locale.txt"});
  EXPECT_FALSE(f.model().entry_at(kPersonal, "/locale.txt").has_value());
  EXPECT_EQ(engine.state(), SyncState(SyncState::Idle{}));

  engine.set_first_choice_hold(false);
  ASSERT_THAT(engine.run_passes(5), IsOk());
  EXPECT_TRUE(f.model().entry_at(kPersonal, "/locale.txt").has_value());
  auto meta = f.fs().metadata(RelPath{"Progetti", "piano.txt"});
  ASSERT_THAT(meta, IsOk());
  EXPECT_TRUE(meta->has_value());
  EXPECT_THAT(engine.base_is_empty(), IsOkAndHolds(false));
}

TEST(EngineHandoverDeathTest, AnEngineIsHandedOverOnceOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EngineFixture f;
  Engine& engine = f.open_or_fail();
  std::thread runner([&] {
    engine.bind_to_this_thread();
    engine.set_user_paused(true);  // the new owner may call it, its sink included
  });
  runner.join();
  EXPECT_EQ(engine.state(), SyncState(SyncState::Paused{PauseReason::User}));
  EXPECT_DEATH(engine.bind_to_this_thread(), "handed to the thread that runs it once only");
#ifndef NDEBUG
  // Debug builds check every call: the thread that opened it owns it no more.
  EXPECT_DEATH(engine.set_user_paused(false), "engine called off the thread that owns it");
#endif
}

}  // namespace first_choice_hold_test
}  // namespace
}  // namespace engine
