/*
 * Checks that a local file's digest is given only when the file held still, and that every other
 * ending is Changed or the failing step's own error. The tests go from reading by path, through
 * files described by a listing, to files read through an opened folder and then ListedFileHasher,
 * and the later ones take the earlier readers as their measure: outcomes are compared with those
 * of hash_listed_file by path. MemFs serves where calls are counted, faults injected or a change
 * timed between two reads; a scratch folder on disk serves where real folder readers and worker
 * threads matter.
 */
#include "engine/local_digest.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <stdio.h>

#include <gtest/gtest.h>

#include "engine/local_digest_test_support.h"
#include "platform/fs/posix_test_support.h"
#include "platform/fs/std_fs.h"
#include "platform/text/render.h"
#include "protocol/content_digest.h"
#include "testing/expected_matchers.h"
#include "testing/fs/mem_fs.h"

namespace engine {
namespace {
namespace local_digest_test {

using platform::FsError;
using platform::FsErrorKind;
using test_support::FsOp;
using local_digest_test_support::listed_files;
using local_digest_test_support::read_ahead_after;
using test_support::MemFs;

constexpr std::size_t kPiece = kDigestPieceBytes;

std::string text_of(const HashOutcome& outcome) { return platform::render::to_text(outcome); }

// A file size and the number of read_at calls the loop needs for it. Each read asks for at most
// one byte past what is left, and a read that returns less than asked ends the loop. So kPiece - 1
// bytes ask for kPiece, come back one short and take one read, while exactly kPiece bytes fill the
// first read and need a second one, for 1 byte, that returns nothing.
struct BoundaryCase {
  std::size_t size;
  std::uint64_t reads;
};

TEST(HashLocalFile, DigestsFilesAtThePieceBoundariesWithTheReadsOfTheLoop) {
  const BoundaryCase cases[] = {
      {0, 1},               // one read, which returns nothing
      {1, 1},               // a short piece ends the loop at once
      {kPiece - 1, 1},
      {kPiece, 2},          // a full piece asks again and gets nothing
      {kPiece + 1, 2},
      {2 * kPiece, 3},
      {2 * kPiece + 7, 3},
  };
  for (const BoundaryCase& c : cases) {
    MemFs fs;
    std::string content(c.size, '\0');
    // The pattern repeats every 251 bytes, which does not divide the piece size: the first piece
    // starts with 7 and the second with 199. A piece hashed twice, skipped or out of order
    // therefore changes the digest.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
    fs.add_file(RelPath{"f.bin"}, content);
    const HashOutcome outcome = hash_local_file(fs, RelPath{"f.bin"});
    const FileDigest* digest = outcome.get_if<FileDigest>();
    ASSERT_NE(digest, nullptr) << c.size << ": " << text_of(outcome);
    EXPECT_EQ(digest->sha256, protocol::Sha256Hasher::digest_hex(content)) << c.size;
    EXPECT_EQ(digest->meta, *fs.metadata(RelPath{"f.bin"}).value()) << c.size;
    EXPECT_EQ(digest->meta.size, c.size);
    // The count covers the whole life of this MemFs, so each case needs a fresh one; the metadata
    // call above is another operation and does not disturb it.
    EXPECT_EQ(fs.calls(FsOp::ReadAt), c.reads) << c.size;
  }
}

// A change made to the file from inside the read hook, so that it falls after a piece was taken
// and before the next read or the closing metadata look-up.
struct ChangeCase {
  std::string what;
  std::size_t size;
  // Runs after the read at `offset` took its bytes.
  std::function<void(MemFs&, const RelPath&, std::uint64_t offset)> meddle;
};

TEST(HashLocalFile, AFileThatChangesWhileItIsReadGivesChanged) {
  const ChangeCase cases[] = {
      {"its modification time moves, the content unchanged", 10,
       [](MemFs& fs, const RelPath& path, std::uint64_t) { fs.set_mtime(path, 42); }},
      {"it grows after its only piece was read", 10,
       [](MemFs& fs, const RelPath& path, std::uint64_t) {
         const std::uint8_t more[] = {'x'};
         // ASSERT_THAT needs a function returning void and on failure leaves only this lambda; the
         // hashing and the rest of the test go on.
         ASSERT_THAT(fs.append_file(path, more), testing_support::IsOk());
       }},
      {"it grows between two pieces, its time put back", kPiece + 3,
       [](MemFs& fs, const RelPath& path, std::uint64_t offset) {
         // The hook runs after each piece, so without this the file would grow again after the
         // second one. The listed size is kPiece + 3; after the first piece the second read asks
         // for 3 + 1 bytes and gets all 4, which puts the offset past the listed size and gives
         // Changed before the closing look-up.
         if (offset != 0) return;
         const std::int64_t before = fs.metadata(path).value()->mtime_ns;
         const std::uint8_t more[] = {'x', 'y'};
         ASSERT_THAT(fs.append_file(path, more), testing_support::IsOk());
         // With the old time back, only the size betrays the change.
         fs.set_mtime(path, before);
       }},
      {"it is deleted after its only piece was read", 10,
       [](MemFs& fs, const RelPath& path, std::uint64_t) {
         // The bytes were all read by then, so it is the closing look-up that finds no file, and
         // that counts as Changed, not as a NotFound error.
         ASSERT_THAT(fs.remove_file(path), testing_support::IsOk());
       }},
      {"it is made read-only", 10,
       [](MemFs& fs, const RelPath& path, std::uint64_t) {
         ASSERT_THAT(fs.set_readonly(path, true), testing_support::IsOk());
       }},
  };
  for (const ChangeCase& c : cases) {
    MemFs fs;
    const RelPath path{"doc.txt"};
    fs.add_file(path, std::string(c.size, 'a'));
    // The hook captures the file system and the case by reference, so it may not outlive this turn
    // of the loop.
    fs.set_read_hook([&](const RelPath& p, std::uint64_t offset) { c.meddle(fs, p, offset); });
    EXPECT_TRUE(hash_local_file(fs, path).is<HashOutcome::Changed>()) << c.what;
  }
}

TEST(HashLocalFile, FailuresGiveTheErrorOfTheFailingStep) {
  const FsError busy{"risorsa occupata: /mem/doc.txt", FsErrorKind::Locked};
  const FsError denied{"accesso negato: /mem/doc.txt", FsErrorKind::PermissionDenied};
  // A failure to arrange and the exact error expected, message included: the outcome has to pass
  // on the file system's error unaltered.
  struct Case {
    std::string what;
    RelPath path;
    std::function<void(MemFs&)> arrange;
    FsError expected;
  };
  const Case cases[] = {
      {"a missing file: NotFound without a message", RelPath{"doc.txt"}, [](MemFs&) {},
       FsError{"", FsErrorKind::NotFound}},
      {"a file below a missing folder", RelPath{"nowhere", "doc.txt"}, [](MemFs&) {}, FsError{"", FsErrorKind::NotFound}},
      {"the first metadata fails", RelPath{"doc.txt"},
       [&](MemFs& fs) {
         fs.add_file(RelPath{"doc.txt"}, "abc");
         // The number picks the call that fails: 1 is the look-up before the read, and 2, further
         // down, the one after it.
         fs.inject_fault(FsOp::Metadata, RelPath{"doc.txt"}, 1, denied);
       },
       denied},
      {"a file held by another program", RelPath{"doc.txt"},
       [&](MemFs& fs) {
         fs.add_file(RelPath{"doc.txt"}, "abc");
         fs.inject_fault(FsOp::ReadAt, RelPath{"doc.txt"}, 1, busy);
       },
       busy},
      {"the second metadata fails", RelPath{"doc.txt"},
       [&](MemFs& fs) {
         fs.add_file(RelPath{"doc.txt"}, "abc");
         // The first look-up and the read succeed here, so this shows that a failed closing
         // look-up is reported as its error and not taken for a changed file.
         fs.inject_fault(FsOp::Metadata, RelPath{"doc.txt"}, 2, denied);
       },
       denied},
  };
  for (const Case& c : cases) {
    MemFs fs;
    c.arrange(fs);
    const HashOutcome outcome = hash_local_file(fs, c.path);
    EXPECT_EQ(outcome, HashOutcome(c.expected)) << c.what << ": " << text_of(outcome);
  }

  // A folder fails at its first read, with the file system's own words.
  MemFs fs;
  // hash_local_file checks only that something exists at the path, not its kind, so a folder
  // passes the first look-up and fails when it is read.
  fs.add_dir(RelPath{"folder"});
  const HashOutcome folder = hash_local_file(fs, RelPath{"folder"});
  const FsError* error = folder.get_if<FsError>();
  ASSERT_NE(error, nullptr) << text_of(folder);
  EXPECT_EQ(error->kind, FsErrorKind::IsADirectory);
  EXPECT_EQ(*error, fs.read_at(RelPath{"folder"}, 0, 1).error());

  // Deleted between two pieces: the next read fails and nothing is retried.
  MemFs gone;
  // One byte more than a piece forces a second read. That is what makes the deletion an error
  // here, whereas a file deleted after its last piece gives Changed.
  gone.add_file(RelPath{"big"}, std::string(kPiece + 1, 'b'));
  gone.set_read_hook([&](const RelPath& p, std::uint64_t) { (void)gone.remove_file(p); });
  const HashOutcome vanished = hash_local_file(gone, RelPath{"big"});
  ASSERT_NE(vanished.get_if<FsError>(), nullptr) << text_of(vanished);
  EXPECT_EQ(vanished.get_if<FsError>()->kind, FsErrorKind::NotFound);
  // The full first piece and the failed second read; a retry would make it three.
  EXPECT_EQ(gone.calls(FsOp::ReadAt), 2u);
}

TEST(HashListedFile, ReadsAFileAsItsListingDescribesItWithOneLookUpLess) {
  MemFs fs;
  const RelPath path{"doc.txt"};
  fs.add_file(path, "listed content");
  const platform::FsMeta listed = *fs.metadata(path).value();
  // Taken after the listing's own look-up, so the difference below counts only what
  // hash_listed_file does.
  const std::uint64_t lookups = fs.calls(FsOp::Metadata);
  const HashOutcome outcome = hash_listed_file(fs, path, listed);
  const FileDigest* digest = outcome.get_if<FileDigest>();
  ASSERT_NE(digest, nullptr) << text_of(outcome);
  EXPECT_EQ(digest->sha256, protocol::Sha256Hasher::digest_hex("listed content"));
  EXPECT_EQ(digest->meta, listed);
  EXPECT_EQ(fs.calls(FsOp::Metadata) - lookups, 1u);
  // Has to follow the count above, because hash_local_file adds two look-ups of its own.
  EXPECT_EQ(outcome, hash_local_file(fs, path));
}

TEST(HashListedFile, AFileThatNoLongerMatchesItsListingGivesChanged) {
  struct Case {
    std::string what;
    std::function<void(MemFs&, const RelPath&)> since_listing;
  };
  const Case cases[] = {
      {"edited to the same size",
       [](MemFs& fs, const RelPath& path) {
         ASSERT_THAT(fs.remove_file(path), testing_support::IsOk());
         fs.add_file(path, "0123456789");
         // Both contents are 10 bytes long, so the size cannot tell them apart; the time, 99
         // against the listed 7, differs whatever the clock says.
         fs.set_mtime(path, 99);
       }},
      {"grown, its time put back",
       [](MemFs& fs, const RelPath& path) {
         const std::int64_t before = fs.metadata(path).value()->mtime_ns;
         const std::uint8_t more[] = {'x'};
         ASSERT_THAT(fs.append_file(path, more), testing_support::IsOk());
         // The listed size is 10, so the read asks for 11 bytes and gets them: longer than listed,
         // hence Changed although the time matches.
         fs.set_mtime(path, before);
       }},
      {"made read-only",
       [](MemFs& fs, const RelPath& path) {
         ASSERT_THAT(fs.set_readonly(path, true), testing_support::IsOk());
       }},
  };
  for (const Case& c : cases) {
    MemFs fs;
    const RelPath path{"doc.txt"};
    fs.add_file(path, "abcdefghij");
    fs.set_mtime(path, 7);
    const platform::FsMeta listed = *fs.metadata(path).value();
    c.since_listing(fs, path);
    EXPECT_TRUE(hash_listed_file(fs, path, listed).is<HashOutcome::Changed>()) << c.what;
  }

  // Gone since the listing: the read's own error.
  MemFs fs;
  fs.add_file(RelPath{"doc.txt"}, "abc");
  const platform::FsMeta listed = *fs.metadata(RelPath{"doc.txt"}).value();
  ASSERT_THAT(fs.remove_file(RelPath{"doc.txt"}), testing_support::IsOk());
  // No look-up precedes the read here, so the error is that of read_at, not the NotFound without a
  // message that hash_local_file makes itself.
  const HashOutcome gone = hash_listed_file(fs, RelPath{"doc.txt"}, listed);
  ASSERT_NE(gone.get_if<FsError>(), nullptr) << text_of(gone);
  EXPECT_EQ(gone.get_if<FsError>()->kind, FsErrorKind::NotFound);
}

TEST(HashLocalFile, DigestsAFileOnDisk) {
  platform::std_fs::test::ScratchDir root;
  std::string content(3 * kPiece + 5, 'z');
  // The first byte of the second piece. Without it the three full pieces would be identical, and
  // reading one of them twice in place of another would go unnoticed.
  content[kPiece] = 'A';
  root.write("sub/big.bin", content);
  auto fs = platform::StdFs::new_(root.path());
  ASSERT_THAT(fs, testing_support::IsOk());
  const HashOutcome outcome = hash_local_file(*fs, RelPath{"sub", "big.bin"});
  const FileDigest* digest = outcome.get_if<FileDigest>();
  ASSERT_NE(digest, nullptr) << text_of(outcome);
  EXPECT_EQ(digest->sha256, protocol::Sha256Hasher::digest_hex(content));
  EXPECT_EQ(digest->meta.size, content.size());
}

// A scratch folder on disk with the StdFs of it.
struct OnDisk {
  OnDisk() : fs(platform::StdFs::new_(root.path()).value()) {}
  // The outer value() unwraps the result and the inner one the optional, so the path must exist.
  platform::FsMeta listed(const RelPath& path) { return fs.metadata(path).value().value(); }

