/*
 * Sets up a real `StdFs` over a scratch root for the file-system contract, with a fake volume
 * probe that decides which kind of disk the root seems to be on. The constructor applies the
 * options and then hands the result to the optional wrapper. The remaining methods go straight to
 * the operating system, so a test can prepare or inspect files without relying on the file system
 * it is testing.
 */
#include "testing/fs/std_fs_target.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/check.h"
#include "platform/fs/posix_volume.h"

namespace test_support {
namespace {

using platform::StdFs;
using PosixScratchDir = platform::std_fs::test::ScratchDir;

// Gives the same answer for every path and device, so the outcome does not depend on the machine
// running the tests.
class FixedVolume : public platform::std_fs::VolumeProbe {
 public:
  explicit FixedVolume(std::int64_t fs_type) : fs_type_(fs_type) {}
  std::optional<platform::std_fs::VolumeFacts> facts(const std::string&) const override {
    return platform::std_fs::VolumeFacts{.fs_type = fs_type_, .dev_major = 0, .dev_minor = 40};
  }
  std::optional<bool> removable(std::uint32_t, std::uint32_t) const override { return false; }

 private:
  std::int64_t fs_type_;
};

// The two probes differ only in the file-system type they report.
const FixedVolume kLocalDisk(0xEF53);
const FixedVolume kNetworkShare(0x6969);

// The trash of this test process: a scratch home, so that nothing ever lands in a real user's
// trash.
void use_scratch_trash() {
  // One scratch home serves all targets of the process: the first call makes it, later calls do
  // nothing, and it lives until the process exits.
  static std::once_flag once;
  static std::unique_ptr<platform::std_fs::test::ScratchHome> home;
  std::call_once(once, [] { home = std::make_unique<platform::std_fs::test::ScratchHome>(); });
}

StdFs make_std_fs(const std::string& root, bool no_recycle_bin) {
  if (!no_recycle_bin) {
    use_scratch_trash();
  }
  auto fs = StdFs::new_(root, no_recycle_bin ? kNetworkShare : kLocalDisk);
  CHECK(fs.has_value(), "the scratch root must open");
  return std::move(*fs);
}

}  // namespace

StdFsTarget::StdFsTarget(const FsContractOptions& options, const Wrap& wrap) {
  StdFs fs = make_std_fs(root_.path(), options.no_recycle_bin);
  // Both areas sit in a scratch folder separate from the root, so they don't appear among the
  // files under test. With an option off, its string stays empty.
  if (options.local_copies_area) {
    local_copies_ = areas_ / "copie locali";
    fs.set_local_copies_dir(local_copies_);
  }
  if (options.trash_fallback_area) {
    trash_fallback_ = areas_ / "cestino";
    fs.set_trash_fallback_dir(trash_fallback_);
  }
  // The settings above must come before this line, since `fs` is moved away here. An empty `wrap`
  // tests as false.
  fs_ = wrap ? wrap(std::move(fs)) : std::make_unique<StdFs>(std::move(fs));
}

void StdFsTarget::make_link(const platform::RelPath& path, std::string_view target) {
  // The target is stored as given, without being resolved, so it may be relative or point to
  // nothing.
  CHECK(::symlink(std::string(target).c_str(), platform::join_under(root(), path).c_str()) == 0,
        "cannot make a link");
}

void StdFsTarget::make_raw_file(const platform::RelPath& parent, std::string_view raw_name) {
  const std::string path = platform::join_under(root(), parent) + "/" + std::string(raw_name);
  // O_EXCL makes a name that already exists fail the check instead of quietly reusing the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  CHECK(fd >= 0, "cannot make a file");
  ::close(fd);
}

std::optional<platform::FsMeta> StdFsTarget::stat_absolute(std::string_view path) {
  struct stat st {};
  // lstat does not follow links: a link is reported as a File whose size is the length of its
  // target text.
  if (::lstat(std::string(path).c_str(), &st) != 0) {
    return std::nullopt;
  }
  const bool dir = S_ISDIR(st.st_mode);
  // Read-only means no write bit for anyone: 0444 is, 0644 is not.
  return platform::FsMeta{
      .kind = dir ? platform::FsEntryKind::Dir : platform::FsEntryKind::File,
      .size = dir ? 0 : static_cast<std::uint64_t>(st.st_size),
      .mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
      .file_id = st.st_ino,
      .readonly = (st.st_mode & 0222) == 0,
  };
}

std::optional<std::string> StdFsTarget::read_absolute(std::string_view path) {
  // Unlike `stat_absolute`, this follows links. An empty file gives an empty string, not nullopt.
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
