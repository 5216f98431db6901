/*
 * Checks how entries are read, classified and given a new mode, on real files, sockets, devices
 * and mounts. The classification tests read the root through its own descriptor, build a MountKey
 * from it, and hold every entry found below against that key. Mounting happens in a forked child
 * with its own mount namespace, which hands its findings back as text. The timestamp and read-only
 * checks are plain tables of values.
 */
#include "platform/fs/posix_stat.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"

namespace platform::std_fs {
namespace {
namespace fs_posix_stat_test {

using test::ScratchDir;

TEST(TimestampNs, ConvertsAndSaturates) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::int64_t expected;
  };
  // Both overflow checks are reached. 9'223'372'036 s scales to 9'223'372'036'000'000'000, and
  // 854'775'807 ns brings it exactly to the maximum; one more overflows the addition.
  // 9'223'372'037 s already overflows the multiplication, where the sign of the seconds picks the
  // end to saturate at.
  const Case cases[] = {
      {0, 0, 0},
      {1, 5, 1'000'000'005},
      {1'700'000'000, 123'456'789, 1'700'000'000'123'456'789},
      // Before 1970 the nanoseconds still count forward from the (negative) second.
      {-1, 500'000'000, -500'000'000},
      {-86'400, 0, -86'400'000'000'000},
      // The largest second that fits, then one more nanosecond than fits.
      {9'223'372'036, 854'775'807, kMax},
      {9'223'372'036, 854'775'808, kMax},
      {9'223'372'037, 0, kMax},
      {std::numeric_limits<std::int64_t>::max(), 0, kMax},
      {-9'223'372'037, 0, kMin},
      {std::numeric_limits<std::int64_t>::min(), 999'999'999, kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timestamp_ns(c.seconds, c.nanoseconds), c.expected)
        << c.seconds << " s " << c.nanoseconds << " ns";
  }
}

TEST(ReadonlyMode, MeansNoWriteBitAtAll) {
  // One write bit is enough to make a mode writable, whoever holds it: 0464 has only the group's.
  // The set-user-ID bit in 04555 plays no part.
  const std::pair<std::uint32_t, bool> cases[] = {
      {0444, true},  {0555, true},  {0000, true},  {04555, true}, {0644, false},
      {0464, false}, {0446, false}, {0200, false}, {0777, false},
  };
  for (auto [mode, readonly] : cases) {
    EXPECT_EQ(is_readonly_mode(mode), readonly) << std::oct << mode;
  }
}

TEST(Classify, RegularFilesAndFoldersOnlyEverythingElseIsHeldBack) {
  ScratchDir dir;
  dir.write("file", "x");
  dir.mkdir("folder");
  dir.symlink("link_to_file", "file");
  dir.symlink("link_to_folder", "folder");
  dir.symlink("dangling", "nowhere");
  dir.fifo("fifo");
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = dir / "socket";
  // Strictly less, so that the zeroed address keeps a terminating zero after the copied path.
  // Binding is what creates the socket's entry in the folder.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A device node (root may make one; a copy of /dev/null's numbers).
  ASSERT_EQ(::mknod((dir / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);

  UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto root_stat = stat_at(root.get(), "");
  ASSERT_TRUE(root_stat.has_value());
  const MountKey key = mount_key(*root_stat);
  // The root compared with its own key is on the same mount, so it counts as a plain folder.
  EXPECT_EQ(classify(*root_stat, key), EntryType::Dir);

  const std::pair<const char*, EntryType> cases[] = {
      {"file", EntryType::File},         {"folder", EntryType::Dir},
      {"link_to_file", EntryType::Link}, {"link_to_folder", EntryType::Link},
      {"dangling", EntryType::Link},     {"fifo", EntryType::Link},
      {"socket", EntryType::Link},       {"device", EntryType::Link},
  };
  for (auto [name, type] : cases) {
    auto st = stat_at(root.get(), name);
    ASSERT_TRUE(st.has_value()) << name;
    EXPECT_EQ(classify(*st, key), type) << name;
  }
  auto missing = stat_at(root.get(), "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(Classify, MountPointsAreHeldBackBindMountsOfTheSameVolumeIncluded) {
  ScratchDir dir;
  dir.mkdir("source/inner");
  dir.write("file", "x");
  dir.write("file_target", "y");
  dir.mkdir("bound");
  dir.mkdir("tmp");
  // Each helper returns an empty text on success; a refusal is passed on at once, and its prefix
  // makes the test skip instead of fail.
  VELUCARTA_EXPECT_CHILD_OK(test::in_child([&]() -> std::string {
    if (auto refused = test::enter_mount_namespace(); !refused.empty()) return refused;
    if (auto refused = test::mount_at(dir / "source", dir / "bound"); !refused.empty()) {
      return refused;
    }
    if (auto refused = test::mount_at("", dir / "tmp"); !refused.empty()) return refused;
    // A file bind-mounted over another file.
    if (auto refused = test::mount_at(dir / "file_target", dir / "file"); !refused.empty()) {
      return refused;
    }
    test::ChildChecks checks;
    // Opened inside the child after the mounts are made, so that lookups through it meet them.
    UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const MountKey key = mount_key(*stat_at(root.get(), ""));
    for (const char* name : {"bound", "tmp", "file"}) {
      auto st = stat_at(root.get(), name);
      checks.that(st && is_mount_point(*st, key), std::string(name) + " is a mount point");
      checks.that(st && classify(*st, key) == EntryType::Link, std::string(name) + " held back");
    }
    // The same folder reached by its own name stays on the root's mount; only the path through
    // "bound" crosses into another.
    auto plain = stat_at(root.get(), "source");
    checks.that(plain && !is_mount_point(*plain, key), "the bound folder itself is no mount");
    // Without mount ids, the mount-root attribute still tells.
    MountKey old_kernel = key;
    // The bind mount has the same device number as the root, so the last fallback in
    // is_mount_point would call it an ordinary folder. With the mount id switched off, only the
    // mount-root attribute can give the right answer.
    old_kernel.has_mnt_id = false;
    auto bound = stat_at(root.get(), "bound");
    checks.that(bound && is_mount_point(*bound, old_kernel), "mount-root attribute");
    return checks.verdict();
  }));
}

TEST(ChangeMode, ChangesTheOpenedEntryOnly) {
  ScratchDir dir;
  dir.write("file", "x");
  ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
  UniqueFd entry(::open((dir / "file").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  ASSERT_TRUE(entry.valid());
  // The name now leads elsewhere; the descriptor still holds the file that was checked.
  ASSERT_EQ(::rename((dir / "file").c_str(), (dir / "moved").c_str()), 0);
  dir.write("file", "other");
  // Set explicitly, since the mode of a new file depends on the umask. The two files now differ in
  // mode, so a change made through the name instead of the descriptor would show in both checks
  // below.
  ASSERT_EQ(::chmod((dir / "file").c_str(), 0600), 0);
  EXPECT_EQ(change_mode(entry.get(), 0444), 0);
  EXPECT_EQ(dir.mode("moved"), 0444u);
  EXPECT_EQ(dir.mode("file"), 0600u);
}

}  // namespace fs_posix_stat_test
}  // namespace
}  // namespace platform::std_fs