  // Must stay declared before fs: members are initialised in this order, and fs is built from the
  // path of root.
  platform::std_fs::test::ScratchDir root;
  platform::StdFs fs;
};

// A shorter content is always the start of a longer one, so rewriting a file with another size
// only appends to it or cuts it off.
std::string content_of_size(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
  return content;
}

TEST(HashListedFileInAFolder, GivesWhatReadingByPathGivesOnEveryFileSystem) {
  const std::size_t sizes[] = {0, 1, 4096, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 7};
  OnDisk disk;
  disk.root.mkdir("d");
  MemFs mem;
  for (std::size_t size : sizes) {
    const std::string name = "f" + std::to_string(size);
    disk.root.write("d/" + name, content_of_size(size));
    mem.add_file(RelPath{"d", name}, content_of_size(size));
  }
  // The casts give both pointers one type, which the braced list needs.
  for (platform::FileSystem* fs : {static_cast<platform::FileSystem*>(&disk.fs),
                                   static_cast<platform::FileSystem*>(&mem)}) {
    auto folder = fs->open_folder(RelPath{"d"});
    ASSERT_THAT(folder, testing_support::IsOk());
    for (std::size_t size : sizes) {
      const std::string name = "f" + std::to_string(size);
      const RelPath path{"d", name};
      const platform::FsMeta listed = fs->metadata(path).value().value();
      const HashOutcome outcome = hash_listed_file(**folder, name, listed);
      const FileDigest* digest = outcome.get_if<FileDigest>();
      ASSERT_NE(digest, nullptr) << fs->root_text() << " " << size << ": " << text_of(outcome);
      EXPECT_EQ(digest->sha256, protocol::Sha256Hasher::digest_hex(content_of_size(size))) << size;
      // Compares the metadata as well as the digest, so the metadata that comes with the last
      // piece must equal what a look-up by path gives.
      EXPECT_EQ(outcome, hash_listed_file(*fs, path, listed)) << size;
    }
  }
}

TEST(HashListedFileInAFolder, AFileThatNoLongerMatchesItsListingGivesChanged) {
  struct Case {
    std::string what;
    std::size_t size;
    // Runs once the folder is open and before the first read, so an already opened folder must
    // still notice it. In the shrunk case the first piece comes back full, the second read asks
    // for 11 bytes and gets 2, and the total falls short of the listed size.
    std::function<void(OnDisk&)> since_listing;
  };
  const Case cases[] = {
      {"another file with the same content renamed over it", 10,
       [](OnDisk& d) {
         d.root.write("d/twin", content_of_size(10));
         // The name now leads to a different file with the same bytes. Its digest would be the
         // same, so only the metadata comparison can give Changed.
         ASSERT_EQ(::rename((d.root / "d/twin").c_str(), (d.root / "d/f").c_str()), 0);
       }},
      {"grown", 10, [](OnDisk& d) { d.root.write("d/f", content_of_size(11)); }},
      {"shrunk, past the first piece", kPiece + 10,
       [](OnDisk& d) { d.root.write("d/f", content_of_size(kPiece + 2)); }},
      {"made read-only", 10,
       [](OnDisk& d) { ASSERT_THAT(d.fs.set_readonly(RelPath{"d", "f"}, true), testing_support::IsOk()); }},
  };
  for (const Case& c : cases) {
    OnDisk disk;
    disk.root.mkdir("d");
    disk.root.write("d/f", content_of_size(c.size));
    const platform::FsMeta listed = disk.listed(RelPath{"d", "f"});
    auto folder = disk.fs.open_folder(RelPath{"d"});
    ASSERT_THAT(folder, testing_support::IsOk());
    c.since_listing(disk);
    EXPECT_TRUE(hash_listed_file(**folder, "f", listed).is<HashOutcome::Changed>()) << c.what;
  }
}

TEST(HashListedFileInAFolder, AFileGoneSinceItsListingFailsAsReadingByPathFails) {
  OnDisk disk;
  disk.root.mkdir("d");
  disk.root.write("d/f", "soon gone");
  const platform::FsMeta listed = disk.listed(RelPath{"d", "f"});
  auto folder = disk.fs.open_folder(RelPath{"d"});
  ASSERT_THAT(folder, testing_support::IsOk());
  ASSERT_THAT(disk.fs.remove_file(RelPath{"d", "f"}), testing_support::IsOk());
  const HashOutcome outcome = hash_listed_file(**folder, "f", listed);
  ASSERT_NE(outcome.get_if<FsError>(), nullptr) << text_of(outcome);
  EXPECT_EQ(outcome.get_if<FsError>()->kind, FsErrorKind::NotFound);
  // Whole errors are compared, so both ways of reading must use the same message, not just the
  // same kind.
  EXPECT_EQ(outcome, hash_listed_file(disk.fs, RelPath{"d", "f"}, listed));
}

TEST(ListedFileHasher, OnAFileSystemThatDoesNotReadInParallelMakesTheCallsOfReadingByPath) {
  MemFs fs;
  fs.add_file(RelPath{"d", "a"}, "first");
  fs.add_file(RelPath{"d", "b"}, content_of_size(kPiece + 3));
  fs.add_dir(RelPath{"d", "sub"});
  // Listed holds only a pointer to its path, and the hasher requires the paths to outlive it.
  // Declared before the hasher, this vector is destroyed after it.
  std::vector<RelPath> paths;
  const std::vector<ListedFileHasher::Listed> files = listed_files(fs, RelPath{"d"}, paths);
  ListedFileHasher hasher(fs);
  for (const ListedFileHasher::Listed& file : files) {
    // Asking for room already opens the folder; the hash below then finds the reader kept.
    EXPECT_EQ(hasher.read_ahead_room(file), 0u);
    const std::uint64_t reads = fs.calls(FsOp::ReadAt);
    const std::uint64_t lookups = fs.calls(FsOp::Metadata);
    const HashOutcome outcome = hasher.hash(file);
    const std::uint64_t hasher_reads = fs.calls(FsOp::ReadAt) - reads;
    const std::uint64_t hasher_lookups = fs.calls(FsOp::Metadata) - lookups;
    EXPECT_EQ(outcome, hash_listed_file(fs, *file.path, file.meta)) << file.path->text();
    // The comparison above read the file again by path, so the total less the hasher's share is
    // what reading by path costs. For the file of kPiece + 3 bytes that is 4 - 2 = 2.
    EXPECT_EQ(fs.calls(FsOp::ReadAt) - reads - hasher_reads, hasher_reads) << file.path->text();
    EXPECT_EQ(fs.calls(FsOp::Metadata) - lookups - hasher_lookups, hasher_lookups)
        << file.path->text();
  }
  // The folder was opened once for all its files.
  EXPECT_EQ(fs.calls(FsOp::OpenFolder), 1u);
}

TEST(ListedFileHasher, AFolderThatCannotBeOpenedIsReadByPathWithItsErrors) {
  MemFs fs;
  fs.add_file(RelPath{"d", "a"}, "first");
  std::vector<RelPath> paths;
  const std::vector<ListedFileHasher::Listed> files = listed_files(fs, RelPath{"d"}, paths);
  fs.inject_fault(FsOp::OpenFolder, std::nullopt, 0, FsError{"no", FsErrorKind::Other});
  ListedFileHasher hasher(fs);
  EXPECT_EQ(hasher.hash(files[0]), hash_listed_file(fs, *files[0].path, files[0].meta));
  const FsError busy{"risorsa occupata: /mem/d/a", FsErrorKind::Locked};
  fs.inject_fault(FsOp::ReadAt, RelPath{"d", "a"}, 0, busy);
  // The failed opening was remembered as a null reader, so this second ask goes straight to
  // reading by path. With nothing queued, asking for the same key twice is allowed.
  EXPECT_EQ(hasher.hash(files[0]), HashOutcome(busy));
}

TEST(ListedFileHasher, ReadsAheadOnDiskWithTheOutcomesOfReadingOneByOne) {
  OnDisk disk;
  disk.root.mkdir("d");
  for (int i = 0; i < 150; ++i) {
    // Counting from 1000 keeps the numbers at four digits, so the names sort in numeric order. The
    // sizes run from 0 to 5513 bytes, all small enough to be read ahead.
    disk.root.write("d/" + ("file " + std::to_string(1000 + i)), content_of_size(static_cast<std::size_t>(i) * 37));
  }
  // Over the limit, so read_ahead skips it and hash reads it in the caller's thread, in two
  // pieces.
  disk.root.write("d/zz big", content_of_size(ListedFileHasher::kReadAheadBytes + 1));
  std::vector<RelPath> paths;
  const std::vector<ListedFileHasher::Listed> files = listed_files(disk.fs, RelPath{"d"}, paths);
  // Declared after the disk, the paths and the files, so its destructor joins the workers while
  // all that they read from still exists.
  ListedFileHasher hasher(disk.fs);
  std::size_t next = 0;
  for (const ListedFileHasher::Listed& file : files) {
    // Comes before the ask for the same file: hash gives up the waiting files with smaller keys,
    // so the files have to be asked for in ascending order.
    read_ahead_after(hasher, files, next, file);
    const HashOutcome outcome = hasher.hash(file);
    // The files hold still, so the outcome must be equal whether a worker or the caller read the
    // file.
    EXPECT_EQ(outcome, hash_listed_file(disk.fs, *file.path, file.meta)) << file.path->text();
  }
}

}  // namespace local_digest_test
}  // namespace
}  // namespace engine
