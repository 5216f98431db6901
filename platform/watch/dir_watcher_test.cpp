/*
 * Runs DirWatcher on real folders and the kernel's inotify and compares its reports, turned into
 * short lines, with the exact lines expected. WatchedRoot ties a scratch folder, a recorder and a
 * watcher together: a test prepares the folder, calls watch, changes something on disk and checks
 * what settle gives back. Results reach the recorder on the watcher's thread, so a test waits
 * before it looks. FaultyCalls stands between the watcher and the kernel where a test needs a lost
 * queue, a bad read, a refused watch or a folder swapped at the critical moment.
 */
#include "platform/watch/dir_watcher.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "platform/watch/watch_test_support.h"
#include "testing/expected_matchers.h"

namespace platform {
namespace {
namespace watch_dir_watcher_test {

using std_fs::test::ScratchDir;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Field;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using ::testing_support::IsErrorThat;
using ::testing_support::IsOk;
using watch_test::Recorder;
using watch_test::settle;

// A copy would leave two owners of one reader thread. The move must not throw, since WatchedRoot
// and the last test move a watcher that is already running.
static_assert(!std::is_copy_constructible_v<DirWatcher>);
static_assert(std::is_nothrow_move_constructible_v<DirWatcher>);

constexpr const char* kStaging = ".~sync-staging";

// The real calls, with the faults a test asks for.
class FaultyCalls : public WatchSyscalls {
 public:
  // A plain int, unlike the fields below: set it before DirWatcher::start, which makes the inotify
  // instance.
  int init_error = 0;                 // init fails with this errno
  // A negative budget is no limit and is left as it is. A positive one goes down by one for each
  // watch set and stays at 0, so 3 gives three watches and then only refusals.
  std::atomic<int> watch_budget{-1};  // add_watch fails with ENOSPC once this many have been set
  // Counts the attempts, refused ones included, so a test can tell a folder that was tried from
  // one that was passed over.
  std::atomic<int> add_calls{0};
  std::atomic<bool> lose_next_read{false};  // the next read's events are lost to an overflow
  std::atomic<bool> fail_next_read{false};  // the next read fails with EIO
  std::atomic<bool> cut_next_read{false};   // the next read ends one byte inside its last record
  // Reads ask the kernel for at most this many bytes (0: the caller's size), so that a move's
  // two halves can be made to arrive in two reads.
  std::atomic<std::size_t> read_limit{0};
  // Runs inside add_watch, before the real call, with the folder's path as the kernel sees it.
  std::function<void(const std::string&)> before_watch;

  int init(int flags) const override {
    return init_error != 0 ? -init_error : WatchSyscalls::init(flags);
  }
  int add_watch(int inotify, const char* path, std::uint32_t mask) const override {
    // The interface's methods are const, but the counters have to change. The cast is allowed
    // because the tests declare their FaultyCalls objects without const.
    ++const_cast<FaultyCalls*>(this)->add_calls;
    if (before_watch) {
      char target[4096];
      // When the path is a link, such as one standing for an open descriptor, the hook gets the
      // link's target. readlink writes no closing zero byte, hence the string built from its
      // count; on a path that is no link it fails and the path itself is passed.
      const ssize_t got = ::readlink(path, target, sizeof target - 1);
      before_watch(got > 0 ? std::string(target, static_cast<std::size_t>(got)) : path);
    }
    auto& budget = const_cast<FaultyCalls*>(this)->watch_budget;
    // Stands after the hook and the count, so a refused call still shows up in both, and before
    // the real call, so a refused folder gets no watch in the kernel.
    if (budget.load() == 0) return -ENOSPC;
    const int wd = WatchSyscalls::add_watch(inotify, path, mask);
    // Only a watch that was really set uses up budget; a call the kernel itself refuses leaves it
    // alone.
    if (wd >= 0 && budget.load() > 0) --budget;
    return wd;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) const override {
    auto* self = const_cast<FaultyCalls*>(this);
    // Taking the flag with exchange makes exactly one read fail. The kernel is not asked at all,
    // so the events stay in its queue.
    if (self->fail_next_read.exchange(false)) return -EIO;
    const std::size_t limit = self->read_limit.load();
    const ssize_t got = WatchSyscalls::read(fd, buffer, limit > 0 ? std::min(size, limit) : size);
    // The real read has already taken the events out of the kernel's queue, so writing over the
    // buffer truly loses them. One overflow record, with watch descriptor -1 as the kernel sends
    // it, takes their place. It fits, because a read that gave anything gave at least one whole
    // record header. The test of got comes first, so an empty or failed read leaves the flag set
    // for the next one.
    if (got > 0 && self->lose_next_read.exchange(false)) {
      inotify_event overflow{};
      overflow.wd = -1;
      overflow.mask = IN_Q_OVERFLOW;
      std::memcpy(buffer, &overflow, sizeof overflow);
      return sizeof overflow;
    }
    // A record for a one-letter name is 32 bytes, a 16-byte header and a name padded to 16. Cut to
    // 31, its header still announces 16 bytes of name while only 15 are there.
    if (got > 0 && self->cut_next_read.exchange(false)) return got - 1;
    return got;
  }
};

// A watcher on a scratch root, with its recorder (which outlives the watcher).
class WatchedRoot {
 public:
  explicit WatchedRoot(const WatchSyscalls& calls = system_watch_syscalls(),
                       std::vector<std::string> skip = {kStaging}) {
    auto started = DirWatcher::start(recorder_.callback(),
                                     {.skip_names = std::move(skip), .syscalls = &calls});
    // A fatal assertion cannot be used in a constructor, so a failed start is recorded as a test
    // failure and watcher_ stays empty. The methods that use the watcher need a start that worked.
    EXPECT_THAT(started, IsOk());
    if (started) watcher_.emplace(std::move(*started));
  }

