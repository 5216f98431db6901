/*
 * Runs the three folder walks against real scratch folders. The emptiness and stopping rules are
 * tables whose contents fill() puts on disk; listing order, unreadable folders and marker removal
 * have tests of their own. Directory order is up to the file system, so the scan tests that list
 * several entries sort the result or accept any permitted subset. The permission test runs in a
 * child process, because it gives up privileges.
 */
#include "service/root/folder_walks.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs/posix_test_support.h"

namespace service {
namespace {
namespace root_folder_walks_test {

using platform::RelPath;
using platform::std_fs::test::ScratchDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What a case puts in the root: files by relative path ("a/b" makes the folder a), folders
// (ending in "/"), links and FIFOs.
struct Content {
  // The empty defaults let a table row name just the kinds of entry it needs.
  std::vector<std::string> files = {};
  std::vector<std::string> folders = {};
  std::vector<std::string> links = {};
  std::vector<std::string> fifos = {};
};

void fill(const ScratchDir& dir, const Content& content) {
  for (const std::string& folder : content.folders) dir.mkdir(folder);
  for (const std::string& file : content.files) dir.write(file, "x");
  // Links come after files because a link may lie in a folder that writing a file has created, as
  // a/link does beside a/ok.txt.
  for (const std::string& link : content.links) dir.symlink(link, "/etc");
  for (const std::string& fifo : content.fifos) dir.fifo(fifo);
}

// Each row isolates one rule of folder_is_empty. Several come in pairs that differ in a single
// point: a staging folder in capitals is still recognised while the download prefix in capitals is
// not, and a FIFO is content unless its name is one of the desktop's, since the name decides and
// not the type.
TEST(FolderIsEmpty, TableOfContents) {
  struct Case {
    const char* what;
    Content content;
    bool empty;
  } cases[] = {
      {"nothing", {}, true},
      {"desktop junk in any letter case",
       {.files = {"Thumbs.db", "desktop.ini", ".DS_Store", ".localized", "THUMBS.DB",
                  "Desktop.INI"}},
       true},
      {"the service's own names",
       {.files = {".~sync-owner", ".~sync-workspaces", ".~SYNC-whatever"}, .folders = {".~sync-x"}},
       true},
      {"a staging folder of downloads only",
       {.files = {".~sync-staging/dl-1", ".~sync-staging/dl-2-abc"}},
       true},
      {"an empty staging folder", {.folders = {".~sync-staging"}}, true},
      {"a staging folder in capitals", {.files = {".~SYNC-STAGING/dl-1"}}, true},
      {"a staging file, not a folder", {.files = {".~sync-staging"}}, true},
      {"a staging folder holding another name",
       {.files = {".~sync-staging/dl-1", ".~sync-staging/notes.txt"}},
       false},
      {"the download prefix in capitals", {.files = {".~sync-staging/DL-1"}}, false},
      {"one ordinary file", {.files = {"a.txt"}}, false},
      {"an ordinary folder", {.folders = {"Progetti"}}, false},
      {"an empty ordinary folder beside junk", {.files = {"Thumbs.db"}, .folders = {"x"}}, false},
      {"a name that only resembles a marker", {.files = {".~sync"}}, false},
      {"a FIFO", {.fifos = {"pipe"}}, false},
      {"a link", {.links = {"etc"}}, false},
      {"a FIFO named like junk", {.fifos = {"thumbs.db"}}, true},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so that nothing left by an earlier one can count as content.
    ScratchDir dir;
    fill(dir, c.content);
    EXPECT_EQ(folder_is_empty(dir.path()), c.empty) << c.what;
  }
}

TEST(FolderIsEmpty, NamesThatAreNotTextAreContent) {
  ScratchDir dir;
  // The byte 0xE9 opens a three-byte UTF-8 sequence that never continues, so the name is not valid
  // text.
  dir.write("caf\xe9", "x");
  EXPECT_FALSE(folder_is_empty(dir.path()));
  ScratchDir staging;
  // The name has the download prefix, so it is the invalid byte alone that makes the staging
  // folder count as content.
  staging.write(".~sync-staging/dl-\xff", "x");
  EXPECT_FALSE(folder_is_empty(staging.path()));
}

TEST(FolderIsEmpty, WhatCannotBeListedIsEmpty) {
  ScratchDir dir;
  dir.write("file", "x");
  dir.fifo("pipe");
  // Four ways for the root to fail to open: nothing at the path, a regular file, a FIFO and an
  // empty path. All of them take the early return that answers true.
  EXPECT_TRUE(folder_is_empty(dir / "missing"));
  EXPECT_TRUE(folder_is_empty(dir / "file"));
  EXPECT_TRUE(folder_is_empty(dir / "pipe"));  // never opened for reading: no hang
  EXPECT_TRUE(folder_is_empty(""));
  // A root that is a link is followed, as the engine follows it.
  dir.write("real/a.txt", "x");
  dir.symlink("linked", dir / "real");
  EXPECT_FALSE(folder_is_empty(dir / "linked"));
}

// Turns paths into plain strings, keeping their order, so that they can be compared with literals.
std::vector<std::string> texts(const std::vector<RelPath>& paths) {
  std::vector<std::string> out;
  for (const RelPath& path : paths) out.push_back(path.text());
  return out;
}

const ScanNameFilter kAll = [](std::string_view) { return true; };

// Three files are expected out of everything written here. The empty folder adds no path, the
// names beginning ".~sync" are skipped even without a dash, and the folder with an invalid name is
// skipped together with the valid file inside it.
TEST(ScanTree, ListsFilesPreOrderBelowTheGivenComponents) {
  ScratchDir dir;
  dir.write("a.txt", "x");
  dir.write("b/c.txt", "x");
  dir.write("b/d/e.txt", "x");
  dir.mkdir("b/empty");
  dir.write(".~sync-staging/dl-1", "x");
  dir.write(".~sync", "x");
  dir.write(".~synced.txt", "x");
  dir.write("b/.~sync-share", "x");
  dir.write("b/bad\xff.txt", "x");
  dir.write("b/bad\xff/inside.txt", "x");
  std::vector<RelPath> out;
  EXPECT_FALSE(scan_tree(kAll, dir.path(), out, {"Spazi", "Uno"}));
  std::vector<std::string> found = texts(out);
  // Siblings may come in any order, so the set of paths is compared sorted; the unsorted list is
  // kept for the order check below.
  std::sort(found.begin(), found.end());
  EXPECT_THAT(found, ElementsAre("Spazi/Uno/a.txt", "Spazi/Uno/b/c.txt", "Spazi/Uno/b/d/e.txt"));
  // Pre-order: everything below a folder comes in one run.
  std::vector<std::size_t> below_b;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].text().starts_with("Spazi/Uno/b/")) below_b.push_back(i);
  }
  ASSERT_EQ(below_b.size(), 2u);
  // a.txt may come before or after the run, giving positions 1 and 2 or 0 and 1. Positions 0 and 2
  // would mean it had split the contents of b.
  EXPECT_EQ(below_b[1], below_b[0] + 1);
}

