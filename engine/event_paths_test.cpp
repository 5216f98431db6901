/*
 * Checks how map_paths rewrites the paths an event carries and how map_text_list rewrites a plain
 * list. The table from cases() pairs an event with the result expected under mark, whose angle
 * brackets make a mapped text visible, and the first test runs it row by row. The remaining tests
 * cover what the table does not show: an absent copy, the order of the callback's calls, and the
 * list function alone.
 */
#include "engine/event_paths.h"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/engine_event.h"

namespace engine {
namespace {
namespace event_paths_test {

using E = EngineEventCases;
using platform::NameIssue;
using protocol::ChangeDirection;
using Texts = std::vector<std::string>;

// Marks every text it is given, so a mapped member shows "<...>" and a kept one does not.
std::string mark(std::string_view text) { return fmt::format("<{}>", text); }

// `mapped` is written out by hand as what map_paths must return for `event` under mark, so a row
// states which members count as paths.
struct Case {
  EngineEvent event;
  EngineEvent mapped;
};

// One event of each variant; the members that are not paths hold path-like texts too, to show
// they are left alone.
std::vector<Case> cases() {
  // Shared by both sides of the ItemError row: the error's own texts must come back as they were,
  // although "a/b" looks like a path, while the event's "e" becomes "<e>".
  SyncError blocked = SyncError::Blocked{BlockedReason::Unknown, "a/b", "fam", "rule a/b"};
  // A member without brackets on the right is expected to stay as it is, such as the "aside/c" of
  // a copy set aside. The mass change repeats "s1" and holds an empty text, so dropping duplicates
  // or blanks, or sorting the list, would fail its row.
  return {
      {E::StateChanged{SyncState::Paused{PauseReason::User}},
       E::StateChanged{SyncState::Paused{PauseReason::User}}},
      {E::Progress{1, 2, 3, 4}, E::Progress{1, 2, 3, 4}},
      {E::AttentionResolved{"a/b"}, E::AttentionResolved{"<a/b>"}},
      {E::ItemSynced{"a", ChangeDirection::Download, SyncAction::Moved},
       E::ItemSynced{"<a>", ChangeDirection::Download, SyncAction::Moved}},
      {E::Conflict{"a.txt", "a (conflitto).txt"}, E::Conflict{"<a.txt>", "<a (conflitto).txt>"}},
      {E::IncompatibleName{"x/a:b", NameIssue::collision("x/c"), "n7", "https://w.example/n7"},
       E::IncompatibleName{"<x/a:b>", NameIssue::collision("x/c"), "n7", "https://w.example/n7"}},
      {E::Scanning{"s"}, E::Scanning{"<s>"}},
      {E::Rejected{"r", RejectReason::Infected}, E::Rejected{"<r>", RejectReason::Infected}},
      {E::ReadOnlyViolation{"ro", protocol::ReadOnlyReason::Permission, "ro copy"},
       E::ReadOnlyViolation{"<ro>", protocol::ReadOnlyReason::Permission, "<ro copy>"}},
      {E::QuotaFull{10, 20}, E::QuotaFull{10, 20}},
      {E::QuotaUpdated{10, std::nullopt}, E::QuotaUpdated{10, std::nullopt}},
      {E::MassChangePending{"m1", protocol::MassChangeKind::Delete, ChangeDirection::Upload, 7,
                            Texts{"s1", "s2", "s1"}, Texts{"sh"}, Texts{"p3", "", "p1", "p2"}},
       E::MassChangePending{"m1", protocol::MassChangeKind::Delete, ChangeDirection::Upload, 7,
                            Texts{"<s1>", "<s2>", "<s1>"}, Texts{"<sh>"},
                            Texts{"<p3>", "<>", "<p1>", "<p2>"}}},
      {E::UploadGuardTriggered{1, 2, 3, 4, Texts{"g2", "g1"}},
       E::UploadGuardTriggered{1, 2, 3, 4, Texts{"<g2>", "<g1>"}}},
      {E::Locked{"l"}, E::Locked{"<l>"}},
      {E::ItemError{"e", blocked}, E::ItemError{"<e>", blocked}},
      {E::FullResync{}, E::FullResync{}},
      {E::ModifiedWhileRemoved{"w"}, E::ModifiedWhileRemoved{"<w>"}},
      {E::RenamedToExcluded{"d/x.tmp", "x.tmp"}, E::RenamedToExcluded{"<d/x.tmp>", "x.tmp"}},
      {E::RoleRestricted{"rr", RestrictedAction::Delete},
       E::RoleRestricted{"<rr>", RestrictedAction::Delete}},
      {E::LocalCopySetAside{"c", "aside/c"}, E::LocalCopySetAside{"<c>", "aside/c"}},
      {E::CrossPerimeterMove{"cp", true}, E::CrossPerimeterMove{"<cp>", true}},
      {E::SelectiveSetAside{"sa", "aside/sa"}, E::SelectiveSetAside{"<sa>", "aside/sa"}},
      {E::SpaceFreed{5, 6}, E::SpaceFreed{5, 6}},
  };
}

TEST(EventPathsTest, EachVariantHasExactlyItsPathsMapped) {
  // A set, so two rows of one variant count once and cannot hide a variant that has no row.
  std::set<std::size_t> variants;
  for (const Case& c : cases()) {
    variants.insert(c.event.index());
    EXPECT_EQ(EngineEvent::map_paths(c.event, mark), c.mapped) << to_json_text(c.event);
  }
  // The table holds every variant, so one added to the event needs a row here too.
  EXPECT_EQ(variants.size(), EngineEvent::kCaseCount);
}

// Since mark turns even an empty text into "<>", calling it for the missing copy would break the
// equality.
TEST(EventPathsTest, ReadOnlyViolationWithoutACopyStaysWithout) {
  const EngineEvent event = E::ReadOnlyViolation{"ro", protocol::ReadOnlyReason::Permission, {}};
  EXPECT_EQ(EngineEvent::map_paths(event, mark),
            EngineEvent(E::ReadOnlyViolation{"<ro>", protocol::ReadOnlyReason::Permission, {}}));
}

TEST(EventPathsTest, MappingIsCalledOncePerTextInListOrder) {
  Texts seen;
  // Returns its text unchanged, so the mapped event must equal the input and `seen` alone tells
  // which calls were made. The view is copied into a string, so the record does not depend on the
  // event's storage.
  const auto record = [&](std::string_view text) {
    seen.emplace_back(text);
    return std::string(text);
  };
  // "a" stands in two lists and must be passed twice, so a result remembered from the first call
  // would show; the empty list between them adds no call.
  const EngineEvent event = E::MassChangePending{"m",
                                                 protocol::MassChangeKind::Delete,
                                                 ChangeDirection::Download,
                                                 3,
                                                 Texts{"a", "b"},
                                                 Texts{},
                                                 Texts{"c", "a"}};
  EXPECT_EQ(EngineEvent::map_paths(event, record), event);
  // Relies on the mapping above having run, as that is what fills `seen`.
  EXPECT_EQ(seen, (Texts{"a", "b", "c", "a"}));
}

// An empty list stays empty, whereas an empty text inside a list is still mapped, to "<>".
TEST(EventPathsTest, TextListKeepsLengthAndOrder) {
  EXPECT_EQ(map_text_list({}, mark), Texts{});
  EXPECT_EQ(map_text_list({"b", "a", "b", ""}, mark), (Texts{"<b>", "<a>", "<b>", "<>"}));
}

}  // namespace event_paths_test
}  // namespace
}  // namespace engine
