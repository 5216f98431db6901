/*
 * Pins down the shares layout's file format and the rules for naming a shared folder's local
 * folder. The format tests go through `from_json`, `save` and `load` and compare whole file texts,
 * so a change in member order or spacing fails them. The naming tests take the steps one by one:
 * filling the template, adding the id's tail to a refused name, and deciding which names are taken
 * from the layout and a real scratch folder.
 */
#include "service/state/shares_layout.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "service/state/markers.h"
#include "testing/expected_matchers.h"

namespace service::state {
namespace {
namespace state_shares_layout_test {

using platform::NamePlatform;
using platform::NamePolicy;
using platform::std_fs::test::ScratchDir;
using testing_support::IsOk;

// Both policies can be used on any platform, as they are passed as values. The Linux one tells
// upper from lower case and the Windows one does not, which the last checks on taken names rely
// on.
constexpr NamePolicy kLinux{NamePlatform::Linux};
constexpr NamePolicy kWindows{NamePlatform::Windows};

TEST(SharesLayout, ReadingRules) {
  struct Case {
    std::string text;
    bool usable;
  };
  // A member with a default may be absent but not null: the first case leaves out `edit` and is
  // read, the third sets it to null and is refused. Folder names are checked as well, so "",
  // "../P" and "a/b" make the whole text unusable.
  const std::vector<Case> cases = {
      {R"({"folders":{"1":{"folder":"P","server_name":"P","owner":"Anna"}}})", true},
      {R"({"folders":{"1":{"folder":"P","server_name":"P"}}})", false},
      {R"({"folders":{"1":{"folder":"P","server_name":"P","owner":"A","edit":null}}})", false},
      {R"({"folders":{"1":{"folder":"","server_name":"P","owner":"A"}}})", false},
      {R"({"known":null})", false},
      {R"({"pending_removal":[{"id":"1","folder":"P"}]})", true},
      {R"({"pending_removal":[{"id":"1"}]})", false},
      {R"({"pending_removal":[{"id":"1","folder":"../P"}]})", false},
      {R"({"pending_removal":{}})", false},
      {R"({"aside_name":"a/b"})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharesLayout::from_json(c.text).has_value(), c.usable) << c.text;
  }
  // Unknown members are skipped, both inside an entry ("x") and at the top ("y"), and the absent
  // `edit` and `created` become false.
  const auto read = SharesLayout::from_json(
      R"({"folders":{"1":{"folder":"P","x":1,"server_name":"P","owner":"Anna"}},"y":[]})");
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->folders.at("1"), (ShareFolder{"P", "P", "Anna", false, false}));
}

TEST(SharesLayout, SavesEveryMemberInItsOrder) {
  ScratchDir dir;
  ASSERT_THAT(SharesLayout::save(SharesLayout{}, dir.path()), IsOk());
  EXPECT_EQ(dir.read("condivisi.json"),
            "{\n  \"folder_name\": null,\n  \"aside_name\": null,\n  \"selected\": [],\n"
            "  \"known\": [],\n  \"folders\": {},\n  \"pending_removal\": []\n}");

  SharesLayout layout;
  layout.folder_name = "Condivisi con me";
  // Given as 9, 10 but expected in the file as "10", "9": ids are ordered as text, and "1" sorts
  // before "9".
  layout.known = {"9", "10"};
  // The values are folder, server name, owner, edit and created, in that order; the first three
  // are all strings, so a swap would still compile.
  layout.folders["9"] = {"P (di A)", "P", "A", true, false};
  layout.pending_removal.push_back({"4", "Q (di B)"});
  ASSERT_THAT(SharesLayout::save(layout, dir.path()), IsOk());
  EXPECT_EQ(dir.read("condivisi.json"),
            "{\n  \"folder_name\": \"Condivisi con me\",\n  \"aside_name\": null,\n"
            "  \"selected\": [],\n  \"known\": [\n    \"10\",\n    \"9\"\n  ],\n"
            "  \"folders\": {\n    \"9\": {\n      \"folder\": \"P (di A)\",\n"
            "      \"server_name\": \"P\",\n      \"owner\": \"A\",\n      \"edit\": true,\n"
            "      \"created\": false\n    }\n  },\n"
            "  \"pending_removal\": [\n    {\n      \"id\": \"4\",\n"
            "      \"folder\": \"Q (di B)\"\n    }\n  ]\n}");
  // Reading the file back must give an equal layout, so nothing is lost between `save` and `load`.
  EXPECT_EQ(SharesLayout::load(dir.path()), layout);
}

TEST(SharesLayout, ItemFolderNames) {
  const FolderNames names = FolderNames::default_();
  struct Case {
    std::string name;
    std::string owner;
    std::string expected;
  };
  // The id "42" shows up only where cleaning leaves nothing of the name: "..." and "~" become
  // "_42", while "a/b" merely has its separator replaced.
  const std::vector<Case> cases = {
      {"Progetti", "Anna", "Progetti (di Anna)"},
      {"a/b", "Anna:Rossi", "a_b (di Anna_Rossi)"},
      {"...", "Anna", "_42 (di Anna)"},
      {"~", "Anna", "_42 (di Anna)"},
      // The owner goes in after the name, so a placeholder inside the name is filled too.
      {"{owner}", "Anna", "Anna (di Anna)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharesLayout::item_folder_name(kLinux, names, c.name, c.owner, "42"), c.expected)
        << c.name;
  }
  FolderNames owner_twice = names;
  owner_twice.share_item_template = "{owner}: {name} {owner}";
  // The name goes in first, "{owner}: P {owner}", then the owner in both places, "A: P A". The
  // colon comes from the template, so only the final cleaning of the whole turns it into "_".
  EXPECT_EQ(SharesLayout::item_folder_name(kLinux, owner_twice, "P", "A", "42"), "A_ P A");
  // The whole is cut to 100 characters.
  const std::string long_name(150, 'x');
  // The 150 letters use up the limit by themselves, so the owner part is cut off entirely.
  EXPECT_EQ(SharesLayout::item_folder_name(kLinux, names, long_name, "Anna", "42"),
            std::string(100, 'x'));
}

TEST(SharesLayout, DisambiguationByIdTailThenNumber) {
  EXPECT_EQ(share_id_text("1234567", 6), "234567");
  EXPECT_EQ(share_id_text("42", 6), "42");
  // Seven two-byte characters, of which the last six are kept: 12 bytes out of 14. Counting bytes
  // would keep only three.
  EXPECT_EQ(share_id_text("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  const std::set<std::string> taken = {"P (di A)", "P (di A) [234567]"};
  auto is_taken = [&](const std::string& name) { return taken.contains(name); };
  EXPECT_EQ(disambiguated_share_name(kLinux, "Q (di A)", "1234567", is_taken), "Q (di A)");
  // The plain name is taken, but the tail "654321" makes a free one, so no number is added.
  EXPECT_EQ(disambiguated_share_name(kLinux, "P (di A)", "7654321", is_taken), "P (di A) [654321]");
  // This id differs from "1234567" in its first character only, so both have the tail "234567".
  // The tagged name is taken as well, and numbering starts at (2).
  EXPECT_EQ(disambiguated_share_name(kLinux, "P (di A)", "9234567", is_taken),
            "P (di A) [234567] (2)");
  // The test gets normalised names.
  std::vector<std::string> asked;
  // Only the names passed to the test matter here, so the result is dropped. The name has both
  // cases, so handing over the raw text instead of the normalised one would show. Answering false
  // at once means that a single question is expected.
  disambiguated_share_name(kWindows, "Pq", "1", [&](const std::string& name) {
    asked.push_back(name);
    return false;
  });
  EXPECT_EQ(asked, std::vector<std::string>{kWindows.normalize_name("Pq")});
}

TEST(SharesLayout, TakenTestOverTheLayoutAndTheSharesFolder) {
  ScratchDir root;
  const FolderNames names = FolderNames::default_();
  SharesLayout layout;
  layout.folders["own"] = {"Mine", "Mine", "A", false, true};
  layout.folders["other"] = {"Theirs", "Theirs", "B", false, true};
  // One removal belongs to the share being named and one to another: "Leaving" stays blocked until
  // it is gone, while "Old mine" may be used again.
  layout.pending_removal = {{"own", "Old mine"}, {"gone", "Leaving"}};

  // No shares folder yet: the layout alone, the aside name even without its folder.
  auto taken = share_name_taken(kLinux, layout, names, root.path(), "own");
  EXPECT_TRUE(taken(names.shares_aside_folder));
  EXPECT_TRUE(taken("Theirs"));
  EXPECT_TRUE(taken("Leaving"));
  EXPECT_FALSE(taken("Mine"));
  EXPECT_FALSE(taken("Old mine"));

  // With a folder name set, the entries on disk count too, not just those in the layout.
  layout.folder_name = "Condivisi";
  layout.aside_name = "Da parte";
  root.mkdir("Condivisi/Marked own");
  ASSERT_THAT(write_text_marker(root / "Condivisi/Marked own", kShareMarker, "own"), IsOk());
  root.mkdir("Condivisi/Marked other");
  ASSERT_THAT(write_text_marker(root / "Condivisi/Marked other", kShareMarker, "x"), IsOk());
  root.mkdir("Condivisi/Unmarked");
  root.write("Condivisi/A file", "");
  // The link leads to a folder with the right marker and is still refused, because the entry
  // itself must be a real directory.
  root.symlink("Condivisi/Link to own", root / "Condivisi/Marked own");
  // Built again on purpose: the earlier function was made before these folders existed and holds
  // the old aside name.
  taken = share_name_taken(kLinux, layout, names, root.path(), "own");
  EXPECT_FALSE(taken("Marked own"));
  EXPECT_TRUE(taken("Marked other"));
  EXPECT_TRUE(taken("Unmarked"));
  EXPECT_TRUE(taken("A file"));
  EXPECT_TRUE(taken("Link to own"));
  EXPECT_TRUE(taken("Da parte"));
  // The layout's own aside name replaces the configured one, which is free again as nothing on
  // disk bears it.
  EXPECT_FALSE(taken(names.shares_aside_folder));
  EXPECT_FALSE(taken("Nothing here"));
  // Names compare in the policy's normalised form.
  auto windows = share_name_taken(kWindows, layout, names, root.path(), "own");
  // The folder on disk is "Unmarked". The Windows policy treats "UNMARKED" as the same name, while
  // the Linux one below finds it free.
  EXPECT_TRUE(windows(kWindows.normalize_name("UNMARKED")));
  EXPECT_FALSE(taken("UNMARKED"));
}

TEST(SharesLayout, ShareMarkerIsTrimmedText) {
  ScratchDir dir;
  // The marker's file name is written out here instead of using `kShareMarker`, so a change of the
  // constant, which would orphan markers already on disk, fails the test.
  dir.write("s/.~sync-share", "42\n");
  dir.write("b/.~sync-share", " \t ");
  EXPECT_EQ(read_share_marker(dir / "s"), "42");
  // A marker with nothing but white space gives no id, rather than an empty one.
  EXPECT_EQ(read_share_marker(dir / "b"), std::nullopt);
}

}  // namespace state_shares_layout_test
}  // namespace
}  // namespace service::state