// In each row one entry has to stop the scan. Whether the plain file beside it was listed first
// depends on directory order, so the test accepts an empty list as well as the kept file, but
// nothing else.
TEST(ScanTree, StopsAtWhatItMustNotHandle) {
  struct Case {
    const char* what;
    Content content;
    ScanNameFilter filter;
    std::vector<std::string> kept;  // which of the plain files may have been listed first
  } cases[] = {
      {"a link deep down", {.files = {"a/ok.txt"}, .links = {"a/link"}}, kAll, {"a/ok.txt"}},
      {"a FIFO", {.files = {"ok.txt"}, .fifos = {"pipe"}}, kAll, {"ok.txt"}},
      {"a name the filter refuses",
       {.files = {"ok.txt", "sub/refused.tmp"}},
       [](std::string_view name) { return !name.ends_with(".tmp"); },
       {"ok.txt"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    fill(dir, c.content);
    std::vector<RelPath> out;
    EXPECT_TRUE(scan_tree(c.filter, dir.path(), out, {})) << c.what;
    for (const std::string& listed : texts(out)) {
      EXPECT_NE(std::find(c.kept.begin(), c.kept.end(), listed), c.kept.end())
          << c.what << ": " << listed;
    }
  }
}

// The same kind of link stops the scan under an ordinary name. Here the prefix is tested first, so
// the scan runs to its end and still lists ok.txt.
TEST(ScanTree, LinksAndStagingOfTheServiceAreSkippedNotStopping) {
  ScratchDir dir;
  dir.write("ok.txt", "x");
  dir.symlink(".~sync-link", "/etc");
  std::vector<RelPath> out;
  EXPECT_FALSE(scan_tree(kAll, dir.path(), out, {}));
  EXPECT_THAT(texts(out), ElementsAre("ok.txt"));
}

TEST(ScanTree, AFolderThatCannotBeListed) {
  ScratchDir dir;
  dir.write("file", "x");
  std::vector<RelPath> out;
  // Nothing is appended in either case, so the return value is the one sign that tells a missing
  // folder from something at the path that cannot be listed.
  EXPECT_FALSE(scan_tree(kAll, dir / "missing", out, {}));
  EXPECT_TRUE(scan_tree(kAll, dir / "file", out, {}));
  EXPECT_THAT(out, IsEmpty());
}

TEST(ScanTree, AnUnreadableSubfolderStopsTheScan) {
  ScratchDir dir;
  dir.write("open/a.txt", "x");
  dir.write("locked/b.txt", "x");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "locked").c_str(), 0);
  // Mode 0 does not keep root from reading a folder, so the scan has to run without privileges.
  // They are dropped in a child to leave the test process as it was. The child reports by text: an
  // empty string means success.
  VELUCARTA_EXPECT_CHILD_OK(platform::std_fs::test::in_child([&]() -> std::string {
    if (std::string dropped = platform::std_fs::test::drop_privileges(); !dropped.empty()) {
      return dropped;
    }
    std::vector<RelPath> out;
    // Only the stop is required: open/a.txt may or may not have been listed before the locked
    // folder was reached.
    if (!scan_tree(kAll, dir.path(), out, {})) return "the scan went past a locked folder";
    for (const RelPath& path : out) {
      if (path.text() == "locked/b.txt") return "a locked file was listed";
    }
    return {};
  }));
}

