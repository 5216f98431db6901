/*
 * Checks moving entries to the trash at two levels: through StdFs::delete_to_trash with a scratch
 * home, and through std_fs::move_to_trash directly on a volume posing as another device. The fakes
 * decide what kind of volume or device the code believes it has, while the files, folders and
 * links are real ones in scratch folders. The tests then look at the disk for where the entry
 * landed, what its info file says and whether the source is gone or untouched. Info files are read
 * back through GLib, so the format is judged by an independent reader. The last test covers the
 * encoding of paths alone.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_test_support.h"
#include "platform/fs/posix_trash.h"
#include "platform/fs/std_fs.h"
#include "testing/expected_matchers.h"

namespace platform {
namespace std_fs {
// GoogleTest finds this by argument-dependent lookup when it prints a failed expectation, so it
// has to sit in the namespace of TrashFailure and not in the anonymous one below.
inline void PrintTo(const TrashFailure& failure, std::ostream* out) {
  *out << (failure.no_trash ? "no trash: " : "failed: ") << failure.reason;
}
}  // namespace std_fs

namespace {
namespace fs_std_fs_trash_test {

using std_fs::test::ScratchDir;
using ::testing_support::IsOk;

// Gives the same answers for whatever path or device it is asked about, so the tests do not depend
// on the disk that really holds the scratch folders.
class LocalDisk : public std_fs::VolumeProbe {
 public:
  std::optional<std_fs::VolumeFacts> facts(const std::string&) const override {
    return std_fs::VolumeFacts{0xEF53, 8, 1};
  }
  std::optional<bool> removable(std::uint32_t, std::uint32_t) const override { return false; }
};

// A scratch home for each test, on the same volume as the scratch roots.
class TrashTest : public ::testing::Test {
 protected:
  // The expectation on no_recycle_bin() confirms that LocalDisk's answers leave the trash in use;
  // otherwise a later deletion could take another route and its test would prove nothing about the
  // trash.
  StdFs open_root() {
    auto fs = StdFs::new_(root_.path(), LocalDisk());
    EXPECT_TRUE(fs.has_value() && !fs->no_recycle_bin());
    return std::move(*fs);
  }

  // Must stay above home_, which is initialised from it: members are initialised in the order they
  // are declared.
  std_fs::test::ScratchHome user_;
  const ScratchDir& home_ = user_.dir();
  ScratchDir root_;
};

// What an info file says, read with GLib's key-file parser as a file manager reads it.
struct TrashInfo {
  std::string path;  // decoded
  std::string deletion_date;
};

// Gives nothing when the file does not load, when either key is absent or when the path does not
// unescape, so a value in hand means the whole entry was readable.
std::optional<TrashInfo> read_info(const std::string& file) {
  GKeyFile* keys = g_key_file_new();
  std::optional<TrashInfo> info;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* path = g_key_file_get_string(keys, "Trash Info", "Path", nullptr);
    gchar* date = g_key_file_get_string(keys, "Trash Info", "DeletionDate", nullptr);
    gchar* decoded = path ? g_uri_unescape_string(path, nullptr) : nullptr;
    if (decoded != nullptr && date != nullptr) {
      info = TrashInfo{decoded, date};
    }
    // g_free accepts null, so the strings that were not found need no check of their own.
    g_free(decoded);
    g_free(path);
    g_free(date);
  }
  g_key_file_free(keys);
  return info;
}

// Looks at the shape alone, not at the ranges: 9999-99-99T99:99:99 passes as well.
bool looks_like_local_time(const std::string& date) {
  // YYYY-MM-DDThh:mm:ss
  if (date.size() != 19) {
    return false;
  }
  for (std::size_t i = 0; i < date.size(); ++i) {
    // Here '0' stands for any digit: positions 4 and 7 want a hyphen, 10 the T, 13 and 16 a colon,
    // and the rest a digit.
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(date[i]))
                        : date[i] != expected) {
      return false;
    }
  }
  return true;
}

// A folder that cannot be opened gives an empty list instead of an exception. The names are sorted
// because the order of a directory listing is unspecified.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The odd name carries a space, a percent sign, '#', '?' and a non-ASCII letter. Both the trashed
// file and its info file keep that name as it is; only the Path value inside is encoded, and
// read_info undoes that before the comparison.
TEST_F(TrashTest, FilesTreesAndLinksGoToTheHomeTrashWithTheirOriginalPlace) {
  root_.write("docs/a.txt", "a");
  root_.write("docs/tree/deep/b.txt", "b");
  root_.write("docs/è 100% #1?.txt", "odd");
  // The link's target lies outside the root, so following the link would show as a change to a
  // folder the deletion has no business in.
  ScratchDir outside;
  outside.write("target", "t");
  root_.symlink("docs/link", outside / "target");
  StdFs fs = open_root();
  for (const char* name : {"a.txt", "tree", "link", "è 100% #1?.txt"}) {
    EXPECT_THAT(fs.delete_to_trash(RelPath{"docs", name}), IsOk()) << name;
    EXPECT_FALSE(root_.exists(std::string("docs/") + name)) << name;
    const auto info = read_info(home_ / ("data/Trash/info/" + std::string(name) + ".trashinfo"));
    ASSERT_TRUE(info.has_value()) << name;
    EXPECT_EQ(info->path, root_ / ("docs/" + std::string(name)));
    EXPECT_TRUE(looks_like_local_time(info->deletion_date)) << info->deletion_date;
  }
  EXPECT_EQ(home_.read("data/Trash/files/a.txt"), "a");
  EXPECT_EQ(home_.read("data/Trash/files/tree/deep/b.txt"), "b");
  EXPECT_EQ(home_.read("data/Trash/files/è 100% #1?.txt"), "odd");
  // The link itself went, never what it points to.
  EXPECT_TRUE(std::filesystem::is_symlink(home_ / "data/Trash/files/link"));
  EXPECT_EQ(outside.read("target"), "t");
  EXPECT_EQ(home_.mode("data/Trash") & 0777, 0700u);
}

// The number goes before the extension and counts up to the first free name: "first" gets
// report.pdf, "second" finds it taken and gets (2), "third" finds (2) taken and (3) held by the
// stray, so it gets (4).
TEST_F(TrashTest, ANameAlreadyInTheTrashTakesTheNextFreeOneAndBothStay) {
  root_.write("one/report.pdf", "first");
  root_.write("two/report.pdf", "second");
  root_.write("three/report.pdf", "third");
  // An entry another program left in files/ without its info file holds its name too.
  home_.write("data/Trash/files/report (3).pdf", "stray");
  StdFs fs = open_root();
  for (const char* folder : {"one", "two", "three"}) {
    ASSERT_THAT(fs.delete_to_trash(RelPath{folder, "report.pdf"}), IsOk()) << folder;
  }
  EXPECT_EQ(home_.read("data/Trash/files/report.pdf"), "first");
  EXPECT_EQ(home_.read("data/Trash/files/report (2).pdf"), "second");
  EXPECT_EQ(home_.read("data/Trash/files/report (3).pdf"), "stray");
  EXPECT_EQ(home_.read("data/Trash/files/report (4).pdf"), "third");
  // No info file may exist for (3): the stray gets none, and trying its name must leave none
  // behind. In the sorted list "report (2)" precedes "report.pdf" because a space sorts before a
  // dot.
  EXPECT_EQ(names_in(home_ / "data/Trash/info"),
            (std::vector<std::string>{"report (2).pdf.trashinfo", "report (4).pdf.trashinfo",
                                      "report.pdf.trashinfo"}));
  EXPECT_EQ(read_info(home_ / "data/Trash/info/report (4).pdf.trashinfo")->path,
            root_ / "three/report.pdf");
}

TEST_F(TrashTest, WithoutAUsableTrashTheEntryStaysOrGoesToTheArea) {
  root_.write("f.txt", "keep");
  // The data folder is a file: no trash folder can be made inside it.
  home_.write("data", "not a folder");
  StdFs fs = open_root();
  auto trashed = fs.delete_to_trash(RelPath{"f.txt"});
  // The / binds tighter than +, so the full path of the entry is built first and then joined to
  // the text around it.
  const std::string prefix = "cestino non disponibile per " + root_ / "f.txt" + ": ";
  ASSERT_FALSE(trashed.has_value());
  EXPECT_EQ(trashed.error().kind, FsErrorKind::Locked);
  // The message has to be longer than the prefix, so that a cause follows the colon.
  EXPECT_TRUE(trashed.error().message.starts_with(prefix) &&
              trashed.error().message.size() > prefix.size())
      << trashed.error().message;
  EXPECT_EQ(root_.read("f.txt"), "keep");
  // With an area, the entry goes there as on a volume that has no trash.
  ScratchDir areas;
  // Set on the same StdFs only after the first attempt has failed, which shows that the area alone
  // makes the difference.
  fs.set_trash_fallback_dir(areas / "cestino");
  EXPECT_THAT(fs.delete_to_trash(RelPath{"f.txt"}), IsOk());
  EXPECT_EQ(areas.read("cestino/f.txt"), "keep");
}

// The scratch home could hold a trash here, so it is the probe's answers that send the entry to
// the area. It keeps its place relative to the root: docs/a.txt lands in cestino/docs/a.txt.
TEST_F(TrashTest, NetworkOrRemovableVolumesNeverUseTheTrash) {
  class Share : public std_fs::VolumeProbe {
   public:
    std::optional<std_fs::VolumeFacts> facts(const std::string&) const override {
      return std_fs::VolumeFacts{0x6969, 0, 40};
    }
    std::optional<bool> removable(std::uint32_t, std::uint32_t) const override {
      return std::nullopt;
    }
  };
  ScratchDir areas;
  root_.write("docs/a.txt", "a");
  auto fs = StdFs::new_(root_.path(), Share());
  ASSERT_TRUE(fs.has_value());
  fs->set_trash_fallback_dir(areas / "cestino");
  EXPECT_THAT(fs->delete_to_trash(RelPath{"docs", "a.txt"}), IsOk());
  EXPECT_EQ(areas.read("cestino/docs/a.txt"), "a");
  EXPECT_FALSE(home_.exists("data/Trash"));
}

// A volume whose top folder is a scratch folder, on another device than the home trash.
class OtherVolume : public std_fs::TrashPlaces {
 public:
  explicit OtherVolume(std::string top) : top_(std::move(top)) {}
  // The entry's own stat is real, so it is this invented pair that makes the home trash look like
  // another device and sends the move to the folder given by top_dir.
  std::optional<std_fs::DeviceId> home_device() const override {
    return std_fs::DeviceId{0xFFFF, 0xFFFF};
  }
  std::expected<std::string, int> top_dir(int) const override { return top_; }

 private:
  std::string top_;
};

// Moves `volume`/root/docs/a.txt into the trash of its volume.
std::expected<void, std_fs::TrashFailure> trash_on_volume(
    const ScratchDir& volume, const std_fs::MoveSyscalls& calls = std_fs::system_move_syscalls()) {
  // Written anew on each call, so a test only has to prepare the trash folders of its volume
  // beforehand.
  volume.write("root/docs/a.txt", "a");
  // The move gets the open folder and a name inside it. The full path goes along as well, and a
  // failure's reason is expected to contain it.
  std_fs::UniqueFd docs(::open((volume / "root/docs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto st = std_fs::stat_at(docs.get(), "a.txt");
  return std_fs::move_to_trash(OtherVolume(volume.path()), calls, docs.get(), "a.txt", *st,
                               volume / "root/docs/a.txt", false);
}

// Each case prepares .Trash differently on a fresh volume, then checks which of the two places
// received the file: a folder named after the user id inside .Trash, or .Trash- followed by that
// id at the top.
TEST(TopDirTrash, SharedTrashOnlyWhenARealStickyFolderElseTheUsersOwn) {
  const std::string uid = std::to_string(::getuid());
  enum class Shared { Missing, Sticky, NotSticky, LinkToSticky };
  const struct {
    const char* label;
    Shared shared;
    std::string trash;  // where the entry must land, relative to the volume's top
  } cases[] = {
      {"no .Trash", Shared::Missing, ".Trash-" + uid},
      {"sticky .Trash", Shared::Sticky, ".Trash/" + uid},
      {".Trash without the sticky bit", Shared::NotSticky, ".Trash-" + uid},
      {".Trash a link to a sticky folder", Shared::LinkToSticky, ".Trash-" + uid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir volume;
    ScratchDir elsewhere;
    switch (c.shared) {
      case Shared::Missing:
        break;
      case Shared::Sticky:
      case Shared::NotSticky:
        // The mode is set by chmod afterwards because the umask does not cut it, so the two cases
        // differ in the sticky bit alone.
        volume.mkdir(".Trash");
        ::chmod((volume / ".Trash").c_str(), c.shared == Shared::Sticky ? 01777 : 0777);
        break;
      case Shared::LinkToSticky:
        elsewhere.mkdir("shared");
        ::chmod((elsewhere / "shared").c_str(), 01777);
        volume.symlink(".Trash", elsewhere / "shared");
        break;
    }
    ASSERT_THAT(trash_on_volume(volume), IsOk());
    EXPECT_FALSE(volume.exists("root/docs/a.txt"));
    EXPECT_EQ(volume.read(c.trash + "/files/a.txt"), "a");
    EXPECT_EQ(volume.mode(c.trash) & 0777, 0700u);
    const auto info = read_info(volume / (c.trash + "/info/a.txt.trashinfo"));
    // Both sides are made canonical since the scratch path may itself run through links. Cutting
    // the top's length plus one drops the slash too, which leaves root/docs, and /a.txt is added
    // to it.
    ASSERT_TRUE(info.has_value());
    // Relative to the volume's top, as the kernel names the folder.
    const std::string top = std::filesystem::canonical(volume.path()).string();
    EXPECT_EQ(info->path, std::filesystem::canonical(volume / "root/docs").string().substr(
                              top.size() + 1) + "/a.txt");
    if (c.shared == Shared::LinkToSticky) {
      EXPECT_TRUE(names_in(elsewhere / "shared").empty());
    }
  }
}

// With no .Trash on the volume, the user's own folder is the only candidate left. As a link it
// must be refused with no_trash set, and nothing may be written where it points.
TEST(TopDirTrash, AUsersTrashThatIsALinkIsNoTrash) {
  ScratchDir volume;
  ScratchDir elsewhere;
  volume.symlink(".Trash-" + std::to_string(::getuid()), elsewhere.path());
  auto trashed = trash_on_volume(volume);
  ASSERT_FALSE(trashed.has_value());
  EXPECT_TRUE(trashed.error().no_trash);
  EXPECT_EQ(volume.read("root/docs/a.txt"), "a");
  EXPECT_TRUE(names_in(elsewhere.path()).empty());
}

// Only the rename is replaced, and it reports its failure as a returned errno. Unlike the case
// above, no_trash must be false: a trash was available and the move itself failed.
TEST(TopDirTrash, AFailingMoveLeavesNoInfoFileBehind) {
  class RefusingVolume : public std_fs::MoveSyscalls {
   public:
    int rename_noreplace(int, const char*, int, const char*) const override { return EACCES; }
  };
  ScratchDir volume;
  auto trashed = trash_on_volume(volume, RefusingVolume());
  ASSERT_FALSE(trashed.has_value());
  EXPECT_FALSE(trashed.error().no_trash);
  EXPECT_NE(trashed.error().reason.find(volume / "root/docs/a.txt"), std::string::npos)
      << trashed.error().reason;
  EXPECT_EQ(volume.read("root/docs/a.txt"), "a");
  const std::string trash = volume / (".Trash-" + std::to_string(::getuid()));
  EXPECT_TRUE(names_in(trash + "/info").empty());
  EXPECT_TRUE(names_in(trash + "/files").empty());
}

// Encoding works byte by byte, so è, two bytes in UTF-8, becomes %C3%A8, and a byte such as FF
// that is not valid UTF-8 goes through too. Decoding with GLib must give back the exact input.
TEST(TrashInfoPath, EncodesAllButUnreservedCharactersAndSlashes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/u/Documents/a-b_c.d~e", "/home/u/Documents/a-b_c.d~e"},
      {"/a b/100%/#?&=+", "/a%20b/100%25/%23%3F%26%3D%2B"},
      {"/è", "/%C3%A8"},
      {"rel/\x01\x7F\xFF", "rel/%01%7F%FF"},
      {"", ""},
  };
  for (auto [path, encoded] : cases) {
    EXPECT_EQ(std_fs::trash_info_path(path), encoded) << path;
    gchar* decoded = g_uri_unescape_string(std::string(encoded).c_str(), nullptr);
    EXPECT_EQ(std::string(decoded), path);
    g_free(decoded);
  }
}

}  // namespace fs_std_fs_trash_test
}  // namespace
}  // namespace platform
