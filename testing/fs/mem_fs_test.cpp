/*
 * Runs the shared file system contract against the in-memory MemFs, then checks what MemFs adds to
 * it: worded failures, refused links, case folding, set-up errors, freed ids, injected faults, the
 * read hook, the recycle bin and the clock. An adapter class translates the contract's options and
 * set-up requests into MemFs calls, and a factory handed to the contract macro builds one per
 * request. The tests after it construct their own MemFs, so no tree, counter or fault is shared
 * between them. They follow one path: build a tree with the add_ calls, act through the FileSystem
 * interface, then read the outcome back through metadata, read_at, listings or absolute lookups.
 */
#include "testing/fs/mem_fs.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/fs/messages.h"
#include "testing/fs/fs_contract.h"

namespace test_support {
namespace {
namespace fs_mem_fs_test {

using platform::FsEntryKind;
using platform::FsError;
using platform::FsErrorKind;
using platform::FsMessage;
using platform::RelPath;
using ::testing::ElementsAre;

// Both areas lie outside "/mem", so what is moved there leaves the root and can be looked up only
// by its absolute path.
constexpr const char* kLocalCopies = "/copie/locali";
constexpr const char* kTrashFallback = "/cestino-di-rete";

// Adapter between the contract and MemFs. It remembers which areas were set up, so an area the
// contract did not ask for is neither given to the file system nor reported: its getter then
// returns an empty string.
class MemFsTarget final : public FsContractTarget {
 public:
  // The missing recycle bin is part of the volume's constant options and has to be chosen at
  // construction; the areas have setters, which run here before anyone else can hold the object.
  explicit MemFsTarget(const FsContractOptions& options)
      : fs_(MemFs::Options{.root = "/mem", .no_recycle_bin = options.no_recycle_bin}) {
    if (options.local_copies_area) {
      fs_.set_local_copies_dir(kLocalCopies);
      local_copies_ = kLocalCopies;
    }
    if (options.trash_fallback_area) {
      fs_.set_trash_fallback_dir(kTrashFallback);
      trash_fallback_ = kTrashFallback;
    }
  }

  platform::FileSystem& fs() override { return fs_; }
  std::string root() const override { return "/mem"; }
  std::string local_copies_dir() const override { return local_copies_; }
  std::string trash_fallback_dir() const override { return trash_fallback_; }
  // Goes through the set-up call, so making the link is neither counted nor subject to faults, and
  // missing parent folders appear by themselves.
  void make_link(const RelPath& path, std::string_view target) override {
    fs_.add_link(path, std::string(target));
  }
  // The raw name becomes a single path component. It is added through the set-up call because that
  // accepts names that are not UTF-8, which the contract needs in order to see how they are
  // treated.
  void make_raw_file(const RelPath& parent, std::string_view raw_name) override {
    RelPath path = parent;
    path.push_back(std::string(raw_name));
    fs_.add_file(path, "");
  }
  // Looks up by absolute path because the areas are outside the root, where no RelPath reaches.
  std::optional<platform::FsMeta> stat_absolute(std::string_view path) override {
    return fs_.stat_absolute(path);
  }
  std::optional<std::string> read_absolute(std::string_view path) override {
    return fs_.read_absolute(path);
  }

