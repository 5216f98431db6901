/*
 * Compares the reports' JSON with exact texts, written through compact_json so that member order
 * and spacing count too. The wipe and mass change reports are checked as bodies only. The pause
 * report is checked in both forms, since its body and its stored text differ in member order.
 */
#include "protocol/report_bodies.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/compact_json.h"

namespace protocol {
namespace {
namespace report_bodies_test {

TEST(WipeDoneReport, BothMembersAlways) {
  EXPECT_EQ(compact_json(WipeDoneReport{}.to_json_value()), R"({"errors":0,"removed_files":0})");
  // The values are given as removed_files, then errors, while the text has errors first. The
  // second is 2^64 - 1, the largest count, which a signed or floating-point conversion would
  // spoil.
  EXPECT_EQ(compact_json(WipeDoneReport{1234, 18446744073709551615u}.to_json_value()),
            R"({"errors":18446744073709551615,"removed_files":1234})");
}

TEST(MassChangeReport, MembersInByteOrderWithWireTexts) {
  struct Case {
    MassChangeReport report;
    std::string expected;
  };
  // The rows also pin the sample paths as a plain list: "b.txt" stays before "a.txt", the repeated
  // "a" is kept, and an empty list gives [] and not a missing member.
  const std::vector<Case> cases = {
      {{"3f2a",
        MassChangeKind::Delete,
        ChangeDirection::Upload,
        120,
        600,
        {"Progetti/b.txt", "Progetti/a.txt"},
        MassChangeDecision::Pending},
       R"({"count":120,"decision":"pending","direction":"upload","kind":"delete",)"
       R"("report_id":"3f2a","sample_paths":["Progetti/b.txt","Progetti/a.txt"],"window_s":600})"},
      {{"r",
        MassChangeKind::Modify,
        ChangeDirection::Download,
        0,
        0,
        {},
        MassChangeDecision::Confirmed},
       R"({"count":0,"decision":"confirmed","direction":"download","kind":"modify",)"
       R"("report_id":"r","sample_paths":[],"window_s":0})"},
      {{"",
        MassChangeKind::Delete,
        ChangeDirection::Upload,
        1,
        1,
        {"a", "a"},
        MassChangeDecision::Rejected},
       R"({"count":1,"decision":"rejected","direction":"upload","kind":"delete",)"
       R"("report_id":"","sample_paths":["a","a"],"window_s":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_json(c.report.to_json_value()), c.expected);
}

TEST(SecurityPauseReport, BodyAndStoredTextLeaveOutAbsentMembers) {
  struct Case {
    SecurityPauseReport report;
    std::string body;
    std::string stored;
  };
  // The row with changes 0 shows that a zero count is kept while absent members vanish. The length
  // check at the end picks the full example by its index 3, so a row inserted before it would
  // shift that check to another report.
  const std::vector<Case> cases = {
      {{}, "{}", "{}"},
      {{"mass_changes", {}, {}, {}},
       R"({"reason":"mass_changes"})",
       R"({"reason":"mass_changes"})"},
      {{{}, 0, {}, {}}, R"({"changes":0})", R"({"changes":0})"},
      {{"ransomware_name", 64, 300, "2025-03-07T09:05:00Z"},
       R"({"changes":64,"paused_at":"2025-03-07T09:05:00Z","reason":"ransomware_name",)"
       R"("window_seconds":300})",
       R"({"reason":"ransomware_name","changes":64,"window_seconds":300,)"
       R"("paused_at":"2025-03-07T09:05:00Z"})"},
      {{{}, {}, 300, "2025-03-07T09:05:00Z"},
       R"({"paused_at":"2025-03-07T09:05:00Z","window_seconds":300})",
       R"({"window_seconds":300,"paused_at":"2025-03-07T09:05:00Z"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact_json(c.report.to_json_value()), c.body);
    EXPECT_EQ(c.report.serialize(), c.stored);
  }
  // The full example is 97 characters long as stored.
  EXPECT_EQ(cases[3].report.serialize().size(), 97u);
}

}  // namespace report_bodies_test
}  // namespace
}  // namespace protocol
