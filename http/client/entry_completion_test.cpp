/*
 * Runs entries and whole pages through the completion and compares the result with expected JSON,
 * parsed on both sides so that member order and spacing do not count. The entry tests come first
 * and cover the single members, the decoding of a completed entry and values that are not objects.
 * The page tests then vary the two things that decide whether a root is inserted: the first-page
 * flag and the presence of the root in the list.
 */
#include "http/client/entry_completion.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/entry.h"
#include "testing/expected_matchers.h"

namespace http {
namespace {
namespace client_entry_completion_test {

using nlohmann::json;
using testing_support::IsOk;

constexpr const char* kRoot = "R7";

// Written out again rather than taken from the code under test, so a changed default on either
// side makes the comparison fail.
json made_up_root() {
  return json::parse(R"({"id": "R7", "parent_id": null, "name": "", "path": "/",
      "kind": "folder", "size": 0, "sha256": null, "revision": "r0", "status": "available",
      "read_only": null, "downloadable": true, "modified_at": "1970-01-01T00:00:00Z"})");
}

TEST(CompleteEntryValue, FillsOnlyWhatTheServerLeftOut) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    // Filled in by default, so only the last case, whose root is "7", has to name one.
    const char* root = kRoot;
  };
  const std::vector<Case> cases = {
      {"a folder with a size and a digest and nothing else",
       R"({"id": "5", "name": "Docs", "kind": "folder", "size": 99, "sha256": "ab",
           "revision": "r3"})",
       R"({"id": "5", "parent_id": "R7", "name": "Docs", "kind": "folder", "size": 0,
           "sha256": null, "revision": "r3", "modified_at": "1970-01-01T00:00:00Z",
           "downloadable": true, "status": "available", "read_only": null, "path": ""})"},
      {"the root keeps its null parent",
       R"({"id": "R7", "parent_id": null, "name": "", "path": "/", "kind": "folder",
           "revision": "r1", "modified_at": null})",
       R"({"id": "R7", "parent_id": null, "name": "", "path": "/", "kind": "folder", "size": 0,
           "sha256": null, "revision": "r1", "modified_at": "1970-01-01T00:00:00Z",
           "downloadable": true, "status": "available", "read_only": null})"},
      {"an explicit parent and every present member are kept",
       R"({"id": "8", "parent_id": "9", "name": "a.txt", "path": "/x/a.txt", "kind": "file",
           "size": 12, "sha256": "cd", "revision": "r2", "status": "infected",
           "read_only": "policy", "downloadable": false,
           "modified_at": "2025-01-02T03:04:05Z"})",
       R"({"id": "8", "parent_id": "9", "name": "a.txt", "path": "/x/a.txt", "kind": "file",
           "size": 12, "sha256": "cd", "revision": "r2", "status": "infected",
           "read_only": "policy", "downloadable": false,
           "modified_at": "2025-01-02T03:04:05Z"})"},
      {"a null parent and a null path are replaced, a file's size is not",
       R"({"id": "8", "parent_id": null, "path": null, "kind": "file", "size": 12})",
       R"({"id": "8", "parent_id": "R7", "path": "", "kind": "file", "size": 12,
           "modified_at": "1970-01-01T00:00:00Z", "downloadable": true, "status": "available",
           "read_only": null})"},
      {"an id that is a number equal to the root's text is not the root",
       R"({"id": 7, "kind": "file"})",
       R"({"id": 7, "parent_id": "7", "kind": "file", "modified_at": "1970-01-01T00:00:00Z",
           "downloadable": true, "status": "available", "read_only": null, "path": ""})",
       "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json value = json::parse(c.before);
    complete_entry_value(value, c.root);
    // Compares the whole object, so a member too many fails as surely as a missing one. In the
    // first case size 99 becomes 0 and digest "ab" becomes null although the server sent both; in
    // the second the null time is replaced while the null parent stays.
    EXPECT_EQ(value, json::parse(c.after));
  }
}