 private:
  MemFs fs_;
  std::string local_copies_;
  std::string trash_fallback_;
};

// Each call builds a new volume, so one contract test cannot see what another left behind.
std::unique_ptr<FsContractTarget> make_mem_fs_target(const FsContractOptions& options) {
  return std::make_unique<MemFsTarget>(options);
}

VELUCARTA_FS_CONTRACT(MemFs, make_mem_fs_target);

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Drops the value type of a result, so that calls returning different types fit into one table of
// cases. An empty optional means the call succeeded.
template <typename T>
std::optional<FsError> error_of(const platform::FsResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// Reads at most 1 MiB from the start, far more than these tests write. A failed read becomes
// "<error>", so a comparison fails with a readable text instead of touching a missing value. It is
// an ordinary read_at call: it counts, meets faults and runs the read hook.
std::string read_all(MemFs& fs, const RelPath& path) {
  auto r = fs.read_at(path, 0, 1 << 20);
  return r ? std::string(r->begin(), r->end()) : "<error>";
}

// The generic messages name the system call's failure as the real file system does.
TEST(MemFs, GenericFailuresReadLikeTheSystemCallsOnes) {
  MemFs fs;
  // Serves two cases: being a file it cannot hold "x", and being read-only it refuses the append.
  fs.add_file(RelPath{"file"}, "x", /*readonly=*/true);
  fs.add_dir(RelPath{"dir", "sub"});
  fs.add_link(RelPath{"link"}, "dir");
  const auto data = bytes_of("y");

  // The calls run while the array is initialised, from top to bottom on one tree. Since each must
  // be refused, none changes what the next one finds. Messages carry the absolute path, and the
  // rename into its own subfolder names the source, "/mem/dir", not the destination.
  const struct {
    const char* what;
    platform::FsResult<void> result;
    FsError expected;
  } cases[] = {
      {"missing",
       fs.append_file(RelPath{"none"}, data),
       {"No such file or directory (os error 2): /mem/none", FsErrorKind::NotFound}},
      {"under a file",
       fs.create_dir(RelPath{"file", "x"}),
       {"Not a directory (os error 20): /mem/file/x", FsErrorKind::NotADirectory}},
      {"taken",
       fs.create_new_file(RelPath{"dir"}),
       {"File exists (os error 17): /mem/dir", FsErrorKind::AlreadyExists}},
      {"read-only",
       fs.append_file(RelPath{"file"}, data),
       {"Permission denied (os error 13): /mem/file", FsErrorKind::PermissionDenied}},
      {"not empty",
       fs.remove_dir(RelPath{"dir"}),
       {"Directory not empty (os error 39): /mem/dir", FsErrorKind::DirNotEmpty}},
      {"into itself",
       fs.rename(RelPath{"dir"}, RelPath{"dir", "sub", "dir"}),
       {"Invalid argument (os error 22): /mem/dir", FsErrorKind::Other}},
  };
  for (const auto& c : cases) {
    // Stops here if the call succeeded, because the next line reads an error that would not exist.
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error(), c.expected) << c.what << ": " << c.result.error().message;
  }
}

// A link met on the way is refused with the link message naming the link itself, at any depth
// and on another root, as the real file system does; what follows the link is never looked at.
TEST(MemFs, ALinkOnTheWayIsNamedWhereItStands) {
  // A root other than "/mem" shows that the link's path in the message is built from the
  // configured root.
  MemFs fs(MemFs::Options{.root = "/home/u/Velucarta"});
  fs.add_file(RelPath{"top"}, "t");
  fs.add_dir(RelPath{"a", "b"});
  // One link has an absolute target and the other a relative one; the refusal must be the same,
  // whatever they point to.
  fs.add_link(RelPath{"a", "b", "hop"}, "/etc");
  fs.add_link(RelPath{"up"}, "..");
  // Gives set_aside a place to move things to, so that its refusal below comes from the link and
  // not from a missing area.
  fs.set_local_copies_dir("/home/u/copie");
  const auto data = bytes_of("y");
  const std::string hop = "/home/u/Velucarta/a/b/hop";
  const std::string up = "/home/u/Velucarta/up";

  // The calls run in order during initialisation. "metadata deep" has three parts after the link
  // and must still name ".../a/b/hop", and rename is tried with the link on either side, since
  // both paths are walked.
  const struct {
    const char* what;
    std::optional<FsError> error;
    std::string link;
  } cases[] = {
      {"read_dir", error_of(fs.read_dir(RelPath{"a", "b", "hop", "x"})), hop},
      {"metadata deep", error_of(fs.metadata(RelPath{"a", "b", "hop", "x", "y", "z"})), hop},
      {"read_at", error_of(fs.read_at(RelPath{"up", "top"}, 0, 1)), up},
      {"create_new_file", error_of(fs.create_new_file(RelPath{"a", "b", "hop", "x"})), hop},
      {"create_dir", error_of(fs.create_dir(RelPath{"up", "x", "y"})), up},
      {"append_file", error_of(fs.append_file(RelPath{"up", "top"}, data)), up},
      {"sync_file", error_of(fs.sync_file(RelPath{"up", "top"})), up},
      {"rename from", error_of(fs.rename(RelPath{"up", "top"}, RelPath{"moved"})), up},
      {"rename to", error_of(fs.rename(RelPath{"top"}, RelPath{"a", "b", "hop", "top"})), hop},
      {"remove_file", error_of(fs.remove_file(RelPath{"up", "top"})), up},
      {"remove_dir", error_of(fs.remove_dir(RelPath{"a", "b", "hop", "x"})), hop},
      {"delete_to_trash", error_of(fs.delete_to_trash(RelPath{"up", "top"})), up},
      {"set_readonly", error_of(fs.set_readonly(RelPath{"up", "top"}, true)), up},
      {"set_aside", error_of(fs.set_aside(RelPath{"up", "top"})), up},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.error.has_value()) << c.what;
    // The expected error is built by the platform's own message function, so the wording is not
    // repeated here; the comparison covers text and kind.
    EXPECT_EQ(*c.error, platform::fs_error(FsMessage::LinkUnsupported, c.link))
        << c.what << ": " << c.error->message;
  }
  // Nothing moved, arrived or changed.
  EXPECT_EQ(read_all(fs, RelPath{"top"}), "t");
  // Two layers: the outer result says whether the call worked, the inner optional whether an entry
  // exists. For metadata, nothing there is a success with an empty optional.
  EXPECT_FALSE(fs.metadata(RelPath{"moved"}).value().has_value());
  // The area is created when first used, so its absence shows that the refused set_aside stopped
  // before preparing a destination.
  EXPECT_FALSE(fs.stat_absolute("/home/u/copie").has_value());
  EXPECT_TRUE(fs.trashed().empty());
}

TEST(MemFs, ACaseInsensitiveVolumeTreatsSpellingsAsOneName) {
  MemFs fs(MemFs::Options{.case_insensitive = true});
  fs.add_file(RelPath{"Docs", "Report.txt"}, "r");

  // Every spelling reaches the same entry; the stored one is what listings show.
  auto meta = fs.metadata(RelPath{"DOCS", "REPORT.TXT"});
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->size, 1u);
  EXPECT_EQ(read_all(fs, RelPath{"docs", "report.TXT"}), "r");
  // Folding joins upper and lower case but leaves accents alone: "É" is not another spelling of
  // "E".
  EXPECT_FALSE(fs.metadata(RelPath{"DOCS", "RÉPORT.TXT"}).value().has_value());

