/*
 * Exercises StdFs on real folders, mounts and kernel errors, comparing exact message texts, error
 * kinds and what is left on disk. The fixture supplies a scratch root and a separate area for
 * files moved out of it; tests arrange entries directly, act through StdFs with RelPath, then
 * inspect the disk without going through StdFs. Two seams steer the code: a VolumeProbe with fixed
 * answers decides whether the volume has a trash, and subclasses of FsCalls slip another program's
 * action between two system calls. Cases that mount volumes or give up root run in a child and
 * hand back their verdict as a string. Some steps, such as chown and mknod of a device, need root.
 */
#include "platform/fs/std_fs.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"

namespace platform {
namespace {
namespace fs_std_fs_test {

using std_fs::test::ChildChecks;
using std_fs::test::ScratchDir;
using K = FsErrorKind;

// Answers with the values it was built with, whatever path or device numbers it is asked about, so
// a test can present any kind of volume while its files really live in the scratch folder. An
// empty optional stands for a fact that could not be read.
class FixedProbe : public std_fs::VolumeProbe {
 public:
  FixedProbe(std::optional<std_fs::VolumeFacts> facts, std::optional<bool> removable)
      : facts_(facts), removable_(removable) {}
  std::optional<std_fs::VolumeFacts> facts(const std::string&) const override { return facts_; }
  std::optional<bool> removable(std::uint32_t, std::uint32_t) const override { return removable_; }

 private:
  std::optional<std_fs::VolumeFacts> facts_;
  std::optional<bool> removable_;
};

const FixedProbe kLocalDisk(std_fs::VolumeFacts{0xEF53, 8, 1}, false);
const FixedProbe kNetworkShare(std_fs::VolumeFacts{0xFF534D42, 0, 40}, std::nullopt);
const FixedProbe kUsbStick(std_fs::VolumeFacts{0x4D44, 8, 17}, true);

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Compares both the whole message and the kind, and treats success as a failure of the assertion.
// Returning an AssertionResult lets EXPECT_TRUE print what was got beside what was expected. The
// template is needed because operations return results with different value types, void among
// them.
template <typename T>
::testing::AssertionResult fails_with(const FsResult<T>& result, const std::string& message,
                                      FsErrorKind kind) {
  if (result) {
    return ::testing::AssertionFailure() << "succeeded";
  }
  if (result.error().message == message && result.error().kind == kind) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got " << variant_name(result.error().kind) << " \"" << result.error().message
         << "\", expected " << variant_name(kind) << " \"" << message << "\"";
}

// Reduces results with different value types to one type, so that tables of lambdas can hold any
// operation. Success becomes nullopt, which lets callers tell "succeeded" from any error.
template <typename T>
std::optional<FsError> error_of(const FsResult<T>& result) {
  if (result) {
    return std::nullopt;
  }
  return result.error();
}

class StdFsTest : public ::testing::Test {
 protected:
  // EXPECT is used because the ASSERT macros return without a value and so compile only in
  // functions returning void. The probe defaults to a local disk with a trash; tests about
  // deletion pass another one.
  StdFs make(const std_fs::VolumeProbe& probe = kLocalDisk) {
    auto made = StdFs::new_(root_.path(), probe);
    EXPECT_TRUE(made.has_value()) << made.error().message;
    return std::move(*made);
  }
  std::string abs(std::string_view relative) const { return root_ / relative; }