// Places the six names at depths 0 to 3 and in a staging folder, then adds near misses: another
// suffix, capitals, a folder and a FIFO with marker names, and a link to a folder outside. After
// one call from depth 0, the markers at depths 0, 1 and 2 are gone and the rest stays.
TEST(RemoveMarkers, RemovesTheSixMarkersDownToTwoLevels) {
  ScratchDir dir;
  const std::vector<std::string> names{".~sync-owner",      ".~sync-share",
                                       ".~sync-shared",     ".~sync-workspace",
                                       ".~sync-workspaces", ".~sync-plesk-backup"};
  for (const std::string& name : names) {
    dir.write(name, "x");
    dir.write("Spazi/" + name, "x");
    dir.write("Spazi/Uno/" + name, "x");
    dir.write("Spazi/Uno/deep/" + name, "x");  // below depth 2: stays
    dir.write(".~sync-staging/" + name, "x");  // the program's own folder: stays
  }
  dir.write(".~sync-other", "x");           // not one of the six
  dir.write("Spazi/.~SYNC-OWNER", "x");     // the names are exact
  dir.mkdir("Spazi/Due/.~sync-workspace");  // a folder of that name stays
  dir.fifo("Spazi/Due/.~sync-share");       // only regular files go
  ScratchDir outside;
  // A marker in the link's target shows whether the walk went through the link: it would be
  // deleted if it had.
  outside.write(".~sync-owner", "x");
  dir.symlink("Spazi/link", outside.path());  // never followed
  remove_markers(dir.path(), 0);
  for (const std::string& name : names) {
    EXPECT_FALSE(dir.exists(name)) << name;
    EXPECT_FALSE(dir.exists("Spazi/" + name)) << name;
    EXPECT_FALSE(dir.exists("Spazi/Uno/" + name)) << name;
    EXPECT_TRUE(dir.exists("Spazi/Uno/deep/" + name)) << name;
    EXPECT_TRUE(dir.exists(".~sync-staging/" + name)) << name;
  }
  EXPECT_TRUE(dir.exists(".~sync-other"));
  EXPECT_TRUE(dir.exists("Spazi/.~SYNC-OWNER"));
  EXPECT_TRUE(dir.exists("Spazi/Due/.~sync-workspace"));
  EXPECT_TRUE(dir.exists("Spazi/Due/.~sync-share"));
  EXPECT_TRUE(outside.exists(".~sync-owner"));
}

TEST(RemoveMarkers, StartsDeeperWhenAsked) {
  ScratchDir dir;
  dir.write(".~sync-share", "x");
  dir.write("sub/.~sync-share", "x");
  // The folder is declared to be at the depth limit already, so its own marker goes, but sub is
  // not entered: 2 + 0 is not below 2.
  remove_markers(dir.path(), 2);
  EXPECT_FALSE(dir.exists(".~sync-share"));
  EXPECT_TRUE(dir.exists("sub/.~sync-share"));
  remove_markers(dir / "missing", 0);  // nothing to do, no failure
}

}  // namespace root_folder_walks_test
}  // namespace
}  // namespace service