  auto taken = fs.create_new_file(RelPath{"docs", "REPORT.TXT"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, FsErrorKind::AlreadyExists);
  // The destination's parent is the source folder itself in another spelling, so the move has to
  // be refused here too.
  auto moved_onto = fs.rename(RelPath{"Docs"}, RelPath{"dOcS", "Report.txt"});
  ASSERT_FALSE(moved_onto);

  const std::uint64_t id = (*meta)->file_id;
  // Source and destination fold to the same name, yet this is no collision: the entry is its own
  // destination. The rename must succeed, replace the stored spelling and keep the file id,
  // leaving one entry in the listing.
  ASSERT_TRUE(fs.rename(RelPath{"Docs", "Report.txt"}, RelPath{"Docs", "REPORT.TXT"}));
  auto listing = fs.read_dir(RelPath{"docs"});
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].name, "REPORT.TXT");
  EXPECT_EQ((*listing)[0].meta.file_id, id);

  // A different name that only folds alike under a wider fold stays a different name.
  fs.add_file(RelPath{"Straße.txt"}, "s");
  EXPECT_TRUE(fs.create_new_file(RelPath{"STRASSE.TXT"}));
  // The sharp s and its capital fold alike.
  auto capital = fs.create_new_file(RelPath{"STRAẞE.TXT"});
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error().kind, FsErrorKind::AlreadyExists);
}

// A set-up the tree cannot take fails the test that asked for it, not the whole program, and
// leaves the tree as it was.
TEST(MemFs, ASetUpThatCannotBeDoneFailsTheTestAndChangesNothing) {
  MemFs fs;
  fs.add_file(RelPath{"a"}, "a");
  fs.add_file(RelPath{"d", "x"}, "x");
  // Taken before the refused set-ups, to compare the number of entries in the root afterwards.
  const auto before = fs.read_dir(RelPath{});
  ASSERT_TRUE(before);
  // MemFs reports a bad set-up as a non-fatal test failure. This macro catches that failure and
  // passes only if exactly one occurs and its text contains the given words.
  EXPECT_NONFATAL_FAILURE(fs.add_file(RelPath{"a"}, "again"), "something is there already");
  EXPECT_NONFATAL_FAILURE(fs.add_file(RelPath{"a", "below"}, "b"),
                          "a parent in the way is not a folder");
  EXPECT_NONFATAL_FAILURE(fs.add_dir(RelPath{"a"}), "something else is there already");
  EXPECT_NONFATAL_FAILURE(fs.add_link(RelPath{"d"}), "something is there already");
  // The empty path is the root itself, which exists from construction.
  EXPECT_NONFATAL_FAILURE(fs.add_dir(RelPath{}), "the root exists already");
  EXPECT_NONFATAL_FAILURE(fs.set_mtime(RelPath{"missing"}, 5), "nothing to stamp there");
  EXPECT_EQ(read_all(fs, RelPath{"a"}), "a");
  EXPECT_EQ(read_all(fs, RelPath{"d", "x"}), "x");
  const auto after = fs.read_dir(RelPath{});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), before->size());
  // Asking below a file may either fail or report that nothing is there, and both are accepted;
  // only an entry that really exists fails the check.
  EXPECT_FALSE(fs.metadata(RelPath{"a", "below"}).has_value() &&
               fs.metadata(RelPath{"a", "below"})->has_value());
}

