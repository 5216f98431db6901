#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/local_digest.h"
#include "engine/local_digest_test_support.h"
#include "platform/fs/posix_test_support.h"
#include "platform/fs/std_fs.h"
#include "protocol/content_digest.h"
#include "testing/fs/mem_fs.h"

namespace engine {
namespace {
namespace local_digest_tsan_test {

using local_digest_test_support::listed_files;
using local_digest_test_support::read_ahead_after;

std::string name_of(int i) { return "file " + std::to_string(1000 + i); }
std::string content_of(int i) {
  return std::string(static_cast<std::size_t>(i % 50) * 91, 'c') + name_of(i);
}

// A folder "d" on disk with `count` small files, and their listing.
struct Folder {
  explicit Folder(int count) : fs(platform::StdFs::new_(root.path()).value()) {
    root.mkdir("d");
    for (int i = 0; i < count; ++i) root.write("d/" + name_of(i), content_of(i));
    files = listed_files(fs, RelPath{"d"}, paths);
  }

  platform::std_fs::test::ScratchDir root;
  platform::StdFs fs;
  std::vector<RelPath> paths;
  std::vector<ListedFileHasher::Listed> files;
};

// Files edited while the workers may be reading them: an edited file gives the digest of its
// content as listed, or Changed, never the digest of the new content under the old listing;
// every other file gives its digest.
TEST(ListedFileHasherThreads, FilesEditedWhileReadAheadGiveTheListedDigestOrChanged) {
  // Past the ring's size: places are used again while reads of others are under way.
  constexpr int kFiles = static_cast<int>(ListedFileHasher::kReadAhead) * 2 + 100;
  Folder folder(kFiles);
  ASSERT_EQ(folder.files.size(), static_cast<std::size_t>(kFiles));
  const auto edited = [](int i) { return i >= 5 && i % 3 == 0; };

  ListedFileHasher hasher(folder.fs);
  std::size_t next = 0;
  for (int i = 0; i < kFiles; ++i) {
    const ListedFileHasher::Listed& file = folder.files[static_cast<std::size_t>(i)];
    read_ahead_after(hasher, folder.files, next, file);
    // A file a little ahead is rewritten, longer, in place.
    if (i + 5 < kFiles && edited(i + 5)) {
      folder.root.write("d/" + name_of(i + 5), content_of(i + 5) + " edited");
    }
    const HashOutcome outcome = hasher.hash(file);
    if (edited(i) && outcome.is<HashOutcome::Changed>()) continue;
    const FileDigest* digest = outcome.get_if<FileDigest>();
    ASSERT_NE(digest, nullptr) << name_of(i);
    EXPECT_EQ(digest->sha256, protocol::Sha256Hasher::digest_hex(content_of(i))) << name_of(i);
    EXPECT_EQ(digest->meta, file.meta) << name_of(i);
  }
}

// Asked out of order, and dropped with reads still waiting: nothing is waited for but the
// workers' current reads, and every answer is the one-by-one answer.
TEST(ListedFileHasherThreads, AsksOutOfOrderAndADropWithReadsQueued) {
  Folder folder(static_cast<int>(ListedFileHasher::kReadAhead) + 300);
  const std::vector<ListedFileHasher::Listed>& files = folder.files;
  for (int round = 0; round < 5; ++round) {
    ListedFileHasher hasher(folder.fs);
    std::size_t next = 0;
    for (std::size_t i = 0; i < files.size(); i += 1 + static_cast<std::size_t>(round)) {
      read_ahead_after(hasher, files, next, files[i]);
      // Now and then a file behind, already passed by.
      const std::size_t asked = i % 7 == 3 && i > 10 ? i - 10 : i;
      EXPECT_EQ(hasher.hash(files[asked]),
                hash_listed_file(folder.fs, *files[asked].path, files[asked].meta))
          << asked;
      if (i > files.size() / 2 && round % 2 == 1) break;  // the rest still queued
    }
  }
}

// Asks for `files` in order, as the planner asks for new files, and after every 50th for the
// next of `aside` out of that order, as for a file with a node. Every answer is the one-by-one
// answer, and every file is read once in all, by a worker or by the caller, whatever the timing.
void expect_each_file_read_once(test_support::MemFs& fs,
                                const std::vector<ListedFileHasher::Listed>& files,
                                const std::vector<ListedFileHasher::Listed>& aside) {
  // What reading them one by one costs, and gives.
  std::uint64_t reads_before = fs.calls(test_support::FsOp::ReadAt);
  std::vector<HashOutcome> one_by_one_outcomes;
  for (const ListedFileHasher::Listed& file : files) {
    one_by_one_outcomes.push_back(hash_listed_file(fs, *file.path, file.meta));
    ASSERT_TRUE(one_by_one_outcomes.back().is<FileDigest>()) << file.path->text();
  }
  std::vector<HashOutcome> aside_outcomes;
  for (const ListedFileHasher::Listed& file : aside) {
    aside_outcomes.push_back(hash_listed_file(fs, *file.path, file.meta));
  }
  const std::uint64_t one_by_one = fs.calls(test_support::FsOp::ReadAt) - reads_before;

  reads_before = fs.calls(test_support::FsOp::ReadAt);
  {
    ListedFileHasher hasher(fs);
    std::size_t next = 0;
    std::size_t asked_aside = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      read_ahead_after(hasher, files, next, files[i]);
      if (i % 50 == 7 && asked_aside < aside.size()) {
        EXPECT_EQ(hasher.hash_aside(aside[asked_aside]), aside_outcomes[asked_aside]);
        ++asked_aside;
      }
      EXPECT_EQ(hasher.hash(files[i]), one_by_one_outcomes[i]) << files[i].path->text();
    }
    EXPECT_EQ(asked_aside, aside.size());
  }
  EXPECT_EQ(fs.calls(test_support::FsOp::ReadAt) - reads_before, one_by_one);
}

// A file asked for while a worker reads it waits for that read, and the caller reads the next
// files meanwhile: no file is read twice.
TEST(ListedFileHasherThreads, AskedInOrderEachFileIsReadOnce) {
  // Enough to go round the ring of reads ahead several times.
  constexpr int kFiles = static_cast<int>(ListedFileHasher::kReadAhead) * 4 + 7;
  test_support::MemFs fs(test_support::MemFs::Options{.parallel_reads = true});
  for (int i = 0; i < kFiles; ++i) fs.add_file(RelPath{"d", name_of(i)}, content_of(i));
  std::vector<RelPath> paths;
  expect_each_file_read_once(fs, listed_files(fs, RelPath{"d"}, paths), {});
}

// Files with a node, asked for aside while new files are read ahead: the reads ahead still
// serve the new files, none of them given up.
TEST(ListedFileHasherThreads, FilesAskedAsideLeaveTheReadsAheadServingTheFilesAskedInOrder) {
  constexpr int kNew = static_cast<int>(ListedFileHasher::kReadAhead) + 50;
  constexpr int kAside = 40;
  test_support::MemFs fs(test_support::MemFs::Options{.parallel_reads = true});
  for (int i = 0; i < kNew; ++i) fs.add_file(RelPath{"d", name_of(i)}, content_of(i));
  for (int i = 0; i < kAside; ++i) fs.add_file(RelPath{"e", name_of(i)}, content_of(i) + "e");
  std::vector<RelPath> new_paths;
  std::vector<RelPath> aside_paths;
  const std::vector<ListedFileHasher::Listed> files = listed_files(fs, RelPath{"d"}, new_paths);
  std::vector<ListedFileHasher::Listed> aside = listed_files(fs, RelPath{"e"}, aside_paths);
  // Listed after every new file, as a folder later in the scan is, and asked for from the last.
  for (ListedFileHasher::Listed& file : aside) {
    file.key += files.size();
    file.folder = 2;
  }
  std::reverse(aside.begin(), aside.end());
  expect_each_file_read_once(fs, files, aside);
}

}  // namespace local_digest_tsan_test
}  // namespace
}  // namespace engine