  const ScratchDir& dir() const { return dir_; }
  const std::string& root() const { return dir_.path(); }
  std::string operator/(std::string_view relative) const { return dir_ / relative; }
  Recorder& recorder() { return recorder_; }

  std::expected<void, WatchError> watch() { return watcher_->watch_tree(root()); }
  std::vector<std::string> settle(const std::string& folder = {}) {
    return watch_test::settle(recorder_, root(), folder.empty() ? root() : dir_ / folder);
  }
  std::vector<std::string> lines() { return watch_test::describe_all(recorder_.take(), root()); }
  // Destroying the watcher ends its thread, so after this call the recorder gets nothing more and
  // its contents are final.
  void stop() { watcher_.reset(); }

 private:
  // The order of these members matters: they are destroyed from the last to the first, so the
  // watcher's thread has ended before the recorder it calls and the folder it watches go away.
  ScratchDir dir_;
  Recorder recorder_;
  std::optional<DirWatcher> watcher_;
};

// The flags replace the default O_TRUNC instead of adding to it, so passing O_APPEND keeps the old
// content. The assertions are why this returns void: a fatal one returns from the helper only, and
// the calling test goes on.
void write_file(const std::string& path, std::string_view content, int flags = O_TRUNC) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void must(int rc, const std::string& what) {
  ASSERT_EQ(rc, 0) << what << ": " << std::strerror(errno);
}

// The arguments go into the nanosecond fields, where UTIME_NOW and UTIME_OMIT have their special
// meaning; the seconds are then ignored. UTIME_OMIT leaves that time as it was.
void set_times(const std::string& path, long access, long modification) {
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = access},
                             {.tv_sec = 0, .tv_nsec = modification}};
  must(::utimensat(AT_FDCWD, path.c_str(), times, 0), "utimensat");
}

// prepare runs before the tree is watched, so nothing it does is reported, and an empty one starts
// from an empty root. act runs afterwards, and expected lists all its reports in order; an empty
// list means silence is required.
struct KindCase {
  const char* name;
  std::function<void(const ScratchDir&)> prepare;
  std::function<void(const ScratchDir&)> act;
  std::vector<std::string> expected;
};

TEST(DirWatcher, ReportsEachKindOfChange) {
  const KindCase cases[] = {
      {"new file",
       {},
       [](const ScratchDir& d) { write_file(d / "f", "x"); },
       {"Create f", "Modify Data f"}},
      {"saved file",
       [](const ScratchDir& d) { d.write("f", "old"); },
       [](const ScratchDir& d) { write_file(d / "f", "new"); },
       {"Modify Data f"}},
      {"appended file",
       [](const ScratchDir& d) { d.write("f", "old"); },
       [](const ScratchDir& d) { write_file(d / "f", "more", O_APPEND); },
       {"Modify Data f"}},
      {"deleted file",
       [](const ScratchDir& d) { d.write("f", "old"); },
       [](const ScratchDir& d) { must(::unlink((d / "f").c_str()), "unlink"); },
       {"Remove f"}},
      {"renamed file",
       [](const ScratchDir& d) { d.write("f", "old"); },
       [](const ScratchDir& d) { must(::rename((d / "f").c_str(), (d / "g").c_str()), "rename"); },
       {"Modify Name f g"}},
      {"file moved into a folder",
       [](const ScratchDir& d) {
         // Both folders of the move exist before the watch, so each half of it is seen and the
         // report carries the old and the new path together.
         d.mkdir("sub");
         d.write("f", "x");
       },
       [](const ScratchDir& d) {
         must(::rename((d / "f").c_str(), (d / "sub/f").c_str()), "rename");
       },
       {"Modify Name f sub/f"}},
      {"mode changed",
       [](const ScratchDir& d) { d.write("f", "old"); },
       [](const ScratchDir& d) { must(::chmod((d / "f").c_str(), 0600), "chmod"); },
       {"Modify Metadata f"}},
      // The kernel reports the access time set alone as an access, which is not asked for.
      {"access time set",
       [](const ScratchDir& d) { d.write("f", "old"); },
       [](const ScratchDir& d) { set_times(d / "f", UTIME_NOW, UTIME_OMIT); },
       {}},
      {"both times set",
       [](const ScratchDir& d) { d.write("f", "old"); },
       [](const ScratchDir& d) { set_times(d / "f", UTIME_NOW, UTIME_NOW); },
       {"Modify Metadata f"}},
      {"file opened and read",
       [](const ScratchDir& d) { d.write("sub/f", "content"); },
       [](const ScratchDir& d) { EXPECT_EQ(read_file(d / "sub/f"), "content"); },
       {}},
      {"file written in a folder",
       [](const ScratchDir& d) { d.mkdir("sub"); },
       [](const ScratchDir& d) { write_file(d / "sub/f", "x"); },
       {"Create sub/f", "Modify Data sub/f"}},
      {"folder made",
       {},
       [](const ScratchDir& d) { must(::mkdir((d / "d").c_str(), 0755), "mkdir"); },
       {"Create d"}},
      {"folder removed",
       [](const ScratchDir& d) { d.mkdir("d"); },
       [](const ScratchDir& d) { must(::rmdir((d / "d").c_str()), "rmdir"); },
       {"Remove d"}},
      {"folder renamed",
       [](const ScratchDir& d) { d.mkdir("d"); },
       [](const ScratchDir& d) { must(::rename((d / "d").c_str(), (d / "e").c_str()), "rename"); },
       {"Modify Name d e"}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root and watcher for each case keep files and late events of one case out of the
    // next.
    WatchedRoot watched;
    if (c.prepare) c.prepare(watched.dir());
    ASSERT_THAT(watched.watch(), IsOk());
    c.act(watched.dir());
    EXPECT_THAT(watched.settle(), ElementsAreArray(c.expected));
  }
}

// Folders made in quick succession can be there before their parent has a watch, so no event
// announces them. The watcher has to find them, and the file in the deepest one, by looking into
// each new folder.
TEST(DirWatcher, AFileWrittenAtOnceIntoNewFoldersIsReported) {
  WatchedRoot watched;
  ASSERT_THAT(watched.watch(), IsOk());
  std::filesystem::create_directories(watched / "a/b/c");
  write_file(watched / "a/b/c/f", "x");
  const std::string file = watched / "a/b/c/f";
  // Whether the file is seen through an event or found by listing its folder depends on how far
  // the reader had come, so any successful result naming just this file will do.
  EXPECT_TRUE(watched.recorder().wait_for([&](const std::vector<WatchResult>& results) {
    return std::any_of(results.begin(), results.end(), [&](const WatchResult& r) {
      return r && r->paths == std::vector<std::string>{file};
    });
  }));
  // The root was watched before anything was made, so this line is certain; which others come with
  // it is left open.
  EXPECT_THAT(watched.settle(), Contains("Create a"));
  // Every new folder is watched by now.
  write_file(watched / "a/b/g", "x");
  write_file(watched / "a/b/c/g", "x");
  EXPECT_THAT(watched.settle(), ElementsAre("Create a/b/g", "Modify Data a/b/g", "Create a/b/c/g",
                                            "Modify Data a/b/c/g"));
}

TEST(DirWatcher, AFolderRenamedWithinTheRootReportsUnderItsNewPath) {
  WatchedRoot watched;
  watched.dir().mkdir("d/sub");
  watched.dir().mkdir("other");
  ASSERT_THAT(watched.watch(), IsOk());
  must(::rename((watched / "d").c_str(), (watched / "e").c_str()), "rename");
  // The second move puts the folder under another parent, not just under another name. The watch
  // on sub is not touched by either move, so its path has to be worked out through the changed
  // places above it.
  must(::rename((watched / "e").c_str(), (watched / "other/e").c_str()), "rename");
  EXPECT_THAT(watched.settle(), ElementsAre("Modify Name d e", "Modify Name e other/e"));
  // A stale place for e would report this as d/sub/f or e/sub/f.
  write_file(watched / "other/e/sub/f", "x");
  must(::unlink((watched / "other/e/sub/f").c_str()), "unlink");
  EXPECT_THAT(watched.settle(), ElementsAre("Create other/e/sub/f", "Modify Data other/e/sub/f",
                                            "Remove other/e/sub/f"));
}

TEST(DirWatcher, AFolderMovedOutSaysNothingMoreAndIsWatchedAgainWhenBack) {
  // rename works only within one filesystem, so the two scratch folders have to share one for the
  // moves out and back.
  ScratchDir outside;
  WatchedRoot watched;
  watched.dir().mkdir("d/sub");
  ASSERT_THAT(watched.watch(), IsOk());
  // Only the half that leaves is seen inside the tree, so the report has a single path.
  must(::rename((watched / "d").c_str(), (outside / "d").c_str()), "move out");
  EXPECT_THAT(watched.settle(), ElementsAre("Modify Name d"));
  // inotify watches stay with a folder's inode wherever it goes. The silence checked below
  // therefore shows that the watches on d and on d/sub were both removed, not just the one on the
  // folder that moved.
  write_file(outside / "d/f", "x");
  write_file(outside / "d/sub/f", "x");
  must(::mkdir((outside / "d/sub/new").c_str(), 0755), "mkdir");
  EXPECT_THAT(watched.settle(), IsEmpty());

  must(::rename((outside / "d").c_str(), (watched / "back").c_str()), "move back");
  // What the folder brought along is reported, since nothing saw it being made.
  EXPECT_THAT(watched.settle(),
              testing::UnorderedElementsAre("Modify Name back", "Create back/f", "Create back/sub",
                                            "Create back/sub/f", "Create back/sub/new"));
  // This folder was made while outside, so its first watch can only come from the walk over the
  // returned tree.
  write_file(watched / "back/sub/new/g", "x");
  EXPECT_THAT(watched.settle(), ElementsAre("Create back/sub/new/g", "Modify Data back/sub/new/g"));
}

TEST(DirWatcher, NothingIsReportedFromUnderTheStagingFolder) {
  WatchedRoot watched;
  // One staging folder lies in the root and one deeper down, since a skipped name counts at any
  // depth.
  watched.dir().write(std::string(kStaging) + "/x", "x");
  watched.dir().write(std::string("a/") + kStaging + "/y", "y");
  watched.dir().mkdir("b");
  ASSERT_THAT(watched.watch(), IsOk());

  write_file(watched / (std::string(kStaging) + "/new"), "x");
  write_file(watched / (std::string("a/") + kStaging + "/y"), "changed");
  std::filesystem::create_directories(watched / (std::string(kStaging) + "/deep/er"));
  write_file(watched / (std::string(kStaging) + "/deep/er/f"), "x");
  // Both ends of this move lie under the staging folder, so no path is left that would make it
  // worth reporting.
  must(::rename((watched / (std::string(kStaging) + "/x")).c_str(),
                (watched / (std::string(kStaging) + "/deep/x")).c_str()),
       "rename");
  EXPECT_THAT(watched.settle(), IsEmpty());

  // A new folder holding a staging folder: the folder is reported, nothing of its staging folder.
  const std::string nested = std::string("n/") + kStaging + "/z";
  std::filesystem::create_directories(watched / nested);
  write_file(watched / (nested + "/f"), "x");
  for (const std::string& line : watched.settle()) {
    EXPECT_THAT(line, Not(HasSubstr(kStaging)));
  }
  // By now the new folder n has been taken in, so this checks that its staging folder was left
  // without a watch, not merely that early events were dropped.
  write_file(watched / (nested + "/late"), "x");
  EXPECT_THAT(watched.settle(), IsEmpty());

  // A download leaving the staging folder is seen arriving; an event with an ordinary path as
  // well as a staging one comes whole.
  must(::rename((watched / (std::string(kStaging) + "/new")).c_str(),
                (watched / "b/arrived").c_str()),
       "rename");
  // The download's move shows one path because its source folder has no watch. In the next move
  // both halves are seen in b, and b/f is an ordinary path, so the report keeps the staging name
  // too.
  write_file(watched / "b/f", "x");
  must(::rename((watched / "b/f").c_str(), (watched / (std::string("b/") + kStaging)).c_str()),
       "rename");
  EXPECT_THAT(watched.settle(),
              ElementsAre("Modify Name b/arrived", "Create b/f", "Modify Data b/f",
                          std::string("Modify Name b/f b/") + kStaging));
}

TEST(DirWatcher, ALinkToAnOutsideFolderIsNotFollowed) {
  ScratchDir outside;
  outside.mkdir("inner");
  WatchedRoot watched;
  // The first link is there when the tree is walked; the one named later arrives as an event. The
  // two go through different steps of the watcher, and neither may lead outside.
  watched.dir().symlink("link", outside.path());
  ASSERT_THAT(watched.watch(), IsOk());
  write_file(outside / "f", "x");
  write_file(outside / "inner/f", "x");
  EXPECT_THAT(watched.settle(), IsEmpty());

  // The link itself is an entry of a watched folder, so its creation is reported even though its
  // target is left alone.
  watched.dir().symlink("later", outside.path());
  EXPECT_THAT(watched.settle(), ElementsAre("Create later"));
  write_file(outside / "g", "x");
  EXPECT_THAT(watched.settle(), IsEmpty());
}

// In both cases the name d ends up as a link to an outside folder; they differ only in whether the
// real folder can still be reached beneath the root.
struct SwapCase {
  const char* name;
  bool out_of_root;  // where the real folder goes: out of the root, or beside the link
};

TEST(DirWatcher, AFolderSwappedForALinkBeforeItsWatchLeavesNoWatchOutsideTheRoot) {
  for (const SwapCase c :
       {SwapCase{"moved within the root", false}, SwapCase{"moved out of the root", true}}) {
    SCOPED_TRACE(c.name);
    ScratchDir outside;
    FaultyCalls calls;
    WatchedRoot watched(calls);
    watched.dir().mkdir("d/sub");
    const std::string moved = c.out_of_root ? outside / "moved" : watched / "moved";
    std::atomic<bool> swapped{false};
    // Set before watch, because no watch is asked for until then and no other thread can be
    // reading the function.
    calls.before_watch = [&](const std::string& folder) {
      // The path is compared first, so the calls for other folders do not use up the one swap. The
      // exchange then keeps a later watch on d from swapping again.
      if (folder != watched / "d" || swapped.exchange(true)) return;
      must(::rename((watched / "d").c_str(), moved.c_str()), "swap away");
      must(::symlink(outside.path().c_str(), (watched / "d").c_str()), "swap in");
    };
    ASSERT_THAT(watched.watch(), IsOk());
    ASSERT_TRUE(swapped);
    const std::vector<std::string> lines = watched.settle();
    for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr("OUTSIDE")));
    // The line comes from the link being made under the name d. The root's own watch was set
    // before d was reached, so it sees the swap.
    EXPECT_THAT(lines, Contains("Create d"));

    write_file(outside / "f", "x");
    write_file(moved + "/f", "x");
    write_file(moved + "/sub/f", "x");
    if (c.out_of_root) {
      // The watch asked for during the swap may land on the folder now outside, as it follows the
      // folder and not the name. Silence here means it was taken away again.
      EXPECT_THAT(watched.settle(), IsEmpty());
    } else {
      // Still inside the root, the folder and its sub must be watched under the new name, with
      // each change reported once.
      EXPECT_THAT(watched.settle(), ElementsAre("Create moved/f", "Modify Data moved/f",
                                                "Create moved/sub/f", "Modify Data moved/sub/f"));
    }
  }
}