// The counterpart of the test above, with default options: another spelling finds nothing, and
// creating it succeeds beside the first file.
TEST(MemFs, ACaseSensitiveVolumeKeepsSpellingsApart) {
  MemFs fs;
  fs.add_file(RelPath{"Report.txt"}, "r");
  auto meta = fs.metadata(RelPath{"REPORT.TXT"});
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->has_value());
  EXPECT_TRUE(fs.create_new_file(RelPath{"REPORT.TXT"}));
}

// "a" is removed before "d", so with reuse on, the first new entry gets d's id, the second gets
// a's, and the third, with no freed id left, gets a fresh one above d. With reuse off the ids just
// keep growing.
TEST(MemFs, FreedFileIdsAreHandedOutAgainMostRecentFirstWhenAsked) {
  for (bool reuse : {false, true}) {
    MemFs fs(MemFs::Options{.reuse_freed_ids = reuse});
    fs.add_file(RelPath{"a"}, "a");
    fs.add_dir(RelPath{"d"});
    // The ids are read before the removals, as they cannot be asked for afterwards.
    const std::uint64_t a = fs.metadata(RelPath{"a"}).value()->file_id;
    const std::uint64_t d = fs.metadata(RelPath{"d"}).value()->file_id;
    ASSERT_TRUE(fs.remove_file(RelPath{"a"}).has_value());
    ASSERT_TRUE(fs.remove_dir(RelPath{"d"}).has_value());
    ASSERT_TRUE(fs.create_dir(RelPath{"x"}).has_value());
    ASSERT_TRUE(fs.create_new_file(RelPath{"y"}).has_value());
    ASSERT_TRUE(fs.create_new_file(RelPath{"z"}).has_value());
    const std::uint64_t x = fs.metadata(RelPath{"x"}).value()->file_id;
    const std::uint64_t y = fs.metadata(RelPath{"y"}).value()->file_id;
    const std::uint64_t z = fs.metadata(RelPath{"z"}).value()->file_id;
    if (reuse) {
      EXPECT_EQ(x, d);
      EXPECT_EQ(y, a);
      EXPECT_GT(z, d);
    } else {
      EXPECT_GT(x, d);
      EXPECT_GT(y, x);
    }
  }
}

