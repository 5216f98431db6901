/*
 * Checks the bookmarks entry at two levels. bookmarks_with and folder_uri are tested as plain
 * functions on text; the NavPane tests then run update_nav_pane_entry against a scratch
 * configuration folder and look at the resulting file, its mode and whether it is still a link.
 * The fixture starts the log file in the same scratch home, so the tests can also tell a logged
 * failure from a silent one.
 */
#include "app/bookmark/nav_pane_entry.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/scratch_app.h"

namespace {
namespace bookmark_nav_pane_entry_test {

namespace fs = std::filesystem;
using app::shell::bookmarks_with;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsOk;

// Holds no line feed, as bookmarks_with expects its line; the expected texts add it.
const std::string kOurs = "file:///home/anna/Velucarta Velucarta";

TEST(Bookmarks, OurLineTakesTheFirstOfOursAndEveryOtherLineStays) {
  struct Row {
    const char* name;
    std::string before;
    // No value asks for removal.
    std::optional<std::string> line;
    std::string after;
  };
  // Three of these lines fail as URIs for different reasons: "not" and "#x" hold no colon, and a
  // line starting with a blank has nothing before it.
  const std::vector<Row> rows = {
      {"empty file", "", kOurs, kOurs + "\n"},
      {"appended after the others", "file:///srv/a A\nsftp://h/b\n", kOurs,
       "file:///srv/a A\nsftp://h/b\n" + kOurs + "\n"},
      {"replaced in place, the second of ours kept",
       "file:///a A\nfile:///old Velucarta\nfile:///b\nfile:///older Velucarta\n", kOurs,
       "file:///a A\n" + kOurs + "\nfile:///b\nfile:///older Velucarta\n"},
      {"a label merely holding ours is another's",
       "file:///x Velucarta copia\nfile:///y velucarta\n", kOurs,
       "file:///x Velucarta copia\nfile:///y velucarta\n" + kOurs + "\n"},
      {"lines that are no URIs are never ours", "not a uri Velucarta\n Velucarta\n\n#x Velucarta\n",
       kOurs, "not a uri Velucarta\n Velucarta\n\n#x Velucarta\n" + kOurs + "\n"},
      {"a last line without its line feed", "file:///a A", kOurs, "file:///a A\n" + kOurs + "\n"},
      {"removed, all of ours", "file:///old Velucarta\nfile:///a A\nfile:///older Velucarta\n",
       std::nullopt, "file:///a A\n"},
      {"removing keeps what is not ours", "junk Velucarta\nfile:///a\n", std::nullopt,
       "junk Velucarta\nfile:///a\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(bookmarks_with(row.before, row.line), row.after) << row.name;
  }
}

TEST(Bookmarks, TheFoldersPathIsEscapedIntoAFileUri) {
  EXPECT_EQ(app::shell::folder_uri("/home/anna/Velucarta"), "file:///home/anna/Velucarta");
  // The letter è is two bytes in UTF-8 and each is escaped, giving %C3%A8. The percent sign
  // becomes %25, or a reader would take it for the start of an escape.
  EXPECT_EQ(app::shell::folder_uri("/home/anna/I miei file è 100%"),
            "file:///home/anna/I%20miei%20file%20%C3%A8%20100%25");
  EXPECT_EQ(app::shell::folder_uri("relative/path"), std::nullopt);
}

// Fails the rename that would put the new text in place.
class FailingRename final : public platform::std_fs::ReplaceSyscalls {
 public:
  // Sets errno as the real call does on failure; the other system calls are inherited, so the
  // write runs as usual up to this step.
  int rename(int, const char*, const char*) const override {
    errno = EIO;
    return -1;
  }
};

class NavPane : public testing::Test {
 protected:
  // The log must be open before a test body runs, or log() would have nothing to read. scratch_ is
  // a member, so it exists by the time this body uses it.
  NavPane() { EXPECT_THAT(service::logfile::init(scratch_.home / "logs"), IsOk()); }

  // Relative to the scratch home, and it has to match the configuration folder that
  // update_nav_pane_entry finds for scratch_.app.
  static constexpr std::string_view kBookmarks = "conf/gtk-3.0/bookmarks";
  fs::path bookmarks() const { return scratch_.home / kBookmarks; }
  std::string read(std::string_view relative = kBookmarks) const {
    // The marker keeps a missing file apart from an empty one.
    return scratch_.home.read(relative).value_or("<none>");
  }
  void write(std::string_view text, std::string_view relative = kBookmarks) const {
    scratch_.home.write(relative, text);
  }
  std::vector<std::string> log() const {
    return test_support::log_lines_in(scratch_.home / "logs");
  }

  app::test::ScratchApp scratch_;
};

TEST_F(NavPane, TheEntryComesAndGoesWithTheAccount) {
  app::shell::update_nav_pane_entry(scratch_.app, "/home/anna/Velucarta");
  EXPECT_EQ(read(), kOurs + "\n");
  app::shell::update_nav_pane_entry(scratch_.app, std::nullopt);
  // Removing the sole line leaves an empty file behind; the file is not deleted.
  EXPECT_EQ(read(), "");
  EXPECT_THAT(log(), IsEmpty());
}

TEST_F(NavPane, APrefilledFileKeepsEveryOtherLine) {
  write("file:///srv/progetti Progetti\nsmb://nas/condivisa\nfile:///vecchia Velucarta\n");
  app::shell::update_nav_pane_entry(scratch_.app, "/home/anna/Velucarta");
  EXPECT_EQ(read(), "file:///srv/progetti Progetti\nsmb://nas/condivisa\n" + kOurs + "\n");
}

TEST_F(NavPane, RemovingWithoutAFileCreatesNothingAndLogsNothing) {
  app::shell::update_nav_pane_entry(scratch_.app, std::nullopt);
  // Looks at the folder and not just the file, because the update would create the folder first.
  EXPECT_FALSE(fs::exists(bookmarks().parent_path()));
  EXPECT_THAT(log(), IsEmpty());
}

TEST_F(NavPane, ALinkedFileIsWrittenAtItsTargetAndStaysALink) {
  const fs::path target = scratch_.home / "dotfiles/bookmarks";
  write("file:///srv/a A\n", "dotfiles/bookmarks");
  fs::create_directories(bookmarks().parent_path());
  fs::create_symlink(target, bookmarks());
  app::shell::update_nav_pane_entry(scratch_.app, "/home/anna/Velucarta");
  // A rename onto the link's own name would have put a regular file in its place.
  EXPECT_TRUE(fs::is_symlink(bookmarks()));
  EXPECT_EQ(read("dotfiles/bookmarks"), "file:///srv/a A\n" + kOurs + "\n");
}

TEST_F(NavPane, TheUsersFileKeepsItsModeAndANewOneIsMadeAsTheToolkitMakesIt) {
  // Fixes the umask so that the mode of a new file does not depend on who runs the test: 0666
  // without 022 is 0644.
  const platform::std_fs::test::ScopedUmask usual(022);
  // A new file: its folder the owner's alone, the file as any file the user makes.
  app::shell::update_nav_pane_entry(scratch_.app, "/home/anna/Velucarta");
  EXPECT_EQ(scratch_.home.mode("conf/gtk-3.0"), 0700u);
  EXPECT_EQ(scratch_.home.mode(kBookmarks), 0644u);
  // The user's own modes, also behind a link, stay through the line coming and going.
  const fs::path target = scratch_.home / "dotfiles/bookmarks";
  write("file:///srv/a A\n", "dotfiles/bookmarks");
  for (const mode_t mode : {0600u, 0640u, 0664u}) {
    SCOPED_TRACE(mode);
    for (const std::string_view name : {kBookmarks, std::string_view("dotfiles/bookmarks")}) {
      ASSERT_EQ(::chmod((scratch_.home / name).c_str(), mode), 0);
    }
    // The mode in the path makes the line differ from the one already there. In the first round
    // the file still holds the entry of the call above, and the same folder would change nothing,
    // so no write would be tested.
    app::shell::update_nav_pane_entry(scratch_.app, "/home/anna/Velucarta/" + std::to_string(mode));
    EXPECT_EQ(scratch_.home.mode(kBookmarks), mode);
    app::shell::update_nav_pane_entry(scratch_.app, std::nullopt);
    // The removal is a second rewrite, this time to an empty text, and must carry the mode over
    // again.
    EXPECT_EQ(scratch_.home.mode(kBookmarks), mode);
  }
  // The regular file has to go before a link can take its name.
  fs::remove(bookmarks());
  fs::create_symlink(target, bookmarks());
  // 0600 differs from the 0644 a new file gets here, so the last check can tell a kept mode from a
  // fresh one.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  app::shell::update_nav_pane_entry(scratch_.app, "/home/anna/Velucarta");
  EXPECT_EQ(read("dotfiles/bookmarks"), "file:///srv/a A\n" + kOurs + "\n");
  EXPECT_EQ(scratch_.home.mode("dotfiles/bookmarks"), 0600u);
}

TEST_F(NavPane, AFailedWriteLeavesTheOldFileAndIsLogged) {
  write("file:///srv/a A\n");
  app::shell::update_nav_pane_entry(scratch_.app, "/home/anna/Velucarta", FailingRename());
  // The new text goes to a temporary sibling first, so a failed rename leaves the old content
  // whole.
  EXPECT_EQ(read(), "file:///srv/a A\n");
  const std::vector<std::string> lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::StartsWith("AVVISO Esplora file, riquadro di spostamento: "));
  // A failed removal says nothing.
  write(kOurs + "\n");
  // The file holds our line now, so this removal does get as far as the failing rename; with
  // nothing to remove it would return earlier and prove nothing.
  app::shell::update_nav_pane_entry(scratch_.app, std::nullopt, FailingRename());
  // The one line is still the warning of the failed write above.
  EXPECT_EQ(log().size(), 1u);
}

}  // namespace bookmark_nav_pane_entry_test
}  // namespace