// One event a read: a move's first half ends its read, and the second half, in the next read,
// still makes one move of it.
TEST(DirWatcher, AMoveWhoseHalvesArriveInTwoReadsIsOneMove) {
  FaultyCalls calls;
  WatchedRoot watched(calls);
  watched.dir().mkdir("b");
  write_file(watched / "b/f", "x");
  ASSERT_THAT(watched.watch(), IsOk());
  // Room for one event with a name of up to 15 bytes.
  calls.read_limit = sizeof(inotify_event) + 16;
  // Each rename gives two records, so the two of them take four reads. The second also crosses
  // from b to the root, so its halves come from different watches.
  must(::rename((watched / "b/f").c_str(), (watched / "b/g").c_str()), "rename");
  must(::rename((watched / "b/g").c_str(), (watched / "h").c_str()), "rename");
  EXPECT_THAT(watched.settle(), ElementsAre("Modify Name b/f b/g", "Modify Name b/g h"));
}

TEST(DirWatcher, ALostQueueGivesOneRootEventAndArmsTheFoldersMadeMeanwhile) {
  FaultyCalls calls;
  WatchedRoot watched(calls);
  // This folder has a watch before the loss, and the walk that follows the loss must neither drop
  // it nor make it report twice.
  watched.dir().mkdir("old");
  ASSERT_THAT(watched.watch(), IsOk());
  // The new tree arrives in one step, so that its only event is the one lost.
  ScratchDir elsewhere;
  elsewhere.mkdir("new/deeper");
  calls.lose_next_read = true;
  must(::rename((elsewhere / "new").c_str(), (watched / "new").c_str()), "move in");
  // A result means the lost read is over, so settle begins only after the loss has been dealt
  // with.
  ASSERT_TRUE(watched.recorder().wait_for(
      [](const std::vector<WatchResult>& results) { return !results.empty(); }));
  EXPECT_THAT(watched.settle(), ElementsAre("Modify Any ."));
  // The only event that named the folder new was lost, so reports from new/deeper prove that the
  // tree was walked again, down to the inner folder.
  write_file(watched / "new/deeper/f", "x");
  write_file(watched / "old/f", "x");
  EXPECT_THAT(watched.settle(), ElementsAre("Create new/deeper/f", "Modify Data new/deeper/f",
                                            "Create old/f", "Modify Data old/f"));
}