TEST(MemFs, FaultsHitTheChosenOperationPathAndCall) {
  MemFs fs;
  fs.add_file(RelPath{"a"}, "a");
  fs.add_file(RelPath{"b"}, "b");
  const FsError locked{"bloccato", FsErrorKind::Locked};
  // The count advances only on calls that match both operation and path. Below, the read of "b"
  // and the metadata call leave it at 1, so the second read of "a" is the one that fails.
  fs.inject_fault(FsOp::ReadAt, RelPath{"a"}, 2, locked);

  EXPECT_TRUE(fs.read_at(RelPath{"a"}, 0, 1));   // first call on a
  EXPECT_TRUE(fs.read_at(RelPath{"b"}, 0, 1));   // another path
  EXPECT_TRUE(fs.metadata(RelPath{"a"}));        // another operation
  auto second = fs.read_at(RelPath{"a"}, 0, 1);  // second call on a
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), locked);
  EXPECT_TRUE(fs.read_at(RelPath{"a"}, 0, 1));  // third call: fine again

  // Every call, on any path; the refused call changes nothing.
  const FsError full{"pieno", FsErrorKind::NoSpace};
  fs.inject_fault(FsOp::AppendFile, std::nullopt, 0, full);
  const auto data = bytes_of("more");
  // "a" comes twice to show that the fault does not wear off after striking a path once.
  for (const char* name : {"a", "b", "a"}) {
    auto r = fs.append_file(RelPath{name}, data);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), full);
  }
  EXPECT_EQ(read_all(fs, RelPath{"a"}), "a");

  // A rename fault is matched on the source.
  fs.inject_fault(FsOp::Rename, RelPath{"b"}, 0, locked);
  EXPECT_FALSE(fs.rename(RelPath{"b"}, RelPath{"c"}));
  // The fault is tied to "b" as source, so this one passes. From here on the file "a" is called
  // "b2".
  EXPECT_TRUE(fs.rename(RelPath{"a"}, RelPath{"b2"}));

  // The path check comes before the faults.
  auto bad = fs.append_file(RelPath{".."}, data);
  // The fault on every append is still armed, so InvalidName instead of NoSpace proves the order.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, FsErrorKind::InvalidName);

  // Four direct reads plus the one inside read_all. The appends are the three faulted ones plus
  // the refused "..", so refusals count as well.
  EXPECT_EQ(fs.calls(FsOp::ReadAt), 5u);
  EXPECT_EQ(fs.calls(FsOp::AppendFile), 4u);
  EXPECT_EQ(fs.calls(FsOp::Rename), 2u);
  EXPECT_EQ(fs.calls(FsOp::Metadata), 1u);

  fs.clear_faults();
  EXPECT_TRUE(fs.append_file(RelPath{"b"}, data));
  // "b" plus "more": the earlier refused append left no bytes behind.
  EXPECT_EQ(read_all(fs, RelPath{"b"}), "bmore");
}

TEST(MemFs, TheReadHookChangesAFileWhileItIsRead) {
  MemFs fs;
  fs.add_file(RelPath{"doc"}, std::string(10, 'a'));
  int reads = 0;
  // The hook runs outside the file system's lock; were the lock held, the append inside it would
  // wait for itself.
  fs.set_read_hook([&](const RelPath& path, std::uint64_t offset) {
    ++reads;
    // The offset test limits the change to the first read, so the later read at 10 does not append
    // again.
    if (path == RelPath{"doc"} && offset == 0) {
      const auto more = bytes_of("changed");
      ASSERT_TRUE(fs.append_file(path, more));  // calls back into the file system
    }
  });

  const auto before = *fs.metadata(RelPath{"doc"});
  auto first = fs.read_at(RelPath{"doc"}, 0, 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(first->begin(), first->end()), "aaaa");  // taken before the change
  const auto after = *fs.metadata(RelPath{"doc"});
  // Ten bytes from the set-up plus the seven of "changed".
  EXPECT_EQ(after->size, 17u);
  EXPECT_NE(after->mtime_ns, before->mtime_ns);
  EXPECT_EQ(after->file_id, before->file_id);
  // Asks for 100 bytes where 7 are left and gets those 7, without an error.
  auto rest = fs.read_at(RelPath{"doc"}, 10, 100);
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::string(rest->begin(), rest->end()), "changed");
  EXPECT_EQ(reads, 2);

  // A null hook switches it off: the next read, at offset 0 again, leaves the count at 2.
  fs.set_read_hook(nullptr);
  EXPECT_TRUE(fs.read_at(RelPath{"doc"}, 0, 1));
  EXPECT_EQ(reads, 2);
}

