/*
 * Tests the wipe of a synced root, and the clearing of a folder, on real files in a scratch
 * directory. The basic pattern is to fill the root, write the account's marker, take a snapshot of
 * what lies outside, run the wipe, then compare the counts, the names left and a second snapshot.
 * Cases that depend on a mount or on an unprivileged user run the wipe in a child process, which
 * returns its verdict as text. Races are staged by subclasses of the removal's system calls, which
 * change the tree in the middle of a wipe and then pass the call on.
 */
#include "service/wipe/wipe_tree.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/encoding/sha256.h"
#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "testing/log_lines.h"

namespace {
namespace wipe_wipe_tree_test {

using platform::std_fs::test::ChildChecks;
using platform::std_fs::test::ScratchDir;
using service::WipeCounts;
using service::WipeResult;
using service::WipeSkip;
using service::state::FolderOwner;
namespace stdfs = std::filesystem;

const FolderOwner kOwner = FolderOwner::for_account("https://archivio.example", "anna@example.it");

// Everything under `top` but the excluded folders (their own entry included): path, kind, size,
// digest and mode, read without following links.
std::map<std::string, std::string> snapshot(const std::string& top,
                                            const std::vector<std::string>& excluded) {
  // Keyed by path, so two snapshots compare equal whatever order the folders list their entries
  // in.
  std::map<std::string, std::string> seen;
  std::error_code error;
  // An error ends the walk instead of throwing, and the map then holds only what was seen before
  // it.
  for (auto it = stdfs::recursive_directory_iterator(top, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    bool skip = false;
    for (const std::string& folder : excluded) {
      // The added slash keeps the match to whole names: excluding "/t/root" drops "/t/root/a" but
      // keeps "/t/root2".
      if (path == folder || path.starts_with(folder + "/")) skip = true;
    }
    if (skip) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    // lstat describes a link itself, so a link is recorded with its own mode and size and not
    // those of its target.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    std::string digest;
    // Only regular files are opened. Opening a FIFO to read would block until a writer came, and
    // opening a link would read its target.
    if (S_ISREG(st.st_mode)) {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      platform::Sha256 sha;
      char buffer[4096];
      for (std::size_t got;
           file != nullptr && (got = std::fread(buffer, 1, sizeof buffer, file));) {
        sha.update(std::string_view(buffer, got));
      }
      if (file != nullptr) std::fclose(file);
      digest = sha.finish();
    }
    // The mode holds the kind as well as the permission bits, so a chmod shows up, and so does a
    // file replaced by a folder. The link count is left out, so removing the root's hard link to
    // an outside file does not count as a change outside.
    seen[path] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + digest;
  }
  return seen;
}

// Lists direct children only. A folder that cannot be opened gives an empty set, just as an empty
// one does, so a test that must tell them apart also checks that the folder exists.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : stdfs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A scratch world: the synced root, the data folder and what lies outside both.
struct World {
  // Declared before the three paths because members are initialised in declaration order and the
  // paths are built from it.
  ScratchDir dir;
  std::string root = dir / "root";
  std::string data = dir / "data";
  std::string outside = dir / "outside";

  World() {
    dir.mkdir("root");
    dir.mkdir("data");
    dir.write("outside/file.txt", "fuori");
    // Made read-only below. A hard link in the root shares its inode, so a chmod made through that
    // name would show in the outside snapshot.
    dir.write("outside/hard.txt", "legato");
    dir.write("outside/target/kept.txt", "resta");
    ::chmod((outside + "/hard.txt").c_str(), 0444);
  }
  // Aborts on failure, because a root left without its marker would be skipped as NoMarker and the
  // test would then fail for a misleading reason.
  void mark(const FolderOwner& owner = kOwner) const {
    if (!FolderOwner::write(owner, root)) std::abort();
  }
  WipeResult wipe(
      const service::RemovalSyscalls& calls = service::system_removal_syscalls()) const {
    // The data folder is passed as an application folder. It lies beside the root, neither inside
    // it nor around it, so it does not cause a refusal.
    const std::vector<std::string> apps{data};
    return service::wipe_local_data(root, kOwner, std::nullopt, apps, calls);
  }
  std::map<std::string, std::string> outside_view() const {
    return snapshot(dir.path(), {root, data});
  }
  bool marked() const { return dir.exists("root/.~sync-owner"); }
};

// The user's tree: nested and read-only folders and files, links to a folder and a file
// outside, a hard link to an outside file, a FIFO, a name that is not UTF-8, another marker.
// Ten entries that are not folders.
void fill_user_tree(const World& w) {
  // The ten are a.txt, b.txt, c.txt and r.txt, the two links, the hard link, the FIFO, the .bin
  // file and .~sync-workspaces. The owner marker is written separately by mark() and is not among
  // them.
  w.dir.write("root/docs/a.txt", "a");
  w.dir.write("root/docs/deep/b.txt", "b");
  w.dir.write("root/docs/deep/deeper/c.txt", "c");
  // The folder is made read-only too. Removing a name needs write permission on the folder that
  // holds it, so for an ordinary user mode 0555 on ro is the obstacle, not 0444 on the file.
  w.dir.write("root/ro/r.txt", "r");
  ::chmod((w.root + "/ro/r.txt").c_str(), 0444);
  ::chmod((w.root + "/ro").c_str(), 0555);
  w.dir.mkdir("root/empty");
  w.dir.symlink("root/link_dir", w.outside + "/target");
  w.dir.symlink("root/link_file", w.outside + "/file.txt");
  ::link((w.outside + "/hard.txt").c_str(), (w.root + "/hard").c_str());
  w.dir.fifo("root/fifo");
  w.dir.write("root/\xff\xfe.bin", "x");
  w.dir.write("root/.~sync-workspaces", "{}");
}

// Each test logs into its own scratch folder, so log() reads back only what was written there.
class WipeTree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service::logfile::init(logs_.path())); }
  std::vector<std::string> log() const { return test_support::log_lines_in(logs_.path()); }

