/*
 * Checks the counting, the trigger limits, the choice of sample paths and the text form of a pause
 * record. Small hand-made seen maps feed the first and third, plain counts the second. The text
 * form is tested both as a round trip and with damaged input, where reading must still yield a
 * record.
 */
#include "engine/guard/guard_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {
namespace guard_guard_record_test {

GuardSeen seen_of(const std::vector<std::pair<std::string, char>>& keys) {
  GuardSeen seen;
  // Key and kind are given separately so that a key such as "M:c" can carry the kind 'A'. The 5
  // has no influence, because counting and sampling read only the kind.
  for (const auto& [key, kind] : keys) seen[key] = GuardSeenEntry{std::string(1, kind), 5};
  return seen;
}

TEST(GuardRecord, CountsByKindLeavingAcknowledgedOut) {
  const GuardSeen seen =
      seen_of({{"M:a", 'M'}, {"M:b", 'M'}, {"M:c", 'A'}, {"S:a", 'S'}, {"C:b", 'C'}});
  EXPECT_EQ(count_kind(seen, 'M'), 2u);
  EXPECT_EQ(count_kind(seen, 'A'), 1u);
  EXPECT_EQ(count_kind(seen, 'R'), 0u);
  EXPECT_EQ(count_signs(seen), (GuardCounts{2, 1, 0, 1}));
}

TEST(GuardRecord, TriggerLimitsAndReason) {
  struct Case {
    GuardCounts counts;
    bool triggers;
    std::string_view reason;
  };
  // Rows come in pairs around each limit, such as 50 and 51 overwrites. The last row stays just
  // below every limit at once and must not trigger, so the signs are not added together.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0}, false, "mass_changes"},     {{50, 0, 0, 0}, false, "mass_changes"},
      {{51, 0, 0, 0}, true, "mass_changes"},     {{0, 10, 0, 0}, false, "mass_changes"},
      {{0, 11, 0, 0}, true, "mass_changes"},     {{0, 0, 0, 2}, false, "encrypted_content"},
      {{0, 0, 0, 3}, true, "encrypted_content"}, {{0, 0, 1, 0}, true, "ransomware_name"},
      {{60, 20, 1, 5}, true, "ransomware_name"}, {{50, 10, 0, 2}, false, "encrypted_content"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guard_triggers(c.counts), c.triggers)
        << c.counts.modified << "/" << c.counts.suspicious << "/" << c.counts.ransomware << "/"
        << c.counts.encrypted;
    EXPECT_EQ(pause_reason(c.counts), c.reason);
  }
}

TEST(GuardRecord, SamplePathsStrongestKindFirstOnceEachUpToTwenty) {
  const GuardSeen seen = seen_of({{"M:z.docx", 'M'},
                                  {"M:a.docx", 'M'},
                                  {"S:a.docx", 'S'},
                                  {"C:c.txt", 'C'},
                                  {"R:r.locky", 'R'},
                                  {"M:old.docx", 'A'},
                                  {"M:c.txt", 'M'}});
  // Among the overwrites "a.docx" and "c.txt" are already taken by stronger kinds, and
  // "M:old.docx" is acknowledged, which leaves only "z.docx".
  EXPECT_EQ(sample_paths(seen), (std::vector<std::string>{"r.locky", "c.txt", "a.docx", "z.docx"}));

  GuardSeen many;
  for (int i = 0; i < 30; ++i) {
    // Starting at 100 keeps all numbers at three digits, so key order equals numeric order. After
    // "note.txt" there is room for 19 overwrites, f100 to f118.
    many["M:f" + std::to_string(100 + i)] = GuardSeenEntry{"M", 1};
  }
  many["R:note.txt"] = GuardSeenEntry{"R", 1};
  const std::vector<std::string> paths = sample_paths(many);
  ASSERT_EQ(paths.size(), 20u);
  EXPECT_EQ(paths.front(), "note.txt");
  EXPECT_EQ(paths[1], "f100");
  EXPECT_EQ(paths.back(), "f118");
}

TEST(GuardRecord, PausedText) {
  const PausedRecord record{{52, 0, 0, 0}, {"a.docx", "b.docx"}};
  EXPECT_EQ(paused_text(record), "52\t0\t0\t0\na.docx\nb.docx");
  EXPECT_EQ(parse_paused_text(paused_text(record)), record);
  EXPECT_EQ(paused_text({{1, 2, 3, 4}, {}}), "1\t2\t3\t4");
  EXPECT_EQ(parse_paused_text("1\t2\t3\t4"), (PausedRecord{{1, 2, 3, 4}, {}}));
}

TEST(GuardRecord, PausedTextReadsLeniently) {
  struct Case {
    std::string text;
    PausedRecord record;
  };
  // A bad count becomes 0 without disturbing its neighbours, and a fifth count is ignored. A line
  // feed always announces a path, even an empty one, so "4\n" yields one empty path while "4"
  // yields none.
  const std::vector<Case> cases = {
      {"", {}},
      {"7", {{7, 0, 0, 0}, {}}},
      {"+7\tx\t\t9", {{7, 0, 0, 9}, {}}},
      {"18446744073709551616\t1\t1\t1", {{0, 1, 1, 1}, {}}},  // above 64 bits
      {"1\t2\t3\t4\t5", {{1, 2, 3, 4}, {}}},
      {"1\t2\t3\t4\n", {{1, 2, 3, 4}, {""}}},
      {"\na\n\nb", {{0, 0, 0, 0}, {"a", "", "b"}}},
      {"-1\t2\n", {{0, 2, 0, 0}, {""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_paused_text(c.text), c.record) << c.text;
}

}  // namespace guard_guard_record_test
}  // namespace
}  // namespace engine