TEST(MemFs, TheRecycleBinKeepsWhatItTookAndCanFail) {
  MemFs fs;
  fs.add_file(RelPath{"docs", "a.txt"}, "a");
  fs.add_file(RelPath{"b.txt"}, "b");
  ASSERT_TRUE(fs.delete_to_trash(RelPath{"docs", "a.txt"}));
  EXPECT_THAT(fs.trashed(), ElementsAre("/mem/docs/a.txt"));

  fs.set_recycle_bin_failure("servizio non raggiungibile");
  auto refused = fs.delete_to_trash(RelPath{"b.txt"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (FsError{"cestino non disponibile per /mem/b.txt: servizio non raggiungibile",
                     FsErrorKind::Locked}));
  // A refused deletion must leave the file where it was, with its content.
  EXPECT_EQ(read_all(fs, RelPath{"b.txt"}), "b");
  // Checks that come first still do.
  EXPECT_EQ(fs.delete_to_trash(RelPath{"gone"}).error().kind, FsErrorKind::NotFound);

  fs.set_recycle_bin_failure(std::nullopt);
  ASSERT_TRUE(fs.delete_to_trash(RelPath{"b.txt"}));
  // The refused attempt on "b.txt" left no record; the path appears once, for the deletion that
  // worked.
  EXPECT_THAT(fs.trashed(), ElementsAre("/mem/docs/a.txt", "/mem/b.txt"));
}

TEST(MemFs, ChangesStampTheTimeAndRenamesKeepIt) {
  MemFs fs;
  // Sets the clock to a known value; the first change is stamped with exactly this time and the
  // clock then moves on.
  fs.set_now_ns(5'000'000'000);
  ASSERT_TRUE(fs.create_new_file(RelPath{"f"}));
  const auto created = **fs.metadata(RelPath{"f"});
  EXPECT_EQ(created.mtime_ns, 5'000'000'000);
  const auto data = bytes_of("x");
  ASSERT_TRUE(fs.append_file(RelPath{"f"}, data));
  const auto written = **fs.metadata(RelPath{"f"});
  EXPECT_GT(written.mtime_ns, created.mtime_ns);
  // Neither a rename nor a change of the read-only flag touches the content, so the modification
  // time must stay as the append left it.
  ASSERT_TRUE(fs.rename(RelPath{"f"}, RelPath{"g"}));
  EXPECT_EQ((**fs.metadata(RelPath{"g"})).mtime_ns, written.mtime_ns);
  ASSERT_TRUE(fs.set_readonly(RelPath{"g"}, true));
  EXPECT_EQ((**fs.metadata(RelPath{"g"})).mtime_ns, written.mtime_ns);

  // Minus one and a half seconds: the sign and the half second must both survive.
  fs.set_mtime(RelPath{"g"}, -1'500'000'000);  // before 1970
  EXPECT_EQ((**fs.metadata(RelPath{"g"})).mtime_ns, -1'500'000'000);
}

TEST(MemFs, AreasLiveInTheSameVolumeOutsideTheRoot) {
  MemFs fs(MemFs::Options{.root = "/home/anna/Velucarta"});
  fs.set_local_copies_dir("/home/anna/.local/share/velucarta/copie");
  // Read-only on purpose: the copy in the area is expected to be writable.
  fs.add_file(RelPath{"a", "b", "c.txt"}, "c", /*readonly=*/true);
  auto moved = fs.set_aside(RelPath{"a", "b", "c.txt"});
  ASSERT_TRUE(moved);
  // The folders "a/b" are rebuilt below the area, so the copy keeps its relative path.
  EXPECT_EQ(*moved, "/home/anna/.local/share/velucarta/copie/a/b/c.txt");
  auto meta = fs.stat_absolute(*moved);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->kind, FsEntryKind::File);
  EXPECT_FALSE(meta->readonly);
  EXPECT_EQ(fs.read_absolute(*moved), "c");
  EXPECT_EQ(fs.root_text(), "/home/anna/Velucarta");
  // The length of "/home/anna/Velucarta", without a trailing slash.
  EXPECT_EQ(fs.root_len(), 20u);
  // The relative folders stay behind, empty, in the root.
  auto left = fs.read_dir(RelPath{"a", "b"});
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

// Eight threads repeat create, append, read, rename and remove on the same two names. Results are
// ignored, since a call may lose to another thread at any point; what counts is the state at the
// end.
TEST(MemFs, ManyThreadsHammeringOnePathNeverCorruptTheTree) {
  MemFs fs;
  fs.add_dir(RelPath{"d"});
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      const auto data = bytes_of("0123456789");
      for (int i = 0; i < 200; ++i) {
        (void)fs.create_new_file(RelPath{"d", "f"});
        (void)fs.append_file(RelPath{"d", "f"}, data);
        (void)fs.read_at(RelPath{"d", "f"}, 0, 5);
        (void)fs.rename(RelPath{"d", "f"}, RelPath{"d", "g"});
        (void)fs.remove_file(RelPath{"d", "g"});
      }
    });
  }
  for (auto& th : threads) th.join();
  auto listing = fs.read_dir(RelPath{"d"});
  ASSERT_TRUE(listing);
  // An empty folder is a valid outcome too. Whatever remains must have one of the two names and a
  // size that is a multiple of ten, because an append of ten bytes takes effect whole or not at
  // all.
  for (const auto& e : *listing) {
    EXPECT_TRUE(e.name == "f" || e.name == "g") << e.name;
    EXPECT_EQ(e.meta.size % 10, 0u);  // appends are whole
  }
}

}  // namespace fs_mem_fs_test
}  // namespace
}  // namespace test_support