  ScratchDir root_;
  // A second folder outside root_, for the local copies and the trash fallback. Keeping it apart
  // lets a test prove that an operation created nothing there, or that a moved file really left
  // the root.
  ScratchDir areas_;
};

// --- construction -----------------------------------------------------------------------------

TEST_F(StdFsTest, NewAcceptsAFolderOrALinkToOneAndRefusesTheRest) {
  root_.write("file", "x");
  root_.mkdir("folder");
  root_.symlink("link_to_folder", root_ / "folder");
  root_.symlink("link_to_file", root_ / "file");
  // Built without a probe argument, so this is the one construction here that relies on the
  // default probe.
  EXPECT_TRUE(StdFs::new_(root_.path()).has_value());
  auto through_link = StdFs::new_(abs("link_to_folder"), kLocalDisk);
  ASSERT_TRUE(through_link.has_value());
  // The root is kept as given, not made canonical.
  EXPECT_EQ(through_link->root_text(), abs("link_to_folder"));

  EXPECT_TRUE(fails_with(StdFs::new_(abs("file"), kLocalDisk),
                         "la radice non è una cartella: " + abs("file"), K::NotADirectory));
  // The link is followed before the type is judged: a link to a folder is accepted above, while
  // this one is refused for its target, with the message naming the link as it was given.
  EXPECT_TRUE(fails_with(StdFs::new_(abs("link_to_file"), kLocalDisk),
                         "la radice non è una cartella: " + abs("link_to_file"), K::NotADirectory));
  // A root that is not there is reported with the system's own text and number, unlike the Italian
  // sentence used when something exists but is no folder.
  EXPECT_TRUE(fails_with(StdFs::new_(abs("missing"), kLocalDisk),
                         "No such file or directory (os error 2): " + abs("missing"), K::NotFound));
}

// When the volume's facts cannot be read, the answer is that a trash exists, even with the
// removable flag set: the `unreadable` case expects false. The `fuse` case expects the opposite
// from its facts alone, since its removable flag is unknown.
TEST_F(StdFsTest, TheProbeDecidesOnceWhetherTheVolumeHasATrash) {
  const FixedProbe unreadable(std::nullopt, true);
  const FixedProbe fuse(std_fs::VolumeFacts{0x65735546, 0, 50}, std::nullopt);
  const std::pair<const std_fs::VolumeProbe*, bool> cases[] = {
      {&kLocalDisk, false}, {&kNetworkShare, true}, {&kUsbStick, true},
      {&unreadable, false}, {&fuse, true},
  };
  for (auto [probe, no_recycle_bin] : cases) {
    EXPECT_EQ(make(*probe).no_recycle_bin(), no_recycle_bin);
  }
}

// The two accessors differ on a name that is not UTF-8. The last component is 8 bytes on disk, 7
// for "caffè " and 1 for the stray 0xff; in the text that byte becomes the three-byte replacement
// character, giving 10. The length must therefore come from the raw path and not from root_text.
TEST_F(StdFsTest, RootLengthCountsBytesAndRootTextIsValidUtf8) {
  root_.mkdir("caffè \xff");
  auto fs = StdFs::new_(abs("caffè \xff"), kLocalDisk);
  ASSERT_TRUE(fs.has_value());
  EXPECT_EQ(fs->root_len(), abs("caffè \xff").size());
  EXPECT_EQ(fs->root_text(), abs("caffè \xEF\xBF\xBD"));
}

// --- every message and kind -------------------------------------------------------------------

TEST_F(StdFsTest, EveryMessageAndKind) {
  root_.write("file.txt", "abc");
  root_.write("ro.txt", "r");
  ASSERT_EQ(::chmod(abs("ro.txt").c_str(), 0444), 0);
  root_.write("dir/inner.txt", "i");
  root_.mkdir("empty");
  root_.symlink("link", "file.txt");
  root_.symlink("dirlink", "dir");
  root_.fifo("fifo");
  StdFs fs = make();
  // Same root as `fs`, but with an area for local copies. Without one, set_aside stops at "area
  // delle copie locali non disponibile", so the cases about a missing entry or the root need this
  // instance to reach their own errors.
  StdFs with_area = make();
  with_area.set_local_copies_dir(areas_ / "copie");
  // A volume without a trash and with no area set: delete_to_trash has nowhere to move the file
  // and must leave it in place instead of deleting it.
  StdFs share_without_area = make(kNetworkShare);
  // Linux file systems commonly limit a name to 255 bytes, so 300 makes the kernel answer
  // ENAMETOOLONG, which must come out as PathTooLong.
  const std::string long_name(300, 'n');

  // Each row holds a lambda, so nothing runs while the table is built. All rows share one tree,
  // which works because each is expected to fail and change nothing; a row that altered the tree
  // would disturb those after it.
  struct Case {
    const char* what;
    std::function<std::optional<FsError>()> run;
    std::string message;
    FsErrorKind kind;
  };
  const std::string link_message = "collegamento simbolico o file speciale non supportato: ";
  const Case cases[] = {
      {"bad component",
       [&] {
         // There is no folder "a", yet the error is about "..": names are checked before anything
         // is looked up on disk. If the lookup came first, metadata would have answered that the
         // entry is missing.
         return error_of(fs.metadata(RelPath{"a", "..", "b"}));
       },
       "componente non valido \"..\" in a/../b", K::InvalidName},
      {"rename missing", [&] { return error_of(fs.rename(RelPath{"missing"}, RelPath{"x"})); },
       "non trovato: " + abs("missing"), K::NotFound},
      {"remove_file missing", [&] { return error_of(fs.remove_file(RelPath{"missing"})); },
       "non trovato: " + abs("missing"), K::NotFound},
      {"remove_dir missing", [&] { return error_of(fs.remove_dir(RelPath{"missing"})); },
       "non trovato: " + abs("missing"), K::NotFound},
      {"trash missing", [&] { return error_of(fs.delete_to_trash(RelPath{"missing"})); },
       "non trovato: " + abs("missing"), K::NotFound},
      {"set_readonly missing", [&] { return error_of(fs.set_readonly(RelPath{"missing"}, true)); },
       "non trovato: " + abs("missing"), K::NotFound},
      {"set_aside missing", [&] { return error_of(with_area.set_aside(RelPath{"missing"})); },
       "non trovato: " + abs("missing"), K::NotFound},
      {"missing parent",
       [&] {
         // The folder "no" is what is missing, but the message gives the full path asked for.
         // Compare the link cases below, where the message stops at the offending component.
         return error_of(fs.remove_file(RelPath{"no", "f"}));
       },
       "non trovato: " + abs("no/f"), K::NotFound},
      {"rename onto taken",
       [&] { return error_of(fs.rename(RelPath{"file.txt"}, RelPath{"empty"})); },
       "la destinazione esiste: " + abs("empty"), K::AlreadyExists},
      {"remove_file folder", [&] { return error_of(fs.remove_file(RelPath{"dir"})); },
       "è una cartella: " + abs("dir"), K::IsADirectory},
      {"append folder", [&] { return error_of(fs.append_file(RelPath{"dir"}, bytes("x"))); },
       "è una cartella: " + abs("dir"), K::IsADirectory},
      {"read_at folder", [&] { return error_of(fs.read_at(RelPath{"dir"}, 0, 1)); },
       "è una cartella: " + abs("dir"), K::IsADirectory},
      {"remove_dir file", [&] { return error_of(fs.remove_dir(RelPath{"file.txt"})); },
       "non è una cartella: " + abs("file.txt"), K::NotADirectory},
      {"remove_dir link", [&] { return error_of(fs.remove_dir(RelPath{"dirlink"})); },
       "non è una cartella: " + abs("dirlink"), K::NotADirectory},
      {"set_readonly folder", [&] { return error_of(fs.set_readonly(RelPath{"dir"}, true)); },
       "non è un file: " + abs("dir"), K::IsADirectory},
      {"set_readonly link", [&] { return error_of(fs.set_readonly(RelPath{"link"}, true)); },
       "non è un file: " + abs("link"), K::IsADirectory},
      {"set_readonly fifo", [&] { return error_of(fs.set_readonly(RelPath{"fifo"}, true)); },
       "non è un file: " + abs("fifo"), K::IsADirectory},
      {"remove read-only", [&] { return error_of(fs.remove_file(RelPath{"ro.txt"})); },
       "file in sola lettura: " + abs("ro.txt"), K::PermissionDenied},
      {"metadata link", [&] { return error_of(fs.metadata(RelPath{"link"})); },
       link_message + abs("link"), K::Other},
      {"metadata fifo", [&] { return error_of(fs.metadata(RelPath{"fifo"})); },
       link_message + abs("fifo"), K::Other},
      {"read_dir link", [&] { return error_of(fs.read_dir(RelPath{"dirlink"})); },
       link_message + abs("dirlink"), K::Other},
      {"read_dir_detailed through link",
       [&] {
         // The message names "dirlink", the component that stopped the walk, and not "dirlink/x".
         // Nothing called x exists in "dir", and that does not matter, since the walk ends at the
         // link.
         return error_of(fs.read_dir_detailed(RelPath{"dirlink", "x"}));
       },
       link_message + abs("dirlink"), K::Other},
      {"read_at fifo", [&] { return error_of(fs.read_at(RelPath{"fifo"}, 0, 1)); },
       link_message + abs("fifo"), K::Other},
      {"rename root", [&] { return error_of(fs.rename(RelPath{}, RelPath{"x"})); },
       "impossibile rinominare la radice", K::PermissionDenied},
      {"rename onto root", [&] { return error_of(fs.rename(RelPath{"file.txt"}, RelPath{})); },
       "impossibile rinominare la radice", K::PermissionDenied},
      {"remove_dir root", [&] { return error_of(fs.remove_dir(RelPath{})); },
       "impossibile eliminare la radice", K::PermissionDenied},
      {"set_aside root", [&] { return error_of(with_area.set_aside(RelPath{})); },
       "impossibile spostare la radice", K::PermissionDenied},
      {"trash root", [&] { return error_of(fs.delete_to_trash(RelPath{})); },
       "impossibile spostare la radice nel cestino", K::PermissionDenied},
      {"set_aside without area", [&] { return error_of(fs.set_aside(RelPath{"file.txt"})); },
       "area delle copie locali non disponibile", K::PermissionDenied},
      {"share without area",
       [&] { return error_of(share_without_area.delete_to_trash(RelPath{"file.txt"})); },
       "disco di rete o rimovibile senza area per le copie locali: " + abs("file.txt") +
           " lasciato al suo posto",
       K::Other},
      // The generic form: the system's own text, its number, the absolute path.
      {"read_at missing", [&] { return error_of(fs.read_at(RelPath{"missing"}, 0, 1)); },
       "No such file or directory (os error 2): " + abs("missing"), K::NotFound},
      {"create taken", [&] { return error_of(fs.create_new_file(RelPath{"file.txt"})); },
       "File exists (os error 17): " + abs("file.txt"), K::AlreadyExists},
      {"create under a file",
       [&] {
         // A regular file in the middle of a path is neither "missing" nor the link error: the
         // kernel's ENOTDIR comes through in the generic form, with the full path.
         return error_of(fs.create_dir(RelPath{"file.txt", "x"}));
       },
       "Not a directory (os error 20): " + abs("file.txt/x"), K::NotADirectory},
      {"remove_dir full", [&] { return error_of(fs.remove_dir(RelPath{"dir"})); },
       "Directory not empty (os error 39): " + abs("dir"), K::DirNotEmpty},
      {"name too long", [&] { return error_of(fs.create_new_file(RelPath{long_name})); },
       "File name too long (os error 36): " + abs(long_name), K::PathTooLong},
      {"sync folder", [&] { return error_of(fs.sync_file(RelPath{"dir"})); },
       "è una cartella: " + abs("dir"), K::IsADirectory},
  };
  for (const Case& c : cases) {
    std::optional<FsError> error = c.run();
    // Fatal, because the next lines dereference the error. The message and kind checks are not, so
    // one wrong row does not hide the others.
    ASSERT_TRUE(error.has_value()) << c.what << " succeeded";
    EXPECT_EQ(error->message, c.message) << c.what;
    EXPECT_EQ(error->kind, c.kind) << c.what;
  }
  // None of it changed the tree.
  EXPECT_EQ(root_.read("file.txt"), "abc");
  // The read-only file and the inner file are looked at too, because several rows tried to remove
  // them or the folder holding them.
  EXPECT_EQ(root_.read("ro.txt"), "r");
  EXPECT_EQ(root_.read("dir/inner.txt"), "i");
  // Naming the area does not create it, and neither does a set_aside that fails: the folder may
  // appear only once there is something to put in it.
  EXPECT_FALSE(areas_.exists("copie"));
}

// --- listings -----------------------------------------------------------------------------------

TEST_F(StdFsTest, LinksSpecialFilesAndMountPointsAreListedApartAndNeverEntered) {
  root_.write("file", "12345");
  root_.mkdir("dir");
  root_.symlink("link", "file");
  root_.fifo("fifo");
  root_.mkdir("mnt");
  root_.mkdir("bind");
  // Two names that are not UTF-8, one a file and one a link. The sets expected below contain
  // neither: such names are left out of both the entries and the links, and do not make the
  // listing fail.
  root_.write("\xff\xfe", "not UTF-8");
  root_.symlink("bad\xff", "file");
  // The mounts are made in a child with a mount namespace of its own, so the test process does not
  // see them. The lambda returns a string: a refusal to set things up goes back as it is,
  // otherwise the collected checks give the verdict.
  VELUCARTA_EXPECT_CHILD_OK(std_fs::test::in_child([&]() -> std::string {
    if (auto refused = std_fs::test::enter_mount_namespace(); !refused.empty()) return refused;
    if (auto refused = std_fs::test::mount_at("", abs("mnt")); !refused.empty()) return refused;
    // A bind mount of a folder of the same volume carries the same device number as the root, so
    // comparing device numbers alone would miss it. That is why it is tested beside the separate
    // mount at "mnt".
    if (auto refused = std_fs::test::mount_at(abs("dir"), abs("bind")); !refused.empty()) {
      return refused;
    }
    ChildChecks checks;
    StdFs fs = make();
    auto listing = fs.read_dir_detailed(RelPath{});
    checks.that(listing.has_value(), "listing succeeds");
    if (listing) {
      std::set<std::string> entries;
      for (const DirEntry& e : listing->entries) entries.insert(e.name);
      // Compared as sets because the kernel returns directory entries in no particular order.
      std::set<std::string> links(listing->links.begin(), listing->links.end());
      checks.that(entries == std::set<std::string>{"file", "dir"}, "entries: file and dir");
      checks.that(links == std::set<std::string>{"link", "fifo", "mnt", "bind"},
                  "held back: link, fifo and both mount points");
    }
    auto plain = fs.read_dir(RelPath{});
    checks.that(plain && plain->size() == 2, "read_dir keeps only the entries");
    const std::string link_message = "collegamento simbolico o file speciale non supportato: ";
    for (const char* name : {"mnt", "bind"}) {
      auto meta = fs.metadata(RelPath{name});
      checks.that(!meta && meta.error().message == link_message + abs(name),
                  std::string("metadata of mount point ") + name);
      // Creating below the mount point must be stopped at the mount point itself, with the message
      // naming it and not the new file.
      auto below = fs.create_new_file(RelPath{name, "x"});
      checks.that(!below && below.error().message == link_message + abs(name),
                  std::string("create below mount point ") + name);
      auto inside = fs.read_dir(RelPath{name});
      checks.that(!inside && inside.error().kind == K::Other,
                  std::string("listing mount point ") + name);
    }
    // Because "bind" shows the contents of "dir", a file wrongly created through it would turn up
    // as dir/x. Both places are therefore searched.
    checks.that(!root_.exists("mnt/x") && !root_.exists("dir/x"), "nothing written in mounts");
    return checks.verdict();
  }));
}

// One special file among the entries of a folder never fails the listing: each kind is held
// back on its own, beside a plain file that is still listed.
TEST_F(StdFsTest, ASpecialFileInAFolderIsHeldBackWithoutFailingTheListing) {
  StdFs fs = make();
  // Each maker returns void so that ASSERT can be used inside it.
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } specials[] = {
      {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"socket",
       [](const std::string& path) {
         std_fs::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Strictly less, so that at least one byte of the zeroed address stays as the terminating
         // NUL after the copy. A scratch path that is too long fails here instead of binding a
         // shortened name.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::copy(path.begin(), path.end(), address.sun_path);
         // bind creates the socket's entry in the folder. That entry outlives the descriptor,
         // which is closed when the lambda ends, so the listing still meets a socket.
         ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
       }},
      {"device",
       [](const std::string& path) {
         ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
       }},
  };
  for (const auto& special : specials) {
    // One folder for each kind, such as "in_fifo", so that a listing that breaks can be blamed on
    // a single special file.
    const std::string folder = std::string("in_") + special.name;
    root_.write(folder + "/plain.txt", "p");
    special.make(abs(folder + "/" + special.name));
    // An ASSERT that fails inside the maker leaves only the maker. Without this line the test
    // would go on and list a folder that lacks its special file.
    if (HasFatalFailure()) return;

    auto detailed = fs.read_dir_detailed(RelPath{folder});
    ASSERT_TRUE(detailed) << special.name << ": " << detailed.error().message;
    ASSERT_EQ(detailed->entries.size(), 1u) << special.name;
    EXPECT_EQ(detailed->entries[0].name, "plain.txt") << special.name;
    EXPECT_EQ(detailed->links, std::vector<std::string>{special.name});
    auto plain = fs.read_dir(RelPath{folder});
    ASSERT_TRUE(plain) << special.name << ": " << plain.error().message;
    ASSERT_EQ(plain->size(), 1u) << special.name;
    EXPECT_EQ((*plain)[0].name, "plain.txt") << special.name;
    EXPECT_TRUE(fails_with(fs.metadata(RelPath{folder, special.name}),
                           "collegamento simbolico o file speciale non supportato: " +
                               abs(folder + "/" + special.name),
                           K::Other));
  }
}

// Checks the metadata field by field. Times are nanoseconds since 1970 and may be negative,
// folders report size 0 and not the size the kernel gives for them, and file_id is the inode
// number.
TEST_F(StdFsTest, ListingGivesInodesSizesTimesAndReadOnly) {
  root_.write("f", "hello");
  root_.mkdir("d");
  // Exact times, one before 1970.
  const timespec times_f[2] = {{0, 0}, {1'700'000'000, 123'456'789}};
  // The nanosecond part counts forward even before 1970: -100 s plus 250,000,000 ns is
  // -99,750,000,000 ns, the value expected below. Subtracting the fraction would give
  // -100,250,000,000.
  const timespec times_d[2] = {{0, 0}, {-100, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, abs("f").c_str(), times_f, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, abs("d").c_str(), times_d, 0), 0);
  ASSERT_EQ(::chmod(abs("f").c_str(), 0444), 0);
  StdFs fs = make();
  auto listing = fs.read_dir(RelPath{});
  ASSERT_TRUE(listing.has_value());
  // The order of a listing is not fixed, so it is sorted by name before the entries are picked by
  // index.
  std::sort(listing->begin(), listing->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(listing->size(), 2u);
  EXPECT_EQ((*listing)[0],
            (DirEntry{"d", FsMeta{FsEntryKind::Dir, 0, -99'750'000'000, root_.inode("d"), false}}));
  EXPECT_EQ((*listing)[1], (DirEntry{"f", FsMeta{FsEntryKind::File, 5, 1'700'000'000'123'456'789,
                                                 root_.inode("f"), true}}));
}

TEST_F(StdFsTest, ReadingAFifoNeverBlocks) {
  root_.fifo("fifo");
  root_.mkdir("d");
  StdFs fs = make();
  // Each of these would wait for a writer for ever if the FIFO were opened without care.
  EXPECT_EQ(error_of(fs.read_at(RelPath{"fifo"}, 0, 10)).value().kind, K::Other);
  // value() throws if the operation succeeded and there is no error, so an unexpected success also
  // fails the test.
  EXPECT_EQ(error_of(fs.append_file(RelPath{"fifo"}, bytes("x"))).value().kind, K::Other);
  EXPECT_EQ(error_of(fs.sync_file(RelPath{"fifo"})).value().kind, K::Other);
  // Special files move and are removed like links.
  EXPECT_TRUE(fs.rename(RelPath{"fifo"}, RelPath{"d", "fifo"}).has_value());
  // Removing works on the name and does not need the FIFO opened, so no reader or writer has to
  // exist.
  EXPECT_TRUE(fs.remove_file(RelPath{"d", "fifo"}).has_value());
  EXPECT_FALSE(root_.exists("d/fifo"));
}

TEST_F(StdFsTest, AFolderReaderRefusesSpecialFilesAndLinksWithoutBlocking) {
  root_.mkdir("d");
  root_.fifo("d/fifo");
  root_.write("d/file", "12345");
  // This link points at a plain file in the same folder, which could be read without leaving it.
  // It is refused all the same: the reader looks at the entry, not at where it leads.
  root_.symlink("d/link", "file");
  // A link with an absolute target outside the root, refused with the same message as the
  // harmless-looking one above.
  root_.symlink("d/out", "/etc/hostname");
  StdFs fs = make();
  auto folder = fs.open_folder(RelPath{"d"});
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  ASSERT_TRUE((*folder)->reads_in_parallel());
  const std::string link_message = "collegamento simbolico o file speciale non supportato: ";
  // The FIFO would wait for a writer for ever if it were opened without care.
  for (const char* name : {"fifo", "link", "out"}) {
    auto read = (*folder)->read_file(name, 0, 10);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().kind, K::Other) << name;
    EXPECT_EQ(read.error().message, link_message + abs(std::string("d/") + name)) << name;
  }
  // Offset 1 and length 3 of "12345" give "234". It also shows that the refusals before it left
  // the reader usable.
  auto file = (*folder)->read_file("file", 1, 3);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), "234");
}

// The reader returns bytes and metadata together, and the two must describe the same file even
// when names are swapped around the read. A caller comparing file_id can then notice that it read
// another file.
TEST_F(StdFsTest, AFolderReaderGivesTheMetadataOfTheFileItReadEvenWhenSwappedAfterwards) {
  root_.mkdir("d");
  root_.write("d/f", "the first");
  root_.write("d/other", "the second, longer");
  StdFs fs = make();
  auto folder = fs.open_folder(RelPath{"d"});
  ASSERT_TRUE(folder.has_value());
  // The first value() unwraps the result, the second the optional, which is empty when the entry
  // does not exist.
  const FsMeta first = fs.metadata(RelPath{"d", "f"}).value().value();
  auto read = (*folder)->read_file("f", 0, 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->meta, first);

  // Another file renamed over the name: the next read is of it, and says so.
  ASSERT_EQ(::rename(abs("d/other").c_str(), abs("d/f").c_str()), 0);
  // The same open folder finds the new file, so the name is looked up again on each read and not
  // remembered from the first.
  auto swapped = (*folder)->read_file("f", 0, 100);
  ASSERT_TRUE(swapped.has_value());
  EXPECT_EQ(std::string(swapped->bytes.begin(), swapped->bytes.end()), "the second, longer");
  ASSERT_TRUE(swapped->meta.has_value());
  // Both files existed together before the rename, so their inode numbers cannot coincide through
  // reuse.
  EXPECT_NE(swapped->meta->file_id, first.file_id);
  EXPECT_EQ(swapped->meta, fs.metadata(RelPath{"d", "f"}).value());
}

// The reader is tied to the folder that was opened, not to its path. Here "d" is renamed away and
// replaced by a link to "elsewhere"; looking the path up again would read "outside" or be refused,
// while the expected answer is "inside".
TEST_F(StdFsTest, AFolderReaderKeepsReadingTheFolderItOpened) {
  root_.mkdir("d");
  root_.write("d/f", "inside");
  StdFs fs = make();
  auto folder = fs.open_folder(RelPath{"d"});
  ASSERT_TRUE(folder.has_value());
  // A folder swapped for a link after it was opened: the reader never goes through the link.
  ASSERT_EQ(::rename(abs("d").c_str(), abs("moved").c_str()), 0);
  root_.mkdir("elsewhere");
  root_.write("elsewhere/f", "outside");
  root_.symlink("d", "elsewhere");
  auto read = (*folder)->read_file("f", 0, 100);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(std::string(read->bytes.begin(), read->bytes.end()), "inside");
}

// --- a link in the middle of a path -------------------------------------------------------------

TEST_F(StdFsTest, ALinkMidPathFailsEveryOperationAndNothingLandsOutside) {
  ScratchDir outside;
  outside.write("x", "outside");
  outside.mkdir("sub");
  outside.write("sub/y", "outside too");
  root_.symlink("link", outside.path());
  root_.fifo("fifo");
  root_.write("mine", "m");
  StdFs fs = make();
  // With the area set, set_aside gets past the check for it and has to fail on the link, as the
  // other operations do.
  fs.set_local_copies_dir(areas_ / "copie");
  const std::string link_message = "collegamento simbolico o file speciale non supportato: ";

  struct Op {
    const char* name;
    std::function<std::optional<FsError>(const RelPath&)> run;
  };
  const Op ops[] = {
      {"read_dir", [&](const RelPath& p) { return error_of(fs.read_dir(p)); }},
      {"read_dir_detailed", [&](const RelPath& p) { return error_of(fs.read_dir_detailed(p)); }},
      {"metadata", [&](const RelPath& p) { return error_of(fs.metadata(p)); }},
      {"read_at", [&](const RelPath& p) { return error_of(fs.read_at(p, 0, 100)); }},
      {"create_new_file", [&](const RelPath& p) { return error_of(fs.create_new_file(p)); }},
      {"append_file", [&](const RelPath& p) { return error_of(fs.append_file(p, bytes("z"))); }},
      {"sync_file", [&](const RelPath& p) { return error_of(fs.sync_file(p)); }},
      {"create_dir", [&](const RelPath& p) { return error_of(fs.create_dir(p)); }},
      {"rename from", [&](const RelPath& p) { return error_of(fs.rename(p, RelPath{"new"})); }},
      {"rename to", [&](const RelPath& p) { return error_of(fs.rename(RelPath{"mine"}, p)); }},
      {"remove_file", [&](const RelPath& p) { return error_of(fs.remove_file(p)); }},
      {"remove_dir", [&](const RelPath& p) { return error_of(fs.remove_dir(p)); }},
      {"delete_to_trash", [&](const RelPath& p) { return error_of(fs.delete_to_trash(p)); }},
      {"set_readonly", [&](const RelPath& p) { return error_of(fs.set_readonly(p, true)); }},
      {"set_aside", [&](const RelPath& p) { return error_of(fs.set_aside(p)); }},
  };
  // The paths reach an existing file, an existing folder, something deeper and a name that does
  // not exist, so the refusal cannot depend on what lies behind the link. A FIFO in the middle
  // must give the same message. The second value is the component that the message has to name.
  const std::pair<RelPath, std::string> paths[] = {
      {RelPath{"link", "x"}, "link"},        {RelPath{"link", "sub"}, "link"},
      {RelPath{"link", "sub", "y"}, "link"}, {RelPath{"link", "new"}, "link"},
      {RelPath{"fifo", "x"}, "fifo"},
  };
  // Runs 15 operations on 5 paths, 75 failures in all, on one shared tree. The checks after the
  // loop look for traces of any that got through.
  for (const Op& op : ops) {
    for (const auto& [path, component] : paths) {
      std::optional<FsError> error = op.run(path);
      ASSERT_TRUE(error.has_value()) << op.name << " " << path.text();
      EXPECT_EQ(error->message, link_message + abs(component)) << op.name << " " << path.text();
      EXPECT_EQ(error->kind, K::Other) << op.name << " " << path.text();
    }
  }
  EXPECT_EQ(outside.read("x"), "outside");
  EXPECT_EQ(outside.read("sub/y"), "outside too");
  // set_readonly would have cleared the write bits of the file behind the link; the unchanged mode
  // shows that it did not reach it.
  EXPECT_EQ(outside.mode("x"), 0644u);
  EXPECT_FALSE(outside.exists("new"));
  // "mine" is the source of the "rename to" case, so it must still be here after each refused
  // move.
  EXPECT_EQ(root_.read("mine"), "m");
  EXPECT_FALSE(areas_.exists("copie"));
}

// Races metadata and create_new_file against a thread that swaps a folder with a link. Each call
// may succeed in the real folder or fail with the link message; any other outcome is an error.
// Answering "missing" would be the worst one, since a caller could take it for a deletion.
TEST_F(StdFsTest, ALinkSwappedInWhileOperationsRunNeverReadsAsMissingNorWritesOutside) {
  ScratchDir outside;
  outside.write("f", "outside");
  root_.write("a/f", "inside");
  root_.symlink("b", outside.path());
  StdFs fs = make();
  std::atomic<bool> stop{false};
  // "a" is at every instant either the real folder or the link: the two swap atomically.
  std::thread swapper([&] {
    while (!stop.load()) {
      ::renameat2(AT_FDCWD, abs("a").c_str(), AT_FDCWD, abs("b").c_str(), RENAME_EXCHANGE);
    }
  });
  const std::string link_message =
      "collegamento simbolico o file speciale non supportato: " + abs("a");
  int seen_missing = 0;
  int seen_other = 0;
  int created = 0;
  for (int i = 0; i < 3000; ++i) {
    auto meta = fs.metadata(RelPath{"a", "f"});
    // A successful result holding an empty optional is how metadata says that nothing has that
    // name. "f" exists in both folders, so that answer is wrong at any moment of the race.
    if (meta && !meta->has_value()) ++seen_missing;
    if (!meta && meta.error().message != link_message) {
      ++seen_other;
      // ADD_FAILURE records the problem and carries on. A fatal assertion would return while the
      // swapper is still joinable, and destroying a joinable std::thread ends the process.
      ADD_FAILURE() << "metadata: " << meta.error().message;
    }
    // A new name each round, n0 to n2999, so that create_new_file cannot fail because the name is
    // taken.
    std::string name = std::to_string(i);
    name.insert(0, 1, 'n');
    auto made = fs.create_new_file(RelPath{"a", name});
    if (made) ++created;
    if (!made && made.error().message != link_message) {
      ++seen_other;
      ADD_FAILURE() << "create: " << made.error().message;
    }
  }
  // The thread has to be stopped and joined before the folders are inspected, otherwise "a" and
  // "b" could change places in the middle of the checks.
  stop.store(true);
  swapper.join();
  EXPECT_EQ(seen_missing, 0);
  EXPECT_EQ(seen_other, 0);
  // Whatever was created is in the real folder, wherever it is now; nothing outside.
  std::set<std::string> outside_names;
  for (const auto& e : std::filesystem::directory_iterator(outside.path())) {
    outside_names.insert(e.path().filename().string());
  }
  EXPECT_EQ(outside_names, std::set<std::string>{"f"});
  EXPECT_EQ(outside.read("f"), "outside");
  // The number of swaps is not known, so the real folder may have ended under either name;
  // whichever one is not the link is it.
  const std::string real = std::filesystem::is_symlink(abs("a")) ? "b" : "a";
  std::size_t inside = 0;
  for (const auto& e : std::filesystem::directory_iterator(abs(real))) {
    inside += e.path().filename().string().starts_with("n") ? 1 : 0;
  }
  // Equality works both ways: each reported success left a file in the real folder, and no
  // reported failure left one behind.
  EXPECT_EQ(inside, static_cast<std::size_t>(created));
}

// Runs `act` once, right after the status of an entry called `name` has been read: another
// program acting between the check and the call that follows it.
class ActAfterStatus : public std_fs::FsCalls {
 public:
  ActAfterStatus(std::string name, std::function<void(int dir)> act)
      : name_(std::move(name)), act_(std::move(act)) {}
  // The real status is taken first and returned after act_ has run, so the caller gets an answer
  // that is already out of date. `dir` is passed on so that the action can work in the very folder
  // being checked.
  std::expected<struct statx, int> status(int dir, const char* name) const override {
    auto st = FsCalls::status(dir, name);
    // The name is compared first, so the status of another entry does not use up the single shot.
    // exchange returns the old value, which makes only the first match act, even with several
    // threads.
    if (name_ == name && !acted_.exchange(true)) {
      act_(dir);
    }
    return st;
  }

 private:
  std::string name_;
  std::function<void(int dir)> act_;
  // Mutable because status is const in the interface, yet has to remember that the action was
  // done.
  mutable std::atomic<bool> acted_{false};
};

// Checking the type before opening is not enough, since the entry can change in between. The
// status here says "regular file" while the name already belongs to a link, so only the open
// itself can refuse it. Read, append and sync each open the file, and each is tried.
TEST_F(StdFsTest, ALinkSwappedInAfterTheCheckIsRefusedByTheOpenItself) {
  ScratchDir outside;
  const struct {
    const char* label;
    std::function<FsResult<void>(StdFs&)> call;
  } cases[] = {
      {"read",
       [](StdFs& fs) -> FsResult<void> {
         auto read = fs.read_at(RelPath{"f"}, 0, 100);
         // Keeps the error and drops the bytes, so that reading fits the same signature as append
         // and sync.
         if (!read) return std::unexpected(read.error());
         return {};
       }},
      {"append", [](StdFs& fs) { return fs.append_file(RelPath{"f"}, bytes("more")); }},
      {"sync", [](StdFs& fs) { return fs.sync_file(RelPath{"f"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Everything is set up again in each round, since the action consumes "swap" by renaming it
    // over "f".
    outside.write("secret", "outside");
    root_.write("f", "inside");
    root_.symlink("swap", outside / "secret");
    // Once "f" is found a regular file, the link takes its name.
    ActAfterStatus calls("f", [](int dir) { ::renameat(dir, "swap", dir, "f"); });
    auto fs = StdFs::new_(root_.path(), kLocalDisk, calls);
    ASSERT_TRUE(fs.has_value());
    EXPECT_TRUE(fails_with(c.call(*fs),
                           "collegamento simbolico o file speciale non supportato: " + abs("f"),
                           K::Other));
    EXPECT_EQ(outside.read("secret"), "outside");
    // Confirms that the swap took place, so the refusal above was met with a link under the name
    // and not with the original file.
    EXPECT_TRUE(std::filesystem::is_symlink(abs("f")));
    // Removes the link and not its target, so the next round can create "f" as a regular file
    // inside the root.
    std::filesystem::remove(abs("f"));
  }
}

// StdFs notices that its root path no longer leads anywhere, unlike a folder reader, which goes on
// reading the folder it opened. The error names the root and not the path asked for, whichever
// operation meets it.
TEST_F(StdFsTest, ARootMovedAwayReadsAsMissingNotEmpty) {
  root_.write("docs/a.txt", "a");
  StdFs fs = make();
  ASSERT_TRUE(fs.read_dir(RelPath{}).has_value());
  ScratchDir elsewhere;
  ASSERT_EQ(::rename(root_.path().c_str(), (elsewhere / "moved").c_str()), 0);
  const std::string gone = "No such file or directory (os error 2): " + root_.path();
  EXPECT_TRUE(fails_with(fs.read_dir(RelPath{}), gone, K::NotFound));
  EXPECT_TRUE(fails_with(fs.read_dir_detailed(RelPath{"docs"}), gone, K::NotFound));
  // Not "nothing there": a missing root must never look like files deleted.
  EXPECT_TRUE(fails_with(fs.metadata(RelPath{"docs", "a.txt"}), gone, K::NotFound));
  // The root itself is no exception: its metadata is an error and not an empty optional.
  EXPECT_TRUE(fails_with(fs.metadata(RelPath{}), gone, K::NotFound));
  // Puts the root back under its old path. The same StdFs, made before the move, has to work again
  // without being rebuilt.
  ASSERT_EQ(::rename((elsewhere / "moved").c_str(), root_.path().c_str()), 0);
  EXPECT_TRUE(fs.metadata(RelPath{"docs", "a.txt"}).value().has_value());
}

// --- rename -------------------------------------------------------------------------------------

TEST_F(StdFsTest, RenameKeepsTheInodeAndModeAndNeverReplaces) {
  root_.write("a.txt", "alpha");
  root_.write("ro.txt", "r");
  ASSERT_EQ(::chmod(abs("ro.txt").c_str(), 0444), 0);
  root_.write("tree/inner", "i");
  root_.write("taken", "theirs");
  root_.mkdir("empty");
  StdFs fs = make();
  // The order matters: a.txt goes into "tree" before "tree" becomes "moved", which is why the
  // contents are looked for in moved/b.txt afterwards.
  const std::pair<RelPath, RelPath> moves[] = {
      {RelPath{"a.txt"}, RelPath{"tree", "b.txt"}},
      {RelPath{"ro.txt"}, RelPath{"ro2.txt"}},
      {RelPath{"tree"}, RelPath{"moved"}},
  };
  for (const auto& [from, to] : moves) {
    // Taken before the move. The same inode afterwards proves a true rename, as opposed to a copy
    // followed by a deletion.
    const ino_t inode = root_.inode(from.text());
    const auto mode = root_.mode(from.text());
    ASSERT_TRUE(fs.rename(from, to).has_value()) << from.text();
    EXPECT_FALSE(root_.exists(from.text()));
    EXPECT_EQ(root_.inode(to.text()), inode) << to.text();
    EXPECT_EQ(root_.mode(to.text()), mode) << to.text();
  }
  EXPECT_EQ(root_.read("moved/b.txt"), "alpha");
  EXPECT_EQ(root_.mode("ro2.txt"), 0444u);
  // A file and an empty folder as targets. Plain rename(2) silently replaces an existing file with
  // a file, and an empty folder with a folder, so both cases show that the refusal is not left to
  // its default behaviour.
  for (const char* taken : {"taken", "empty"}) {
    EXPECT_TRUE(fails_with(fs.rename(RelPath{"ro2.txt"}, RelPath({taken})),
                           "la destinazione esiste: " + abs(taken), K::AlreadyExists));
    EXPECT_TRUE(fails_with(fs.rename(RelPath{"moved"}, RelPath({taken})),
                           "la destinazione esiste: " + abs(taken), K::AlreadyExists));
  }
  EXPECT_EQ(root_.read("taken"), "theirs");
  EXPECT_TRUE(std::filesystem::is_empty(abs("empty")));
}

// Two names with the same inode look like one entry spelled two ways, which is what a volume that
// ignores case would show. On a volume that tells cases apart they are separate entries, and the
// rename must be refused as for any taken name.
TEST_F(StdFsTest, TwoHardLinksSpelledApartAreTwoNamesNotOneEntry) {
  root_.write("Report.txt", "r");
  // For two hard links to one file, rename(2) does nothing and reports success, so relying on it
  // would claim a move that did not happen.
  ASSERT_EQ(::link(abs("Report.txt").c_str(), abs("report.txt").c_str()), 0);
  StdFs fs = make();
  EXPECT_TRUE(fails_with(fs.rename(RelPath{"Report.txt"}, RelPath{"report.txt"}),
                         "la destinazione esiste: " + abs("report.txt"), K::AlreadyExists));
  EXPECT_TRUE(root_.exists("Report.txt"));
  EXPECT_TRUE(root_.exists("report.txt"));
  // Spelled apart on a volume that tells cases apart: a plain rename.
  root_.write("Notes.txt", "n");
  const ino_t inode = root_.inode("Notes.txt");
  ASSERT_TRUE(fs.rename(RelPath{"Notes.txt"}, RelPath{"notes.txt"}).has_value());
  EXPECT_EQ(root_.inode("notes.txt"), inode);
  EXPECT_FALSE(root_.exists("Notes.txt"));
}

// Walks a rename of "a" to "b" through a false respelling. The status of "b" shows the inode of
// "a", so the two seem to be one entry; then another program's file takes the name "b" before the
// first move. The rename must notice, leave that file alone and give "a" its name back.
TEST_F(StdFsTest, ARespellingNeverReplacesAFileSwappedInUnderTheNewSpelling) {
  root_.write("a", "source");
  // Another program makes "b" a second name of "a" while its status is read, so that both look
  // like one entry spelled two ways, takes that name away again, and puts a file of its own
  // there just before the first move.
  struct Other : std_fs::FsCalls {
    std::expected<struct statx, int> status(int dir, const char* name) const override {
      // The string_view compares contents, not pointers. Only the first question about "b" gets
      // the staged answer; `linked` is not touched for other names, and later questions see the
      // disk as it is.
      if (std::string_view(name) != "b" || linked.exchange(true)) {
        return FsCalls::status(dir, name);
      }
      ::linkat(dir, "a", dir, "b", 0);
      auto st = FsCalls::status(dir, name);
      ::unlinkat(dir, "b", 0);
      // By now "b" is unlinked again, so this status describes a name that no longer exists.
      return st;
    }
    void put_theirs(int dir) const {
      // Creates the file once, ahead of whichever move comes first. O_EXCL makes sure it is a new
      // file and not a second name of "a". The file goes into the destination folder as "b",
      // whatever target name that move uses.
      if (!created.exchange(true)) {
        std_fs::UniqueFd mine(::openat(dir, "b", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        (void)!::write(mine.get(), "theirs", 6);
      }
    }
    int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) const override {
      put_theirs(to_dir);
      return FsCalls::rename_noreplace(from_dir, from, to_dir, to);
    }
    // Both kinds of move are intercepted, so the file appears in time no matter which of them the
    // rename tries first.
    int rename_replacing(int from_dir, const char* from, int to_dir, const char* to) const override {
      put_theirs(to_dir);
      return FsCalls::rename_replacing(from_dir, from, to_dir, to);
    }
    mutable std::atomic<bool> linked{false};
    mutable std::atomic<bool> created{false};
  } other;
  auto fs = StdFs::new_(root_.path(), kLocalDisk, other);
  ASSERT_TRUE(fs.has_value());
  EXPECT_TRUE(fails_with(fs->rename(RelPath{"a"}, RelPath{"b"}),
                         "la destinazione esiste: " + abs("b"), K::AlreadyExists));
  // Shows that a move was really attempted with the other file in place. Without it, a refusal
  // made earlier on would pass the test without covering the race.
  EXPECT_TRUE(other.created.load());
  EXPECT_EQ(root_.read("a"), "source");
  EXPECT_EQ(root_.read("b"), "theirs");
  // Once the rename has been refused, this name must not remain in the folder, where it would look
  // like an extra file.
  EXPECT_FALSE(root_.exists(".~sync-case-1"));
}

// --- read-only ----------------------------------------------------------------------------------

TEST_F(StdFsTest, SetReadonlyClearsAllWriteBitsAndGivesBackTheOwnersOnly) {
  root_.write("f", "x");
  StdFs fs = make();
  // Setting clears the three write bits and clearing the flag adds only the owner's: 0664 becomes
  // 0444, and 0444 becomes 0644, so the group's write bit is not restored. The other bits stay, as
  // 04755 to 04555 shows, and a file that is already writable, 0640, is left unchanged.
  const struct {
    std::uint32_t before;
    bool readonly;
    std::uint32_t after;
  } cases[] = {
      {0664, true, 0444},  {0777, true, 0555},  {04755, true, 04555}, {0200, true, 0000},
      {0444, false, 0644}, {0555, false, 0755}, {0000, false, 0200},  {0640, false, 0640},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(abs("f").c_str(), c.before), 0);
    ASSERT_TRUE(fs.set_readonly(RelPath{"f"}, c.readonly).has_value());
    EXPECT_EQ(root_.mode("f"), c.after) << std::oct << c.before << " " << c.readonly;
    // Reads the flag back through metadata, so the two operations have to agree on what read-only
    // means, including for mode 0000 turned into 0200.
    EXPECT_EQ(fs.metadata(RelPath{"f"}).value()->readonly, c.readonly);
  }
}

// The kernel lets root write to a file of mode 0444, so the refusal to append cannot be left to
// it. StdFs must check the mode itself and still answer with the text a normal user would get.
TEST_F(StdFsTest, ReadOnlyHoldsEvenForRoot) {
  root_.write("f", "old");
  ASSERT_EQ(::chmod(abs("f").c_str(), 0444), 0);
  StdFs fs = make();
  EXPECT_TRUE(fails_with(fs.append_file(RelPath{"f"}, bytes("new")),
                         "Permission denied (os error 13): " + abs("f"), K::PermissionDenied));
  // Unlinking depends on the folder's permissions and not on the file's mode, so this refusal has
  // its own message instead of a system error.
  EXPECT_TRUE(fails_with(fs.remove_file(RelPath{"f"}), "file in sola lettura: " + abs("f"),
                         K::PermissionDenied));
  EXPECT_EQ(root_.read("f"), "old");
  // Flushing changes nothing in the file, so read-only is no reason to refuse it.
  EXPECT_TRUE(fs.sync_file(RelPath{"f"}).has_value());
}

// --- set aside and the fallback of the trash
// ------------------------------------------------------

TEST_F(StdFsTest, SetAsideNumbersClearsReadOnlyAndKeepsTheFolder) {
  StdFs fs = make();
  fs.set_local_copies_dir(areas_ / "copie locali");
  // Both "a.txt" and "a (2).txt" are already taken in the area, so the moved file becomes "a
  // (3).txt": the number goes before the extension and the folder "docs" is kept.
  areas_.write("copie locali/docs/a.txt", "old");
  areas_.write("copie locali/docs/a (2).txt", "older");
  root_.write("docs/a.txt", "new");
  ASSERT_EQ(::chmod(abs("docs/a.txt").c_str(), 0444), 0);
  auto moved = fs.set_aside(RelPath{"docs", "a.txt"});
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(*moved, areas_ / "copie locali/docs/a (3).txt");
  EXPECT_EQ(areas_.read("copie locali/docs/a (3).txt"), "new");
  // The file was 0444 in the root and 0644 is expected here, the same change as set_readonly with
  // false, so the copy can be edited or deleted.
  EXPECT_EQ(areas_.mode("copie locali/docs/a (3).txt"), 0644u);
  EXPECT_EQ(areas_.read("copie locali/docs/a.txt"), "old");
  EXPECT_FALSE(root_.exists("docs/a.txt"));
}

// Calls set_aside from two threads on one StdFs while earlier copies pile up in the area. Nothing
// may be overwritten, and each call must return the path it really used.
TEST_F(StdFsTest, TwoThreadsSettingAsideSameNamedItemsKeepBoth) {
  StdFs fs = make();
  fs.set_local_copies_dir(areas_ / "copie");
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    // The previous round moved these files away, so they are written anew. The text carries the
    // folder and the round, which makes each of the 100 contents distinct.
    root_.write("one/x.txt", "one " + std::to_string(round));
    root_.write("two/x.txt", "two " + std::to_string(round));
    std::string first, second;
    // A failure is passed out as text and asserted after both joins; a fatal assertion inside the
    // thread would leave only the lambda.
    std::thread a([&] { first = fs.set_aside(RelPath{"one", "x.txt"}).value_or("failed"); });
    std::thread b([&] { second = fs.set_aside(RelPath{"two", "x.txt"}).value_or("failed"); });
    a.join();
    b.join();
    ASSERT_NE(first, "failed");
    ASSERT_NE(second, "failed");
    ASSERT_NE(first, second);
  }
  // Every one of the 2 × 50 entries is in the area under a name of its own.
  std::set<std::string> contents;
  for (const auto& e : std::filesystem::directory_iterator(areas_ / "copie/one")) {
    contents.insert(*areas_.read("copie/one/" + e.path().filename().string()));
  }
  for (const auto& e : std::filesystem::directory_iterator(areas_ / "copie/two")) {
    contents.insert(*areas_.read("copie/two/" + e.path().filename().string()));
  }
  // Counting distinct contents catches a file overwritten by a later one: it would be missing from
  // the set and the size would fall below 100.
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(2 * kRounds));
}

// Where the volume has no trash, a deletion moves the entry to the fallback folder if one is set,
// and otherwise to the local copies. Both network and removable volumes must behave this way.
TEST_F(StdFsTest, WithoutATrashDeletionsGoToTheFallbackThenTheLocalCopies) {
  for (const std_fs::VolumeProbe* probe : {&kNetworkShare, &kUsbStick}) {
    // A new area for each probe. With a shared one, the second round would find a.txt taken and
    // get a numbered name instead of the one expected.
    ScratchDir areas;
    root_.write("docs/a.txt", "first");
    StdFs fs = make(*probe);
    fs.set_local_copies_dir(areas / "copie");
    fs.set_trash_fallback_dir(areas / "cestino");
    ASSERT_TRUE(fs.delete_to_trash(RelPath{"docs", "a.txt"}).has_value());
    EXPECT_EQ(areas.read("cestino/docs/a.txt"), "first");
    // With both folders set, only the fallback receives the file; the local copies folder is not
    // even created.
    EXPECT_FALSE(areas.exists("copie"));

    StdFs copies_only = make(*probe);
    copies_only.set_local_copies_dir(areas / "copie");
    root_.write("docs/a.txt", "second");
    // Deletes the whole folder this time: it is moved with its contents and disappears from the
    // root.
    ASSERT_TRUE(copies_only.delete_to_trash(RelPath{"docs"}).has_value());
    EXPECT_EQ(areas.read("copie/docs/a.txt"), "second");
    EXPECT_FALSE(root_.exists("docs"));
  }
}

// --- failures the kernel gives an ordinary user, a full disk, a read-only volume -----------------

TEST_F(StdFsTest, PermissionFailuresOfAnOrdinaryUser) {
  // Root owns the tree; the child gives up root before it calls.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  root_.write("secret", "s");
  ASSERT_EQ(::chmod(abs("secret").c_str(), 0600), 0);
  root_.write("closed/inner", "i");
  ASSERT_EQ(::chmod(abs("closed").c_str(), 0700), 0);
  root_.write("public", "p");
  root_.mkdir("mine");
  root_.write("mine/ro", "r");
  // Gives this folder and its file to the user the child is meant to become, so that there is one
  // place where it may write and one read-only file that it owns.
  ASSERT_EQ(::chown(abs("mine").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(abs("mine/ro").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(abs("mine/ro").c_str(), 0444), 0);
  VELUCARTA_EXPECT_CHILD_OK(std_fs::test::in_child([&]() -> std::string {
    if (auto refused = std_fs::test::drop_privileges(); !refused.empty()) return refused;
    ChildChecks checks;
    StdFs fs = make();
    const std::string denied = "Permission denied (os error 13): ";
    // Requires the same system text for each case and records the outcome in `checks`, since the
    // child reports through its verdict string.
    auto check = [&](const std::optional<FsError>& error, const std::string& path,
                     std::string_view what) {
      checks.that(
          error && error->message == denied + abs(path) && error->kind == K::PermissionDenied,
          std::string(what) + ": " + (error ? error->message : "succeeded"));
    };
    check(error_of(fs.create_new_file(RelPath{"new"})), "new", "create in a folder of root");
    check(error_of(fs.create_dir(RelPath{"new"})), "new", "mkdir in a folder of root");
    check(error_of(fs.read_at(RelPath{"secret"}, 0, 1)), "secret", "read a file of root");
    // The child may write in "mine", so the refusal comes from the source folder, and the message
    // names the source.
    check(error_of(fs.rename(RelPath{"public"}, RelPath{"mine", "public"})), "public",
          "move out of a folder of root");
    check(error_of(fs.remove_file(RelPath{"public"})), "public", "remove in a folder of root");
    // A folder that cannot be searched is no missing folder.
    check(error_of(fs.metadata(RelPath{"closed", "inner"})), "closed/inner",
          "metadata below a closed folder");
    check(error_of(fs.read_dir(RelPath{"closed"})), "closed", "listing a closed folder");
    // Only the kind is compared: changing the mode of another user's file gives EPERM, whose
    // system text differs from the EACCES text the other cases share.
    auto mode = fs.set_readonly(RelPath{"public"}, true);
    checks.that(!mode && mode.error().kind == K::PermissionDenied,
                "set_readonly on a file of root");
    // The owner's read-only file is flushed through a read-only descriptor.
    checks.that(fs.sync_file(RelPath{"mine", "ro"}).has_value(), "sync a read-only own file");
    return checks.verdict();
  }));
}

TEST_F(StdFsTest, AReadOnlyVolumeAndAFullOne) {
  root_.mkdir("ro");
  // Written before the remount, since afterwards nothing can be created there.
  root_.write("ro/f", "x");
  root_.mkdir("small");
  VELUCARTA_EXPECT_CHILD_OK(std_fs::test::in_child([&]() -> std::string {
    if (auto refused = std_fs::test::enter_mount_namespace(); !refused.empty()) return refused;
    // The folder is first bound onto itself because a remount needs an existing mount point. The
    // read-only flag then applies to this mount alone and not to the volume underneath.
    if (auto refused = std_fs::test::mount_at(abs("ro"), abs("ro")); !refused.empty()) {
      return refused;
    }
    if (::mount(nullptr, abs("ro").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
        0) {
      return std::string(std_fs::test::kSkip) + "read-only remount refused";
    }
    if (auto refused = std_fs::test::mount_at("", abs("small"), 64 * 1024); !refused.empty()) {
      return refused;
    }
    ChildChecks checks;
    // The root may itself be a mount point; only mount points met below a root are refused.
    auto read_only = StdFs::new_(abs("ro"), kLocalDisk);
    checks.that(read_only.has_value(), "a read-only root opens");
    if (read_only) {
      // The kernel's EROFS is reported as PermissionDenied, while the message keeps the system's
      // own wording.
      auto made = read_only->create_dir(RelPath{"d"});
      checks.that(!made && made.error().kind == K::PermissionDenied &&
                      made.error().message == "Read-only file system (os error 30): " + abs("ro/d"),
                  "mkdir on a read-only volume");
      checks.that(read_only->read_at(RelPath{"f"}, 0, 9).has_value(), "reading works");
    }
    auto small = StdFs::new_(abs("small"), kLocalDisk);
    checks.that(small.has_value(), "a small root opens");
    if (small) {
      checks.that(small->create_new_file(RelPath{"big"}).has_value(), "create on a small volume");
      // 256 KiB into a volume limited to 64 KiB: four times too much, so the append has to run out
      // of space whatever the volume needs for itself.
      std::vector<std::uint8_t> chunk(256 * 1024, 'x');
      auto appended = small->append_file(RelPath{"big"}, chunk);
      checks.that(!appended && appended.error().kind == K::NoSpace &&
                      appended.error().message ==
                          "No space left on device (os error 28): " + abs("small/big"),
                  "append beyond the volume's size");
    }
    return checks.verdict();
  }));
}

}  // namespace fs_std_fs_test
}  // namespace
}  // namespace platform