TEST(DirWatcher, ARecordCutByTheReadCountsAsLostEvents) {
  FaultyCalls calls;
  WatchedRoot watched(calls);
  ASSERT_THAT(watched.watch(), IsOk());
  // A file moved in gives one record, so that the cut one is all the read holds.
  ScratchDir elsewhere;
  write_file(elsewhere / "a", "x");
  calls.cut_next_read = true;
  must(::rename((elsewhere / "a").c_str(), (watched / "a").c_str()), "move in");
  ASSERT_TRUE(watched.recorder().wait_for(
      [](const std::vector<WatchResult>& results) { return !results.empty(); }));
  EXPECT_THAT(watched.settle(), ElementsAre("Modify Any ."));
  // A cut record must not end the reader: the next changes come through as usual.
  write_file(watched / "b", "x");
  EXPECT_THAT(watched.settle(), ElementsAre("Create b", "Modify Data b"));
}

TEST(DirWatcher, StartFailsWithTheLimitKindOnlyForTheInstanceLimit) {
  // EMFILE is what inotify gives when the user's instances are used up. ENFILE means the whole
  // system's table of open files is full, which is a different shortage, so it counts as Other.
  const std::pair<int, WatchError::Kind> cases[] = {
      {EMFILE, WatchError::Kind::Limit},
      {ENFILE, WatchError::Kind::Other},
      {ENOMEM, WatchError::Kind::Other},
  };
  for (const auto& [err, kind] : cases) {
    SCOPED_TRACE(std::strerror(err));
    FaultyCalls calls;
    calls.init_error = err;
    Recorder recorder;
    auto started = DirWatcher::start(recorder.callback(), {.skip_names = {}, .syscalls = &calls});
    EXPECT_THAT(started, IsErrorThat(Field(&WatchError::kind, kind)));
    EXPECT_THAT(started, IsErrorThat(Field(&WatchError::message, HasSubstr(std::strerror(err)))));
  }
}

