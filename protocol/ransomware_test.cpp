#include "protocol/ransomware.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/compact_json.h"

namespace protocol {
namespace {

RansomwareList list_of(std::vector<std::string> extensions, std::vector<std::string> notes) {
  RansomwareList list;
  list.extensions = std::move(extensions);
  list.ransom_notes = std::move(notes);
  return list;
}

TEST(RansomwareListMatchesName, ExtensionsAndNotesCaseInsensitively) {
  struct Case {
    RansomwareList list;
    std::string name;
    bool expected;
  };
  const RansomwareList locky = list_of({".LOCKY"}, {});
  const RansomwareList note = list_of({}, {"README_DECRYPT.txt"});
  const std::vector<Case> cases = {
      {locky, "Report.docx.locky", true},
      {locky, "X.LoCkY", true},
      {locky, "report.lockyx", false},
      {locky, ".locky", true},
      {locky, "locky", false},
      {list_of({"locky"}, {}), "file.locky", false},  // no leading dot: never used
      {list_of({"locky"}, {}), "locky", false},
      {list_of({"."}, {}), "file.", false},
      {list_of({"."}, {}), ".", false},
      {list_of({""}, {}), "anything", false},
      {list_of({".enc"}, {}), ".enc", true},
      {list_of({".enc"}, {}), "a.ENC", true},
      {list_of({".enc"}, {}), "a.enc ", false},   // no trimming
      {list_of({" .enc"}, {}), "a .enc", false},  // an entry with a blank first is no extension
      {list_of({"x", ".", ".crypt"}, {}), "foto.jpg.CRYPT", true},  // later entries still tried
      {note, "readme_decrypt.TXT", true},
      {note, "README_DECRYPT.txt", true},
      {note, "my README_DECRYPT.txt", false},
      {note, "readme_decrypt.txt.bak", false},
      {note, "", false},
      {list_of({}, {""}), "", true},             // an empty note matches only the empty name
      {list_of({}, {"*.txt"}), "a.txt", false},  // no wildcards
      // Full Unicode lower-casing, not only ASCII.
      {list_of({".ÉCRIT"}, {}), "lettre.écrit", true},
      {list_of({}, {"ÀLÉRT.TXT"}), "àlért.txt", true},
      {list_of({".ǅ"}, {}), "x.ǆ", true},           // title-case digraph lower-cases too
      {list_of({}, {"STRASSE"}), "straße", false},  // lower-casing, not case folding
      {RansomwareList{}, "a.locky", false},
      {RansomwareList{}, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.list.matches_name(c.name), c.expected) << c.name;
  }
}

TEST(RansomwareListWrittenForm, NullVersionAndLeftOutOptionals) {
  struct Case {
    RansomwareList list;
    std::string expected;
  };
  RansomwareList full;
  full.version = "2025.03";
  full.updated_at = "2025-03-07T09:05:00Z";
  full.families = 812;
  full.extensions = {".locky", ".LOCKY", ".locky"};
  full.ransom_notes = {" README.txt"};
  RansomwareList zero_families;
  zero_families.families = 0;
  const std::vector<Case> cases = {
      {RansomwareList{}, R"({"version":null,"extensions":[],"ransom_notes":[]})"},
      {full, R"({"version":"2025.03","updated_at":"2025-03-07T09:05:00Z","families":812,)"
             R"("extensions":[".locky",".LOCKY",".locky"],"ransom_notes":[" README.txt"]})"},
      {zero_families, R"({"version":null,"families":0,"extensions":[],"ransom_notes":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_json(c.list.to_json()), c.expected);
}

}  // namespace
}  // namespace protocol