  ScratchDir logs_;
};

TEST_F(WipeTree, DeletesEverythingOfTheAccountAndNothingElse) {
  World w;
  fill_user_tree(w);
  w.mark();
  const auto before = w.outside_view();

  const WipeResult result = w.wipe();
  service::report_wipe_result(result);

  // Ten removals and no errors: the folders and the owner marker are removed as well but are not
  // counted.
  EXPECT_EQ(result, (WipeResult{std::nullopt, {10, 0}}));
  EXPECT_EQ(result.report(), (protocol::WipeDoneReport{10, 0}));
  EXPECT_TRUE(names_in(w.root).empty()) << "the marker goes last, without errors";
  EXPECT_TRUE(w.dir.exists("root"));
  EXPECT_EQ(w.outside_view(), before);
  // The whole list is compared, so a second line logged during the wipe would fail the test too.
  EXPECT_EQ(log(), std::vector<std::string>{
                       "AVVISO cancellazione a distanza eseguita: 10 file cancellati, 0 errori"});
}

TEST_F(WipeTree, AMountPointInsideIsAnErrorAndItsContentStays) {
  World w;
  w.dir.write("outside/mounted/inner.txt", "montato");
  w.dir.write("root/a.txt", "a");
  w.dir.mkdir("root/mnt");
  w.mark();
  // Taken before the child mounts this outside folder on root/mnt. If the wipe went through the
  // mount, inner.txt would be missing from the second snapshot.
  const auto before = w.outside_view();
  VELUCARTA_EXPECT_CHILD_OK(platform::std_fs::test::in_child([&] {
    namespace t = platform::std_fs::test;
    // Both helpers return an empty string on success. The namespace has to be entered before the
    // mount is made, and a refusal from either one ends the child with that text.
    if (std::string refused = t::enter_mount_namespace(); !refused.empty()) return refused;
    if (std::string refused = t::mount_at(w.outside + "/mounted", w.root + "/mnt");
        !refused.empty()) {
      return refused;
    }
    // The checks are gathered and handed back as the child's verdict, since a gtest failure
    // recorded in another process would not reach this one.
    ChildChecks checks;
    const WipeResult result = w.wipe();
    // a.txt is the one removal and the mount point the one error; inner.txt adds to neither count.
    checks.that(result == (WipeResult{std::nullopt, {1, 1}}), "one file removed, one error");
    checks.that(w.marked(), "the marker stays after an error");
    checks.that(w.dir.read("root/mnt/inner.txt") == "montato", "the mount is not entered");
    return checks.verdict();
  }));
  EXPECT_EQ(w.outside_view(), before);
}