TEST(DirWatcher, AFailingReadIsReportedAndEndsTheReports) {
  FaultyCalls calls;
  WatchedRoot watched(calls);
  ASSERT_THAT(watched.watch(), IsOk());
  calls.fail_next_read = true;
  // This write gives the reader something to read; the read then fails in place of delivering it.
  write_file(watched / "f", "x");
  ASSERT_TRUE(watched.recorder().wait_for(
      [](const std::vector<WatchResult>& results) { return !results.empty(); }));
  // Written after the failure was reported, so a reader that went on would add a second result.
  write_file(watched / "g", "x");
  // Stopped before the results are read, so the count of one below cannot be passed by a report
  // still on its way.
  watched.stop();
  const std::vector<WatchResult> results = watched.recorder().all();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_THAT(results[0], IsErrorThat(Field(&WatchError::kind, WatchError::Kind::Other)));
  EXPECT_THAT(results[0], IsErrorThat(Field(&WatchError::message, HasSubstr(std::strerror(EIO)))));
}

TEST(DirWatcher, ARootThatIsNoFolderWatchesNothing) {
  ScratchDir dir;
  dir.write("file", "x");
  dir.symlink("dangling", dir / "missing");
  // A dangling link as the root gives ENOENT for its missing target, while a plain file gives
  // ENOTDIR.
  const std::pair<std::string, int> cases[] = {
      {dir / "missing", ENOENT},
      {dir / "file", ENOTDIR},
      {dir / "dangling", ENOENT},
      {dir / "missing/below", ENOENT},
  };
  for (const auto& [root, err] : cases) {
    SCOPED_TRACE(root);
    FaultyCalls calls;
    Recorder recorder;
    auto watcher = DirWatcher::start(recorder.callback(), {.skip_names = {}, .syscalls = &calls});
    ASSERT_THAT(watcher, IsOk());
    auto watched = watcher->watch_tree(root);
    EXPECT_THAT(watched, IsErrorThat(Field(&WatchError::kind, WatchError::Kind::Other)));
    EXPECT_THAT(watched, IsErrorThat(Field(&WatchError::message, HasSubstr(std::strerror(err)))));
    // The root is refused before any watch is asked for, so there is nothing to undo.
    EXPECT_EQ(calls.add_calls.load(), 0);
  }
}

