/*
 * Checks the summary and list helpers with records and candidates built in memory, so no database
 * is opened. The file count and the summary flags are driven by case tables, with SCOPED_TRACE
 * naming the failing row. The list helpers are checked on small inputs whose order is deliberately
 * not sorted, or whose entries repeat, so that a helper that sorted or removed duplicates would
 * fail. Two tests also compare addresses to prove that results refer to the candidates' storage.
 */
#include "engine/db/mass_change_summary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {
namespace db_mass_change_summary_test {

using db::MassCategory;
using db::MassChange;
using db::MassState;

using Texts = std::vector<std::string>;
using Positions = std::vector<std::size_t>;

// Builds a pending record with a fixed id and one shared folder. The sample defaults to empty,
// which suits the tests that look at items alone; those records do not have parallel lists.
MassChange record(MassCategory category, Texts items, Texts sample = {}) {
  return MassChange{"id-1",           category,          MassState::Pending,
                    std::move(items), std::move(sample), {"Team"}};
}

TEST(MassFileCount, CountsPathsThatNameFiles) {
  struct Case {
    Texts paths;
    std::uint64_t files;
  };
  // The rule looks at the last character alone: "a//" and "/" are folders, while "" has no last
  // character and counts as a file. Repeated paths are counted each time, so "", "" and "x/" give
  // 2.
  const Case cases[] = {
      {{}, 0},
      {{""}, 1},
      {{"a"}, 1},
      {{"a/"}, 0},
      {{"/"}, 0},
      {{"a//"}, 0},
      {{"dir/", "dir/a", "dir/b"}, 2},
      {{"", "", "x/"}, 2},
      {{"a/b/c.txt", "a/b/", "a/"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.paths));
    EXPECT_EQ(file_count(c.paths), c.files);
  }
}

TEST(SummarizeMassChange, FlagsFollowTheCategoryAndTheFileCount) {
  struct Case {
    const char* label;
    MassCategory category;
    Texts sample;
    std::uint64_t threshold;
    std::uint64_t files;
    bool is_modification;
    bool is_download;
    bool whole_folder;
  };
  const Texts folder_and_two_files{"d/", "d/a", "d/b"};
  // The sample with one folder and two files has a count of 2, so thresholds 1, 2 and 3 lie on
  // both sides of the >= comparison. The other categories use threshold 0, which a deletion upload
  // with files would reach, to show that the category alone keeps whole_folder false.
  const Case cases[] = {
      {"deletion reaching the threshold", MassCategory::DeleteUpload, folder_and_two_files, 2, 2,
       false, false, true},
      {"deletion below the threshold", MassCategory::DeleteUpload, folder_and_two_files, 3, 2,
       false, false, false},
      {"deletion above the threshold", MassCategory::DeleteUpload, folder_and_two_files, 1, 2,
       false, false, true},
      {"only folders, even with threshold 0",
       MassCategory::DeleteUpload,
       {"a/", "b/"},
       0,
       0,
       false,
       false,
       false},
      {"an empty path counts as a file",
       MassCategory::DeleteUpload,
       {""},
       1,
       1,
       false,
       false,
       true},
      {"a modification download, whatever its count", MassCategory::ModifyDownload,
       folder_and_two_files, 0, 2, true, true, false},
      {"a modification upload", MassCategory::ModifyUpload, {"a"}, 0, 1, true, false, false},
      {"a deletion download", MassCategory::DeleteDownload, folder_and_two_files, 0, 2, false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MassChange change = record(c.category, {"n1", "n2", "n3"}, c.sample);
    // Two names replace the single one from record(), so that a lost or swapped entry would show.
    change.shared = {"Shared A", "Shared B"};
    // The record is passed as a copy and the results are compared with the case's own lists,
    // because the function moves the lists out of its parameter.
    const PendingMassChange summary = summarize_mass_change(change, c.threshold);
    EXPECT_EQ(summary.id, "id-1");
    EXPECT_EQ(summary.paths, c.sample);
    EXPECT_EQ(summary.shared_folders, (Texts{"Shared A", "Shared B"}));
    EXPECT_EQ(summary.files, c.files);
    EXPECT_EQ(summary.is_modification, c.is_modification);
    EXPECT_EQ(summary.is_download, c.is_download);
    EXPECT_EQ(summary.whole_folder, c.whole_folder);
  }
}

TEST(MassPositions, IndicesKnownListsPositionsWhoseIdIsInTheSet) {
  const MassChange change = record(MassCategory::DeleteUpload, {"a", "b", "a", "c"});
  EXPECT_EQ(indices_known(change, {}), Positions{});
  EXPECT_EQ(indices_known(change, {"a"}), (Positions{0, 2}));
  // Positions follow the record's items, not the set: b is at 1 and c at 3, and "zz" matches
  // nothing.
  EXPECT_EQ(indices_known(change, {"c", "b", "zz"}), (Positions{1, 3}));
  // Ids are compared exactly, so "A" does not find "a".
  EXPECT_EQ(indices_known(change, {"A"}), Positions{});
  EXPECT_EQ(indices_known(record(MassCategory::DeleteUpload, {}), {"a"}), Positions{});
}

TEST(MassPositions, IndicesNewListsPositionsWhoseKeyIsNotInTheSet) {
  const MassChange change = record(MassCategory::ModifyUpload, {"a", "b", "c"});
  EXPECT_EQ(indices_new(change, {}), (Positions{0, 1, 2}));
  // Only the item whose id and category both match is left out, here position 1.
  EXPECT_EQ(indices_new(change, {{MassCategory::ModifyUpload, "b"}}), (Positions{0, 2}));
  // A key of another category leaves the position new.
  EXPECT_EQ(indices_new(change, {{MassCategory::DeleteUpload, "b"}}), (Positions{0, 1, 2}));
  EXPECT_EQ(indices_new(change, {{MassCategory::ModifyUpload, "a"},
                                 {MassCategory::ModifyUpload, "b"},
                                 {MassCategory::ModifyUpload, "c"}}),
            Positions{});
}

TEST(MassPositions, ListedItemsCopiesInTheOrderGiven) {
  const MassChange change = record(MassCategory::DeleteUpload, {"a", "b", "c"});
  EXPECT_EQ(listed_items(change, Positions{}), Texts{});
  // Descending positions give texts in that same order, and the next line shows that a repeated
  // position gives a repeated copy.
  EXPECT_EQ(listed_items(change, Positions{2, 0}), (Texts{"c", "a"}));
  EXPECT_EQ(listed_items(change, Positions{1, 1}), (Texts{"b", "b"}));
}

TEST(MassPositionsDeathTest, APositionPastTheItemsStopsTheProgram) {
  const MassChange change = record(MassCategory::DeleteUpload, {"a", "b"});
  // Position 2 equals the size of the list, the smallest position that is out of range. The
  // pattern is part of the CHECK message in listed_items, so rewording that message means changing
  // it here.
  EXPECT_DEATH((void)listed_items(change, Positions{0, 2}), "within the record's items");
}

TEST(MassCandidates, FiltersAndProjectionsKeepListOrder) {
  // The ids are out of order, so a filter or projection that sorted them would fail.
  const std::vector<MassCandidate> candidates{{"n3", "c/"}, {"n1", "a"}, {"n2", "b//"}};
  const CandidateRefs all = candidates_not_in(candidates, {});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(pair_ids(all), (Texts{"n3", "n1", "n2"}));
  EXPECT_EQ(pair_paths(all), (Texts{"c/", "a", "b//"}));

  // "n9" belongs to no candidate and has no effect; "n1" removes the middle one and the rest keep
  // their order.
  const CandidateRefs kept = candidates_not_in(candidates, {"n1", "n9"});
  EXPECT_EQ(pair_ids(kept), (Texts{"n3", "n2"}));
  EXPECT_EQ(pair_paths(kept), (Texts{"c/", "b//"}));
  // Equal addresses show that the filter refers to the caller's vector, which must therefore
  // outlive the result.
  EXPECT_EQ(&kept[0].get(), &candidates[0]);  // references, not copies

  EXPECT_TRUE(candidates_not_in(candidates, {"n1", "n2", "n3"}).empty());
  EXPECT_TRUE(pair_ids({}).empty());
}

TEST(MassCandidates, TrimPairPathsRemovesEveryTrailingSlash) {
  const std::vector<MassCandidate> candidates{{"n1", "dir/"}, {"n2", "dir//"}, {"n3", "/"},
                                              {"n4", "a/b"},  {"n5", ""},      {"n6", "/x/"}};
  // The range constructor wraps a reference to each candidate, so `candidates` has to outlive both
  // `refs` and `trimmed`.
  CandidateRefs refs(candidates.begin(), candidates.end());
  const auto trimmed = trim_pair_paths(refs);
  const std::vector<std::pair<std::string_view, std::string_view>> expected{
      {"n1", "dir"}, {"n2", "dir"}, {"n3", ""}, {"n4", "a/b"}, {"n5", ""}, {"n6", "/x"}};
  EXPECT_EQ(trimmed, expected);
  // The views borrow the candidates' own texts.
  EXPECT_EQ(trimmed[0].first.data(), candidates[0].node_id.data());
  // The path pointer is unchanged because trimming cuts from the end alone: "dir" is the first
  // three bytes of "dir/".
  EXPECT_EQ(trimmed[0].second.data(), candidates[0].path.data());
}

TEST(MassLists, FirstTextsTakesAtMostN) {
  const Texts five{"a", "b", "c", "d", "e"};
  // The values of n cover more than the size, exactly the size, fewer and zero.
  EXPECT_EQ(first_texts(five, 20), five);
  EXPECT_EQ(first_texts(five, 5), five);
  EXPECT_EQ(first_texts(five, 2), (Texts{"a", "b"}));
  EXPECT_EQ(first_texts(five, 0), Texts{});
  EXPECT_EQ(first_texts({}, 3), Texts{});
}

TEST(MassLists, CollectByCategoryGivesTheTimesOfOneCategoryInOrder) {
  // The times are neither sorted nor all positive, so the expected 30, -4, 20 shows that list
  // order is kept and that no time is filtered by its value.
  const std::vector<db::RecentEvent> events{{30, MassCategory::DeleteUpload},
                                            {10, MassCategory::ModifyUpload},
                                            {-4, MassCategory::DeleteUpload},
                                            {20, MassCategory::DeleteUpload}};
  EXPECT_EQ(collect_by_category(events, MassCategory::DeleteUpload),
            (std::vector<std::int64_t>{30, -4, 20}));
  EXPECT_EQ(collect_by_category(events, MassCategory::ModifyUpload),
            (std::vector<std::int64_t>{10}));
  EXPECT_TRUE(collect_by_category(events, MassCategory::ModifyDownload).empty());
  EXPECT_TRUE(collect_by_category({}, MassCategory::DeleteUpload).empty());
}

}  // namespace db_mass_change_summary_test
}  // namespace
}  // namespace engine