// Gives the whole world to the user "nobody", whom the child then becomes.
void give_to_nobody(const std::string& top) {
  ::lchown(top.c_str(), 65534, 65534);
  // lchown changes the owner of a link itself, and the iterator does not descend into linked
  // folders, so nothing beyond the tree changes hands.
  for (const auto& entry : stdfs::recursive_directory_iterator(top)) {
    ::lchown(entry.path().c_str(), 65534, 65534);
  }
}

TEST_F(WipeTree, ReadOnlyEntriesGoAndAnUnlistableFolderStaysAsOneError) {
  World w;
  w.dir.write("root/top.txt", "t");
  w.dir.write("root/sub/f.txt", "f");
  w.dir.write("root/locked/secret.txt", "s");
  ::link((w.outside + "/hard.txt").c_str(), (w.root + "/hard").c_str());
  w.mark();
  // Only a file's owner or a privileged process may change its mode, so the child must own the
  // tree before the wipe can open up its read-only folders. The marker is already written, as the
  // root becomes read-only just below.
  give_to_nobody(w.dir.path());
  ::chmod((w.root + "/top.txt").c_str(), 0444);
  ::chmod((w.root + "/sub/f.txt").c_str(), 0444);
  ::chmod((w.root + "/sub").c_str(), 0555);
  ::chmod((w.root + "/locked").c_str(), 0000);
  ::chmod(w.root.c_str(), 0555);
  const auto before = w.outside_view();
  VELUCARTA_EXPECT_CHILD_OK(platform::std_fs::test::in_child([&] {
    // Permission bits do not hold root back: with its privileges kept, the child could list the
    // folder of mode 0000 and the case would not arise.
    if (std::string refused = platform::std_fs::test::drop_privileges(); !refused.empty()) {
      return refused;
    }
    ChildChecks checks;
    const WipeResult result = w.wipe();
    // The three are top.txt, sub/f.txt and the hard link. The locked folder is one error however
    // much it holds, and the removed folder sub is not counted.
    checks.that(result == (WipeResult{std::nullopt, {3, 1}}),
                "three files removed, the unlistable folder one error: " +
                    std::to_string(result.counts.removed) + " " +
                    std::to_string(result.counts.errors));
    checks.that(w.marked(), "the marker stays after an error");
    checks.that(w.dir.exists("root/locked"), "the unlistable folder stays");
    checks.that(!w.dir.exists("root/sub"), "a read-only folder goes");
    return checks.verdict();
  }));
  EXPECT_EQ(w.outside_view(), before) << "the outside file's mode is its own";
  // Checked here and not in the child, where mode 0000 keeps the unprivileged user from looking
  // inside.
  EXPECT_TRUE(w.dir.exists("root/locked/secret.txt"));
}

// Removes listed entries before the removal reaches them, as another program could.
class VanishingEntries : public service::RemovalSyscalls {
 public:
  explicit VanishingEntries(const World& w) : w_(w) {}
  int unlink_at(int dir, const char* name, int flags) const override {
    // Acts on the first removal only, at a point where the wipe has already begun.
    if (!done_) {
      done_ = true;
      for (const char* gone : {"gone.txt", "self_gone.txt"}) {
        ::unlink((w_.root + "/" + gone).c_str());
      }
      stdfs::remove_all(w_.root + "/gone_dir");
    }
    // The first call is still passed on, even if its own entry was just deleted, so the wipe also
    // meets a name that vanishes between its decision and the call.
    return RemovalSyscalls::unlink_at(dir, name, flags);
  }

 private:
  const World& w_;
  // Mutable because the overridden call is const.
  mutable bool done_ = false;
};

