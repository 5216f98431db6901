#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/local_digest.h"
#include "engine/local_digest_test_support.h"
#include "platform/fs/posix_test_support.h"
#include "platform/fs/std_fs.h"
#include "protocol/content_digest.h"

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
  constexpr int kFiles = 400;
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
  Folder folder(300);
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

}  // namespace local_digest_tsan_test
}  // namespace
}  // namespace engine
