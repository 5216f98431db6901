// Each ctest case runs in its own process, so the log one case opens never reaches another.
#include "service/fleet/member_recipe.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fleet/fleet_context.h"
#include "service/logfile.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/harness/fleet_world.h"
#include "testing/log_lines.h"
#include "testing/manual_clock.h"
#include "testing/state_db_rows.h"

namespace service::fleet {
namespace {
namespace fleet_member_recipe_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing_support::IsOk;

// The stream is a temporary, so the file is flushed and closed before the function returns, and a
// later rename or existence check meets finished content.
void write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

class Recipe : public ::testing::Test {
 protected:
  // The log gets a subfolder of its own, since the stores under test lie directly in the scratch
  // folder and the cases compare the log's lines exactly.
  Recipe() { EXPECT_THAT(logfile::init((scratch_ / "logs").string()), IsOk()); }
  std::vector<std::string> lines() const { return test_support::log_lines_in(scratch_ / "logs"); }

  test_support::ScratchDir scratch_;
  // The wall start is given in seconds while the set-aside name carries milliseconds:
  // 1,700,000,000 s advanced by 42 becomes the suffix 1700000000042.
  test_support::ManualClock clock_{0, 1'700'000'000};
};

TEST_F(Recipe, AGarbageStoreIsSetAsideWithItsCompanions) {
  const fs::path db = scratch_ / "spazi.db";
  // These bytes lack the header a SQLite database starts with, so the store is damaged rather than
  // empty or missing.
  write(db, std::string(4096, 'x'));
  write(fs::path(db.string() + "-wal"), "w");
  write(fs::path(db.string() + "-shm"), "s");
  clock_.advance(42);
  set_aside_corrupt_state(db.string(), clock_);
  // The companions' suffixes follow the timestamp, so the renamed files still share one base name,
  // as SQLite expects of a database and its "-wal" and "-shm".
  const std::string aside = "spazi.db.corrotto-1700000000042";
  EXPECT_FALSE(fs::exists(db));
  EXPECT_TRUE(fs::exists(scratch_ / aside));
  EXPECT_TRUE(fs::exists(scratch_ / (aside + "-wal")));
  EXPECT_TRUE(fs::exists(scratch_ / (aside + "-shm")));
  EXPECT_THAT(lines(), ElementsAre("AVVISO stato locale rovinato: messo da parte come " + aside));
}

TEST_F(Recipe, ASoundOrMissingStoreIsLeftAloneSilently) {
  const fs::path db = scratch_ / "stato.db";
  // The first call finds no file at all. The block after it creates a real store and closes it at
  // its brace, so the second call meets a closed database.
  set_aside_corrupt_state(db.string(), clock_);
  { auto store = test_support::open_store(db); }
  set_aside_corrupt_state(db.string(), clock_);
  EXPECT_TRUE(fs::exists(db));
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(Recipe, MemberStoresAreNamedByTheirIds) {
  EXPECT_EQ(member_db_path("/stato", kWorkspaceStores, "ws-12"), "/stato/spazi/ws-12.db");
  const std::string odd = member_db_path("/stato", kShareStores, "a:b/c");
  // Here ":" and "/" turn into "_"; only the beginning is compared, so the stem may carry more
  // after it.
  EXPECT_THAT(odd, StartsWith("/stato/condivisi/a_b_c"));
  EXPECT_EQ(fs::path(odd).extension(), ".db");
  EXPECT_EQ(fs::path(odd).filename().string().find_first_of(":/"), std::string::npos);
}

TEST(DeleteMemberDb, RemovesTheStoreUnlessItsMemberIsOpen) {
  test_support::FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  const std::string gone = member_db_path(fleet.roots.state_folder, kWorkspaceStores, "3");
  fs::create_directories(fs::path(gone).parent_path());
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) write(gone + suffix, "x");
  delete_member_db(fleet.members, fleet.roots, "3");
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(gone + suffix)) << suffix;
  }
  delete_member_db(fleet.members, fleet.roots, "3");  // nothing left: nothing happens

  fleet.roots.layout.folder_name = "Spazi";
  w.open_workspace(fleet, "7", "Alfa");
  const std::string open = member_db_path(fleet.roots.state_folder, kWorkspaceStores, "7");
  // Id "7" is in the member table, so its store must survive; the query below goes to the engine
  // itself to show that its database still answers.
  delete_member_db(fleet.members, fleet.roots, "7");
  EXPECT_TRUE(fs::exists(open));
  EXPECT_THAT(fleet.members.workspace_members.at("7").engine.base_is_empty(),
              testing_support::IsOkAndHolds(true));
}

}  // namespace fleet_member_recipe_test
}  // namespace
}  // namespace service::fleet