struct InjectedLimitCase {
  const char* name;
  // With 3, the root and two of its five folders get watches and three are refused. With 6, arming
  // uses the budget up exactly and the first new folder meets the limit.
  int budget;        // watches set before add_watch meets ENOSPC
  bool from_arming;  // the limit is met by watch_tree (else by a folder made later)
  int tried;         // watches watch_tree asks for
};

TEST(DirWatcher, TheWatchLimitIsReportedOnceAndLaterFoldersAreStillTried) {
  // The root and its five folders are all tried, unless the root itself is refused: below a
  // root without a watch nothing could be reported.
  for (const InjectedLimitCase c : {InjectedLimitCase{"met at the root", 0, true, 1},
                                    InjectedLimitCase{"met while arming", 3, true, 6},
                                    InjectedLimitCase{"met by new folders", 6, false, 6}}) {
    SCOPED_TRACE(c.name);
    FaultyCalls calls;
    calls.watch_budget = c.budget;
    WatchedRoot watched(calls);
    for (const char* folder : {"a", "b", "c", "d", "e"}) watched.dir().mkdir(folder);
    auto armed = watched.watch();
    if (c.from_arming) {
      EXPECT_THAT(armed, IsErrorThat(Field(&WatchError::kind, WatchError::Kind::Limit)));
    } else {
      EXPECT_THAT(armed, IsOk());
    }
    EXPECT_EQ(calls.add_calls.load(), c.tried);
    // With the root refused nothing is watched, so the new folders below would give no lines to
    // check.
    if (c.tried == 1) continue;
    // Two new folders, both refused: at most one report, and only when arming had none.
    must(::mkdir((watched / "n1").c_str(), 0755), "mkdir");
    must(::mkdir((watched / "n2").c_str(), 0755), "mkdir");
    write_file(watched / "n1/f", "x");
    const std::vector<std::string> lines = watched.settle();
    // When watch_tree has already returned the limit, the callback must not repeat it. Otherwise
    // the refusal of n1 is reported and that of n2 stays silent.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error Limit"), c.from_arming ? 0 : 1);
    EXPECT_THAT(lines, Contains("Create n1"));
    EXPECT_THAT(lines, Not(Contains("Create n1/f")));
  }
}