TEST_F(WipeTree, EntriesGoneBeforeTheirTurnCountNowhere) {
  World w;
  w.dir.write("root/kept_for_last.txt", "a");
  w.dir.write("root/gone.txt", "g");
  w.dir.write("root/self_gone.txt", "s");
  w.dir.mkdir("root/gone_dir");
  w.mark();
  // The first removal takes all three away, whichever entry it was for.
  const VanishingEntries calls(w);
  const WipeResult result = w.wipe(calls);
  // The count is one whichever entry comes first: if it is kept_for_last.txt, the others are
  // already gone afterwards; if it is gone.txt, that call finds nothing and kept_for_last.txt is
  // counted later.
  EXPECT_EQ(result, (WipeResult{std::nullopt, {1, 0}}));
  EXPECT_FALSE(w.marked());
  EXPECT_TRUE(names_in(w.root).empty());
}

// Swaps the folder for a link to an outside folder just before the walk enters it.
class SwappedFolder : public service::RemovalSyscalls {
 public:
  explicit SwappedFolder(const World& w) : w_(w) {}
  void change_mode_at(int dir, const char* name, const struct statx& seen,
                      std::uint32_t mode) const override {
    if (std::string_view(name) == "swapped") {
      // The real folder is moved away first, because symlink fails while the name is taken. Its
      // file then lies in outside/aside, where the test looks for it.
      std::rename((w_.root + "/swapped").c_str(), (w_.outside + "/aside").c_str());
      ::symlink((w_.outside + "/target").c_str(), (w_.root + "/swapped").c_str());
    }
    // `seen` still describes the folder from before the swap, while `name` now leads to the link.
    RemovalSyscalls::change_mode_at(dir, name, seen, mode);
  }

 private:
  const World& w_;
};

TEST_F(WipeTree, AFolderSwappedForALinkIsRemovedAsALink) {
  World w;
  w.dir.write("root/swapped/x.txt", "x");
  ::chmod((w.root + "/swapped").c_str(), 0555);
  w.mark();
  const SwappedFolder calls(w);
  const WipeResult result = w.wipe(calls);
  // The one removal is the link itself; x.txt left the root with its folder and is not counted.
  EXPECT_EQ(result, (WipeResult{std::nullopt, {1, 0}}));
  EXPECT_TRUE(names_in(w.root).empty());
  EXPECT_EQ(w.dir.read("outside/target/kept.txt"), "resta");
  EXPECT_EQ(w.dir.read("outside/aside/x.txt"), "x");
}