TEST(CompleteEntryValue, ACompletedSparseFolderDecodes) {
  // Has no parent, size, digest or time. Decoding it after completion shows that the filled-in
  // values are of the types and forms the decoder accepts, which comparing JSON alone would not.
  json value = json::parse(R"({"id": "5", "name": "Docs", "kind": "folder", "revision": "r3"})");
  complete_entry_value(value, kRoot);
  const auto entry = protocol::Entry::from_value(value);
  ASSERT_THAT(entry, IsOk());
  EXPECT_EQ(entry->parent_id, protocol::NodeId(kRoot));
  EXPECT_EQ(entry->size, 0u);
  EXPECT_FALSE(entry->sha256.has_value());
  EXPECT_TRUE(entry->downloadable);
  EXPECT_EQ(entry->status, protocol::AvailabilityStatus::Available);
  EXPECT_FALSE(entry->read_only.has_value());
  EXPECT_EQ(entry->modified_at.text(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(entry->path, "");
}

TEST(CompleteEntryValue, LeavesAValueThatIsNotAnObjectAlone) {
  for (const char* text : {"null", "[1, 2]", "\"5\"", "12"}) {
    json value = json::parse(text);
    complete_entry_value(value, kRoot);
    EXPECT_EQ(value, json::parse(text)) << text;
  }
}

TEST(CompleteTreeEntries, AFirstPageWithoutTheRootGainsItAtTheFront) {
  json page = json::parse(R"({"entries": [{"id": "5", "kind": "file", "size": 1}],
      "next_page_token": null, "snapshot_cursor": "c1"})");
  // The page starts with one entry and ends with two: entry "5" moves from index 0 to 1 and gets
  // its parent, and the cursor beside the array stays as it was.
  complete_tree_entries(page, kRoot, /*first_page=*/true);
  ASSERT_EQ(page["entries"].size(), 2u);
  EXPECT_EQ(page["entries"][0], made_up_root());
  EXPECT_EQ(page["entries"][1]["parent_id"], "R7");
  EXPECT_EQ(page["snapshot_cursor"], "c1");
}

TEST(CompleteTreeEntries, AnEmptyFirstPageHoldsOnlyTheRoot) {
  json page = json::parse(R"({"entries": [], "snapshot_cursor": "c1"})");
  // With no elements the loop never meets the root, so an empty space still yields one entry.
  complete_tree_entries(page, kRoot, true);
  EXPECT_EQ(page["entries"], json::array({made_up_root()}));
}

TEST(CompleteTreeEntries, ALaterPageIsOnlyCompleted) {
  json page = json::parse(R"({"entries": [{"id": "5", "kind": "file", "size": 1}]})");
  // The root is missing here too, but the flag alone prevents the insertion; entry "5" is still
  // given its parent.
  complete_tree_entries(page, kRoot, /*first_page=*/false);
  ASSERT_EQ(page["entries"].size(), 1u);
  EXPECT_EQ(page["entries"][0]["id"], "5");
  EXPECT_EQ(page["entries"][0]["parent_id"], "R7");
}

TEST(CompleteTreeEntries, APageListingTheRootIsChangedOnlyByCompletion) {
  // The root stands second, so the search has to look past the first element. Its revision "r9"
  // tells the server's own entry from the made-up one, which carries "r0".
  json page = json::parse(R"({"entries": [{"id": "5", "kind": "file", "size": 1},
      {"id": "R7", "parent_id": null, "kind": "folder", "revision": "r9", "path": "/"}]})");
  complete_tree_entries(page, kRoot, true);
  ASSERT_EQ(page["entries"].size(), 2u);
  EXPECT_EQ(page["entries"][1]["id"], "R7");
  EXPECT_EQ(page["entries"][1]["revision"], "r9");
  EXPECT_TRUE(page["entries"][1]["parent_id"].is_null());
}

TEST(CompleteTreeEntries, LeavesAnswersWithoutAnEntriesArrayAlone) {
  // Each text stops at a different check: "entries" that is an object, no "entries" at all, and a
  // top-level array. The first-page flag is set, so a root added by mistake would show.
  for (const char* text : {R"({"entries": {"id": "5"}})", R"({"snapshot_cursor": "c"})", "[]"}) {
    json value = json::parse(text);
    complete_tree_entries(value, kRoot, true);
    EXPECT_EQ(value, json::parse(text)) << text;
  }
}

}  // namespace client_entry_completion_test
}  // namespace
}  // namespace http