// Inside a user namespace of its own, the child's inotify watches count against the namespace's
// own limit, so it can be set low without touching the machine's.
std::string enter_user_namespace_with_watch_limit(int limit) {
  using std_fs::test::kSkip;
  // Both ids are read before unshare: until the maps are written, the new namespace would show the
  // overflow ids instead.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // The kernel refuses this in a process with more than one thread, so it has to come before the
  // watcher is started.
  if (::unshare(CLONE_NEWUSER) != 0) {
    return std::string(kSkip) + "no user namespace: " + std::strerror(errno);
  }
  // The stream buffers the text, so a refusal by the kernel shows only once it is flushed. Closing
  // before the check is what makes the result reliable.
  const auto put = [](const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.close();
    return static_cast<bool>(out);
  };
  // Without privileges, gid_map can be written only after setgroups has been set to deny. Each map
  // line pairs id 0 inside with the caller's id outside, for one id: user 1000 gives \"0 1000 1\".
  if (!put("/proc/self/setgroups", "deny") ||
      !put("/proc/self/uid_map", watch_test::numbered("0 ", static_cast<int>(uid), " 1")) ||
      !put("/proc/self/gid_map", watch_test::numbered("0 ", static_cast<int>(gid), " 1"))) {
    return std::string(kSkip) + "cannot map the user into the namespace";
  }
  if (!put("/proc/sys/user/max_inotify_watches", std::to_string(limit))) {
    return std::string(kSkip) + "cannot set the namespace's watch limit";
  }
  return {};
}

