/*
 * Runs the autostart functions against real files in a scratch folder and checks the entry's text,
 * the names left in the folder and the log lines. Most tests use a fixture whose Place is filled
 * in by hand, so neither settings nor the real executable matter there. The last test goes through
 * a scratch App instead and so covers place_of as well.
 */
#include "app/autostart/autostart.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/autostart/desktop_entry.h"
#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/scratch_app.h"

namespace {
namespace autostart_autostart_test {

namespace fs = std::filesystem;
using app::autostart::Place;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsOk;

// Sorted because directory_iterator has no fixed order. It throws when the folder does not exist,
// so callers need one that was created before.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The Exec value goes in raw, without quoting or escaping, so that tests can also build values
// that do not parse.
std::string entry_of(std::string_view exec) {
  return "[Desktop Entry]\nType=Application\nName=X\nExec=" + std::string(exec) + "\n";
}

// The constructor does not create the autostart folder, which lets a test see whether the code
// under test did. The program path need not exist either, since it is only written and compared;
// its blank forces the quoting to matter.
class Autostart : public testing::Test {
 protected:
  Autostart() {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_THAT(service::logfile::init(scratch_ / "logs"), IsOk());
    place_.folder = scratch_ / "config/autostart";
    place_.program = "/home/anna/Programmi scaricati/velucarta";
    place_.comment = "Sincronizza i file";
  }

  fs::path folder() const { return *place_.folder; }
  fs::path entry() const { return folder() / "velucarta.desktop"; }
  static constexpr std::string_view kFolder = "config/autostart/";
  void write(std::string_view name, std::string_view text) const {
    scratch_.write(std::string(kFolder) + std::string(name), text);
  }
  std::string read(std::string_view name = "velucarta.desktop") const {
    return scratch_.read(std::string(kFolder) + std::string(name)).value_or("<none>");
  }
  std::vector<std::string> log() const { return test_support::log_lines_in(scratch_ / "logs"); }

  platform::std_fs::test::ScratchDir scratch_;
  Place place_;
};

// Compares the whole text, so a change in key order, quoting or final newline shows up here.
TEST_F(Autostart, EnablingWritesTheEntryWithTheProgramQuotedOnce) {
  ASSERT_THAT(app::autostart::enable(place_), IsOk());
  EXPECT_EQ(read(),
            "[Desktop Entry]\nType=Application\nName=Velucarta\nComment=Sincronizza i file\n"
            "Exec=\"/home/anna/Programmi scaricati/velucarta\" --minimized\n");
  EXPECT_TRUE(app::autostart::is_enabled(place_));
  ASSERT_THAT(app::autostart::disable(place_), IsOk());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(app::autostart::is_enabled(place_));
  EXPECT_THAT(app::autostart::disable(place_), IsOk());  // nothing to remove is no failure
}

// Each row overwrites the same file, and the text is printed on failure to tell which row it was.
TEST_F(Autostart, EnabledMeansARegularEntryThatIsNotSwitchedOff) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {entry_of("velucarta"), true},
      {entry_of("velucarta") + "Hidden=true\n", false},
      {entry_of("velucarta") + "X-GNOME-Autostart-enabled=false\n", false},
      {entry_of("velucarta") + "X-GNOME-Autostart-enabled=true\n", true},
      {"not an entry at all", false},
  };
  for (const auto& [text, enabled] : rows) {
    write("velucarta.desktop", text);
    EXPECT_EQ(app::autostart::is_enabled(place_), enabled) << text;
  }
  // The link's target is an enabled entry, so being a link is the only thing that can make the
  // answer false. The file is removed first because create_symlink fails on a name in use.
  fs::remove(entry());
  scratch_.write("elsewhere.desktop", entry_of("velucarta"));
  fs::create_symlink(scratch_ / "elsewhere.desktop", entry());
  EXPECT_FALSE(app::autostart::is_enabled(place_));
}

TEST_F(Autostart, TheRunEntryIsRewrittenOnlyWhileEnabled) {
  // With no entry there is nothing to refresh, and not even the folder may appear.
  app::commands::write_run_entry(place_);
  EXPECT_FALSE(fs::exists(folder()));
  // Written by an earlier version in its own form: the program has since moved.
  write("velucarta.desktop", entry_of("/old/place/velucarta --minimized"));
  app::commands::write_run_entry(place_);
  app::commands::write_run_entry(place_);  // a second start
  EXPECT_THAT(names_in(folder()), ElementsAre("velucarta.desktop"));
  // `exec` keeps the value as written in the file, which is why the quotes are part of the
  // expected string.
  const auto facts = app::autostart::read_desktop_entry(read());
  ASSERT_TRUE(facts && facts->exec);
  EXPECT_EQ(*facts->exec, "\"/home/anna/Programmi scaricati/velucarta\" --minimized");
  EXPECT_THAT(log(), IsEmpty());
}

// The "blocker" inside keeps the folder at the temporary name from being empty, so a plain rmdir
// could not clear it either. The old entry must survive the failed write whole.
TEST_F(Autostart, AFailedRewriteIsLogged) {
  write("velucarta.desktop", entry_of("velucarta"));
  // The replacing write cannot create its temporary sibling where a folder stands.
  fs::create_directories(folder() / "velucarta.desktop.tmp/blocker");
  app::commands::write_run_entry(place_);
  EXPECT_THAT(log(), ElementsAre("AVVISO avvio automatico: voce con le virgolette non scritta"));
  EXPECT_EQ(read(), entry_of("velucarta"));
}