TEST_F(WipeTree, ARootItMustNotTouchIsLeftAsItIs) {
  enum class Setup {
    NoMarker,
    OtherAccount,
    OtherCase,
    MarkerLink,
    MarkerFolder,
    Home,
    InsideApp,
    HoldingApp,
    Missing,
    AFile
  };
  struct Case {
    const char* what;
    Setup setup;
    WipeSkip expected;
  };
  const Case cases[] = {
      {"no marker", Setup::NoMarker, WipeSkip::NoMarker},
      {"another account's marker", Setup::OtherAccount, WipeSkip::NoMarker},
      {"a marker in other letter case", Setup::OtherCase, WipeSkip::NoMarker},
      {"a marker that is a link", Setup::MarkerLink, WipeSkip::NoMarker},
      {"a marker that is a folder", Setup::MarkerFolder, WipeSkip::NoMarker},
      {"the home folder", Setup::Home, WipeSkip::NotAllowed},
      {"inside an application folder", Setup::InsideApp, WipeSkip::NotAllowed},
      {"holding an application folder", Setup::HoldingApp, WipeSkip::NotAllowed},
      {"a missing root", Setup::Missing, WipeSkip::Missing},
      {"a file", Setup::AFile, WipeSkip::Missing},
  };
  for (const Case& c : cases) {
    // A new world for each case, so that a marker or link made for one cannot decide the next.
    World w;
    w.dir.write("root/a.txt", "a");
    std::optional<std::string> home;
    std::vector<std::string> apps{w.data};
    std::string root = w.root;
    switch (c.setup) {
      case Setup::NoMarker:
        break;
      case Setup::OtherAccount:
        w.mark(FolderOwner::for_account("https://archivio.example", "bruno@example.it"));
        break;
      case Setup::OtherCase:
        // Built field by field, with an address that differs from kOwner's only in the capital A:
        // the owner must match to the letter.
        w.mark(FolderOwner{"https://Archivio.example", kOwner.email});
        break;
      case Setup::MarkerLink:
        // The link leads to a valid marker of the right account, so only its being a link can
        // cause the refusal.
        if (!FolderOwner::write(kOwner, w.outside)) std::abort();
        w.dir.symlink("root/.~sync-owner", w.outside + "/.~sync-owner");
        break;
      case Setup::MarkerFolder:
        w.dir.mkdir("root/.~sync-owner");
        break;
      case Setup::Home:
        w.mark();
        // The marker is valid here and in the next two cases, which leaves the location as the
        // reason for the refusal.
        home = w.root;
        break;
      case Setup::InsideApp:
        w.mark();
        apps.push_back(w.dir.path());
        break;
      case Setup::HoldingApp:
        w.mark();
        // This path is never created, so the refusal cannot depend on finding the folder on disk.
        apps.push_back(w.root + "/config");
        break;
      case Setup::Missing:
        root = w.dir / "nowhere";
        break;
      case Setup::AFile:
        root = w.root + "/a.txt";
        break;
    }
    // Nothing is excluded this time: the root itself must also come through unchanged, marker
    // included.
    const auto before = snapshot(w.dir.path(), {});
    const WipeResult result = service::wipe_local_data(root, kOwner, home, apps);
    EXPECT_EQ(result.skipped, c.expected) << c.what;
    // A refusal is reported as one error with nothing removed, while a missing root is reported as
    // zero errors.
    EXPECT_EQ(result.report(),
              (protocol::WipeDoneReport{0, c.expected == WipeSkip::Missing ? 0u : 1u}))
        << c.what;
    EXPECT_EQ(snapshot(w.dir.path(), {}), before) << c.what;
  }
  // The machine's own folders are refused before anything in them is looked at.
  for (const char* system : {"/", "/etc"}) {
    // No home and no application folders are given, so neither can be what refuses these paths.
    EXPECT_EQ(service::wipe_local_data(system, kOwner, std::nullopt, {}).skipped,
              WipeSkip::NotAllowed)
        << system;
  }
}

TEST_F(WipeTree, AFolderClearedKeepsOnlyTheNamesAskedFor) {
  World w;
  w.dir.write("data/EBWebView/Local Storage/x", "web");
  w.dir.write("data/.~sync-wipe-pending.json", "{}");
  // Starts with a kept name but is not one, so it must go: names are matched whole, not by prefix.
  w.dir.write("data/.~sync-wipe-pending.json.tmp", "{}");
  w.dir.write("data/stati/0123456789abcdef/binding.json", "{}");
  w.dir.write("data/logs/velucarta.log", "riga");
  w.dir.write("data/prima-scelta.json", "{}");
  w.dir.symlink("data/fuori", w.outside + "/target");
  const auto before = w.outside_view();
  const std::string_view keep[] = {"EBWebView", ".~sync-wipe-pending.json"};
  service::clear_folder(w.data, keep);
  EXPECT_EQ(names_in(w.data), (std::set<std::string>{"EBWebView", ".~sync-wipe-pending.json"}));
  EXPECT_EQ(w.dir.read("data/EBWebView/Local Storage/x"), "web");
  EXPECT_EQ(w.outside_view(), before);

  // With nothing to keep, the folder and the file spared by the first call go as well.
  service::clear_folder(w.data, {});
  EXPECT_TRUE(names_in(w.data).empty());
}

TEST_F(WipeTree, TheSkipLineNamesTheReason) {
  // Built by hand, without a wipe, to pin the reason's wording in the log.
  service::report_wipe_result(WipeResult{WipeSkip::NoMarker, {}});
  service::report_wipe_result(WipeResult{WipeSkip::Missing, {}});
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "AVVISO cancellazione a distanza: cartella non cancellata (NoMarker)",
                       "AVVISO cancellazione a distanza: cartella non cancellata (Missing)"}));
}

}  // namespace wipe_wipe_tree_test
}  // namespace