TEST(DirWatcher, TheRealWatchLimitGivesLimitOnceWhileTheFirstFoldersReport) {
  constexpr int kLimit = 4;
  constexpr int kFolders = 8;
  ScratchDir dir;
  for (int i = 0; i < kFolders; ++i) dir.mkdir(watch_test::numbered("f", i));
  // Run in a child process, so that the new namespace and its low limit do not stay with the other
  // tests.
  VELUCARTA_EXPECT_CHILD_OK(std_fs::test::in_child([&]() -> std::string {
    // Comes before the watcher starts, as its inotify instance must belong to the new namespace
    // for the low limit to count. An empty string means the limit is in place.
    if (std::string refused = enter_user_namespace_with_watch_limit(kLimit); !refused.empty()) {
      return refused;
    }
    std_fs::test::ChildChecks checks;
    Recorder recorder;
    auto watcher = DirWatcher::start(recorder.callback());
    if (!watcher) return "start failed: " + watcher.error().message;
    auto armed = watcher->watch_tree(dir.path());
    checks.that(!armed && armed.error().kind == WatchError::Kind::Limit,
                "arming more folders than the limit gives Limit");
    ::mkdir((dir / "new").c_str(), 0755);
    for (int i = 0; i < kFolders; ++i) {
      std::ofstream(dir / watch_test::numbered("f", i, "/file")) << "x";
    }
    const std::vector<std::string> lines = watch_test::settle(recorder, dir.path());
    // Of the 4 watches the root has one, which leaves 3 for the 8 folders. Which three get them
    // depends on the order the tree is walked in, so the test counts them and does not name them.
    int reporting = 0;
    for (int i = 0; i < kFolders; ++i) {
      reporting += static_cast<int>(
          std::count(lines.begin(), lines.end(), watch_test::numbered("Create f", i, "/file")));
    }
    // The root took one watch of the limit; the folders armed before it still report.
    checks.equal(reporting, kLimit - 1, "folders reporting");
    checks.that(std::find(lines.begin(), lines.end(), "Create new") != lines.end(),
                "the root still reports");
    // The folder named new is refused a watch as well, but watch_tree has already returned the
    // limit.
    checks.that(std::find(lines.begin(), lines.end(), "Error Limit") == lines.end(),
                "the limit is reported once");
    return checks.verdict();
  }));
}

TEST(DirWatcher, NamesThatAreNotUtf8) {
  WatchedRoot watched;
  watched.dir().mkdir("old\xff");
  ASSERT_THAT(watched.watch(), IsOk());
  // The kernel's bytes are passed on as they are.
  write_file(watched / "new\xfe", "x");
  EXPECT_THAT(watched.settle(), ElementsAre("Create new\xfe", "Modify Data new\xfe"));
  // A folder of such a name is never synchronised, so it is not watched.
  write_file(watched / "old\xff/f", "x");
  must(::mkdir((watched / "made\xff").c_str(), 0755), "mkdir");
  // The slash is no hex digit and ends the escape, so the name is made, the byte 0xff, then the
  // file f below it.
  write_file(watched / "made\xff/f", "x");
  EXPECT_THAT(watched.settle(), ElementsAre("Create made\xff"));
}

TEST(DirWatcher, AMovedWatcherKeepsReporting) {
  ScratchDir dir;
  Recorder recorder;
  auto started = DirWatcher::start(recorder.callback());
  ASSERT_THAT(started, IsOk());
  DirWatcher watcher = std::move(*started);
  // The trailing slash checks that the root is still joined to names with a single one.
  ASSERT_THAT(watcher.watch_tree(dir.path() + "/"), IsOk());
  // Moved a second time after the tree is watched: the running thread must not depend on where the
  // DirWatcher object lies.
  DirWatcher moved = std::move(watcher);
  write_file(dir / "f", "x");
  EXPECT_THAT(watch_test::settle(recorder, dir.path()), ElementsAre("Create f", "Modify Data f"));
}

}  // namespace watch_dir_watcher_test
}  // namespace
}  // namespace platform