// enable fails and its result is dropped, then write_run_entry returns before it could log. The
// migration finds no earlier entry and stops before looking for duplicates, so the log stays
// empty.
TEST_F(Autostart, WithoutTheProgramsPathNothingIsWritten) {
  place_.program = std::nullopt;
  write("velucarta.desktop", entry_of("velucarta"));
  app::commands::apply_autostart(place_, true);
  EXPECT_EQ(read(), entry_of("velucarta"));
  app::migration::migrate_run_entry(place_);
  EXPECT_THAT(log(), IsEmpty());
}

TEST_F(Autostart, ApplyingSwitchesTheEntry) {
  app::commands::apply_autostart(place_, true);
  EXPECT_TRUE(app::autostart::is_enabled(place_));
  app::commands::apply_autostart(place_, false);
  EXPECT_FALSE(fs::exists(entry()));
}

// The old program also ends in "velucarta", so this checks that the file is reported once, as
// migrated, and not again as a duplicate.
TEST_F(Autostart, TheEarlierEntryBecomesOursWithItsLogLine) {
  write("velu-carta.desktop", entry_of("/old/velucarta --minimized"));
  app::migration::migrate_run_entry(place_);
  EXPECT_THAT(names_in(folder()), ElementsAre("velucarta.desktop"));
  EXPECT_TRUE(app::autostart::is_enabled(place_));
  EXPECT_THAT(log(), ElementsAre("INFO migrazione: avvio automatico portato al nuovo nome"));
}

// The entry is switched off, so enable is not called, yet the old file still goes. The folder
// itself remains, which names_in needs.
TEST_F(Autostart, AnEarlierEntryTheUserSwitchedOffMovesWithoutSwitchingAutostartOn) {
  write("velu-carta.desktop", entry_of("velucarta") + "Hidden=true\n");
  app::migration::migrate_run_entry(place_);
  EXPECT_THAT(names_in(folder()), IsEmpty());
  EXPECT_THAT(log(), ElementsAre("INFO migrazione: avvio automatico portato al nuovo nome"));
}

TEST_F(Autostart, DuplicatesOfOurProgramAreRemovedAndTheRestStays) {
  ASSERT_THAT(app::autostart::enable(place_), IsOk());
  // The next three are duplicates: the same path quoted, another folder with an argument, and a
  // bare name without a slash.
  write("copia.desktop", entry_of("\"/home/anna/Programmi scaricati/velucarta\""));
  write("vecchia.desktop", entry_of("/opt/vecchia/velucarta --minimized"));
  write("nuda.desktop", entry_of("velucarta"));
  // From here on each file fails one condition and must stay, beginning with a program name that
  // merely ends in ours.
  write("altro-nome.desktop", entry_of("/opt/myvelucarta --minimized"));
  write("maiuscole.desktop", entry_of("/opt/Velucarta --minimized"));
  write("editor.desktop", entry_of("/usr/bin/gedit"));
  write("VELUCARTA.desktop", entry_of("/opt/velucarta"));  // ours, in another case
  write("spento.desktop", entry_of("/opt/velucarta") + "Hidden=true\n");
  // The quote is never closed, so exec_program yields nothing and the entry cannot be judged.
  write("rotto.desktop", entry_of("\"/opt/velucarta"));
  // The first line passes as a comment; the second stands before any group, so the text is no
  // Desktop Entry.
  write("script.desktop", "#!/bin/sh\nexec /opt/velucarta\n");
  write("copia.desktop.bak", entry_of("/opt/velucarta"));
  // Judged by its content the target would be a duplicate, so only the link check protects it. The
  // folder below tests the same for another kind of file.
  scratch_.write("dotfiles/link.desktop", entry_of("/opt/velucarta"));
  fs::create_symlink(scratch_ / "dotfiles/link.desktop", folder() / "link.desktop");
  fs::create_directories(folder() / "cartella.desktop");

  app::migration::migrate_run_entry(place_);

  // Sorting goes by byte value, which puts the upper-case name first.
  EXPECT_THAT(
      names_in(folder()),
      ElementsAre("VELUCARTA.desktop", "altro-nome.desktop", "cartella.desktop",
                  "copia.desktop.bak", "editor.desktop", "link.desktop", "maiuscole.desktop",
                  "rotto.desktop", "script.desktop", "spento.desktop", "velucarta.desktop"));
  // The lines follow the sorted names, not the order in which the files were written.
  EXPECT_THAT(log(), ElementsAre("INFO avvio automatico doppio tolto: copia.desktop",
                                 "INFO avvio automatico doppio tolto: nuda.desktop",
                                 "INFO avvio automatico doppio tolto: vecchia.desktop"));
  EXPECT_TRUE(fs::exists(scratch_ / "dotfiles/link.desktop"));
}

TEST(AutostartNames, TheEntryNameFollowsTheProductName) {
  EXPECT_EQ(app::autostart::entry_file_name("Velucarta"), "velucarta.desktop");
  EXPECT_EQ(app::autostart::entry_file_name("Velu Carta"), "velu-carta.desktop");
}

// place_of takes the path from /proc/self/exe, so reading the program back checks that quoting and
// unquoting cancel out on a real path.
TEST(AutostartApp, TheCommandAnswersWhatTheEntryThenSays) {
  app::test::ScratchApp scratch;
  const std::string entry = scratch.home / "conf/autostart/velucarta.desktop";
  EXPECT_TRUE(app::commands::set_autostart(scratch.app, true));
  const auto facts = app::autostart::read_desktop_entry(
      scratch.home.read("conf/autostart/velucarta.desktop").value_or(""));
  ASSERT_TRUE(facts && facts->exec);
  // This test program is the running executable.
  EXPECT_EQ(app::autostart::exec_program(*facts->exec),
            fs::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(app::commands::set_autostart(scratch.app, false));
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace autostart_autostart_test
}  // namespace
