/*
 * Checks that a program's path written into the Exec value of a desktop entry comes back
 * unchanged, and which entry texts are accepted at all. exec_argument quotes and escapes a path,
 * exec_program takes the program off the front of a raw Exec value, and read_desktop_entry picks
 * the facts out of a whole entry. The last test joins the steps: entry_text writes an entry,
 * read_desktop_entry reads it and exec_program recovers the path.
 */
#include "app/autostart/desktop_entry.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace autostart_desktop_entry_test {

using app::autostart::EntryFacts;
using app::autostart::exec_argument;
using app::autostart::exec_program;
using app::autostart::read_desktop_entry;

TEST(DesktopEntry, AnyProgramPathSurvivesQuotingAndUnquoting) {
  const std::vector<std::string> paths = {
      "/usr/bin/velucarta",
      "/home/anna/Programmi scaricati/velucarta",
      "/opt/\"quoted\"/velucarta",
      "\"/opt/wrapped in quotes\"",
      "/opt/back\\slash/$HOME/`tick`/velucarta",
      "/opt/100%/%f/velucarta",
      "/opt/tab\there/new\nline/velucarta",
      "/opt/perché è così/velucarta",
  };
  for (const std::string& path : paths) {
    // The extra argument makes exec_program find where the program ends, which is the hard part
    // for paths that hold blanks or quotes themselves.
    const std::string value = exec_argument(path) + " --minimized";
    // A raw line feed would end the Exec line in the file and cut the path in two, so it has to be
    // escaped.
    EXPECT_EQ(value.find('\n'), std::string::npos) << path;
    EXPECT_EQ(exec_program(value), path) << value;
  }
}

TEST(DesktopEntry, APathWithBlanksIsQuotedOnce) {
  EXPECT_EQ(exec_argument("/home/anna/I miei programmi/velucarta"),
            "\"/home/anna/I miei programmi/velucarta\"");
  // One backslash becomes two inside the quotes and then four in the key-file value; the eight in
  // this literal are those four.
  EXPECT_EQ(exec_argument("/a\\b"), "\"/a\\\\\\\\b\"");  // both layers double the backslash
}

TEST(DesktopEntry, ExecValuesThatDoNotUnquoteNameNoProgram) {
  const std::vector<std::string> values = {
      "",
      "   ",
      "\"/opt/velucarta",         // no closing quote
      "\"/opt/velu\\qcarta\"",    // key-file escape \q does not exist
      "\"/opt/velu\\\\qcarta\"",  // \q is no escape inside quotes either
      "\"/opt/velucarta\"x",      // text glued to the closing quote
      "/opt/it's/velucarta",      // a quote outside quotes
      "/opt/velucarta\\",         // a lone backslash ends the value
      "\"\"",                     // an empty program
  };
  for (const std::string& value : values) {
    // The answer is an absent value and not an empty string, also for the quoted empty program.
    EXPECT_EQ(exec_program(value), std::nullopt) << value;
  }
  // Leading blanks are skipped and the next blank ends the program, so the field code is not part
  // of it.
  EXPECT_EQ(exec_program("  velucarta %U"), "velucarta");
  // The first word is taken as it stands: a wrapper is reported itself, not the program it starts.
  EXPECT_EQ(exec_program("env A=1 velucarta"), "env");
}

TEST(DesktopEntry, FactsComeFromTheDesktopEntryGroupOnly) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<EntryFacts> expected;
  };
  // The third argument lands in gnome_disabled, so it is true when the entry's enabled key says
  // false.
  const auto facts = [](std::optional<std::string> exec, bool hidden, bool off) {
    return EntryFacts{std::move(exec), hidden, off};
  };
  // A nullopt row means the whole text is refused; facts(std::nullopt, ...) means a well-formed
  // entry that has no Exec key.
  const std::vector<Row> rows = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=/usr/bin/a --x\n",
       facts("/usr/bin/a --x", false, false)},
      {"comments, blank lines, CRLF and blanks around =",
       "# mine\n\n[Desktop Entry]\r\nExec = /usr/bin/a\r\n", facts("/usr/bin/a", false, false)},
      {"hidden", "[Desktop Entry]\nExec=a\nHidden=true\n", facts("a", true, false)},
      {"switched off", "[Desktop Entry]\nExec=a\nX-GNOME-Autostart-enabled=false\n",
       facts("a", false, true)},
      {"the last of a repeated key", "[Desktop Entry]\nExec=a\nExec=b\n", facts("b", false, false)},
      {"a later group is not read",
       "[Desktop Entry]\nExec=a\n[Desktop Action x]\nExec=b\nHidden=true\n",
       facts("a", false, false)},
      {"localised keys are other keys", "[Desktop Entry]\nExec[it]=b\n",
       facts(std::nullopt, false, false)},
      {"another first group", "[Other]\n[Desktop Entry]\nExec=a\n", std::nullopt},
      {"a key before any group", "Exec=a\n[Desktop Entry]\n", std::nullopt},
      {"a line that is no key", "[Desktop Entry]\nExec=a\nnonsense\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"a shell script", "#!/bin/sh\nexec velucarta\n", std::nullopt},
  };
  for (const Row& row : rows) {
    const std::optional<EntryFacts> got = read_desktop_entry(row.text);
    // This must stop the test on a mismatch, since the comparisons below dereference both
    // optionals.
    ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.name;
    if (!got) continue;
    EXPECT_EQ(got->exec, row.expected->exec) << row.name;
    EXPECT_EQ(got->hidden, row.expected->hidden) << row.name;
    EXPECT_EQ(got->gnome_disabled, row.expected->gnome_disabled) << row.name;
  }
}

TEST(DesktopEntry, OurEntryReadsBackAsAnEnabledEntryOfTheProgram) {
  // The comment text passes through the key-file escaping alone, so its backslash is doubled once,
  // while one in a quoted Exec path is doubled twice.
  const std::string text = app::autostart::entry_text("Velucarta", "Sincronizza\\i file",
                                                      "/opt/Velu Carta/velucarta", "--minimized");
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Velucarta\nComment=Sincronizza\\\\i file\n"
            "Exec=\"/opt/Velu Carta/velucarta\" --minimized\n");
  const std::optional<EntryFacts> facts = read_desktop_entry(text);
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(facts->enabled());
  ASSERT_TRUE(facts->exec.has_value());
  // The facts hold the Exec value still quoted and escaped; exec_program undoes both layers.
  EXPECT_EQ(exec_program(*facts->exec), "/opt/Velu Carta/velucarta");
}

}  // namespace autostart_desktop_entry_test
}  // namespace
