/*
 * Checks how a volume is sorted into local, network or removable, from the bare magic-number
 * lookup up to real system calls. The decision order in volume_kind is tested against a probe with
 * canned answers, so no share or stick is needed. The sysfs lookup runs on a tree of folders and
 * links built in a scratch directory. The last test mounts a tmpfs in a child process, so that
 * statfs and stat answer for a real mount.
 */
#include "platform/fs/posix_volume.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"

namespace platform::std_fs {
namespace {
namespace fs_posix_volume_test {

using test::ScratchDir;

constexpr std::int64_t kExt4 = 0xEF53;
// Differs from the 9P number 0x01021997 in the last digit only, so the lookup has to compare whole
// values.
constexpr std::int64_t kTmpfs = 0x01021994;

TEST(NetworkFsType, NetworkSharesAndFuseButNoLocalDisk) {
  // Values with the top bit set, such as 0xFF534D42, stand here as positive 64-bit numbers.
  // SystemVolumeProbe::facts yields the same form by casting through uint32_t; a sign-extended
  // value would match nothing.
  const std::pair<std::int64_t, bool> cases[] = {
      {0x6969, true},      {0xFF534D42, true}, {0xFE534D42, true},  {0x517B, true},
      {0x65735546, true},  {0x01021997, true}, {0x00C36400, true},  {0x6B414653, true},
      {kExt4, false},      {kTmpfs, false},    {0x9123683E, false},  // btrfs
      {0x58465342, false},                                           // xfs
      {0x4D44, false},                                               // vfat
      {0, false},
  };
  for (auto [type, network] : cases) {
    EXPECT_EQ(is_network_fs_type(type), network) << std::hex << type;
  }
}

class FakeProbe : public VolumeProbe {
 public:
  std::optional<VolumeFacts> answer;
  std::optional<bool> removable_flag;
  // Mutable because the const overrides record their arguments here for the test to read back.
  mutable std::string asked_path;
  mutable std::pair<std::uint32_t, std::uint32_t> asked_device{};

  std::optional<VolumeFacts> facts(const std::string& path) const override {
    asked_path = path;
    return answer;
  }
  std::optional<bool> removable(std::uint32_t major, std::uint32_t minor) const override {
    asked_device = {major, minor};
    return removable_flag;
  }
};

TEST(VolumeKind, NetworkFirstThenRemovableAndUnreadableCountsAsLocal) {
  struct Case {
    const char* name;
    std::optional<VolumeFacts> facts;
    std::optional<bool> removable;
    VolumeKind expected;
  };
  // The flag is true in the unreadable and cifs rows on purpose: the expected kinds hold only if
  // volume_kind decides before it looks at that flag.
  const Case cases[] = {
      {"unreadable", std::nullopt, true, VolumeKind::Local},
      {"nfs", VolumeFacts{0x6969, 0, 50}, std::nullopt, VolumeKind::Network},
      {"cifs on a removable-looking device", VolumeFacts{0xFF534D42, 8, 1}, true,
       VolumeKind::Network},
      {"usb stick", VolumeFacts{0x4D44, 8, 17}, true, VolumeKind::Removable},
      {"fixed disk", VolumeFacts{kExt4, 8, 1}, false, VolumeKind::Local},
      {"no block device", VolumeFacts{kTmpfs, 0, 42}, std::nullopt, VolumeKind::Local},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProbe probe;
    probe.answer = c.facts;
    probe.removable_flag = c.removable;
    EXPECT_EQ(volume_kind("/srv/root", probe), c.expected);
    EXPECT_EQ(probe.asked_path, "/srv/root");
    // volume_kind asks for the flag only after readable facts of a non-network type; in the other
    // cases asked_device keeps its initial zeros.
    if (c.facts && !is_network_fs_type(c.facts->fs_type)) {
      EXPECT_EQ(probe.asked_device, std::make_pair(c.facts->dev_major, c.facts->dev_minor));
    }
  }
}

// A sysfs laid out as the kernel does: /sys/dev/block/MAJ:MIN links into /sys/devices, a
// partition's folder inside its disk's.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    disk("usb/sdb", "1");
    partition("usb/sdb", "sdb1", "8:17");
    link("8:16", "usb/sdb");
    disk("pci/sda", "0");
    partition("pci/sda", "sda2", "8:2");
    link("8:0", "pci/sda");
    disk("pci/broken", "");  // a flag file that holds nothing
    link("8:32", "pci/broken");
    sys_.mkdir("dev/block");
  }

  // With an empty flag the file holds just a newline; the probe's formatted read skips it, finds
  // no character and yields none rather than false.
  void disk(const std::string& path, const std::string& flag) {
    sys_.mkdir("devices/" + path);
    sys_.write("devices/" + path + "/removable", flag + "\n");
  }
  // The partition's folder gets no removable file, so a flag can be found only by stepping up to
  // the disk's folder.
  void partition(const std::string& disk_path, const std::string& name, const std::string& id) {
    sys_.mkdir("devices/" + disk_path + "/" + name);
    sys_.write("devices/" + disk_path + "/" + name + "/partition", "1\n");
    link(id, disk_path + "/" + name);
  }
  // The target is relative to dev/block, so two steps up reach the root of the scratch tree
  // wherever that lies.
  void link(const std::string& id, const std::string& device_path) {
    sys_.mkdir("dev/block");
    sys_.symlink("dev/block/" + id, "../../devices/" + device_path);
  }

  ScratchDir sys_;
};

TEST_F(FakeSysfs, ReadsTheDisksFlagAlsoForItsPartitions) {
  SystemVolumeProbe probe(sys_.path());
  struct Case {
    std::uint32_t major, minor;
    std::optional<bool> expected;
  };
  // For 8:17 the link resolves to devices/usb/sdb/sdb1, whose partition file sends the probe up to
  // usb/sdb, where the flag is 1. For 253:0 there is no link, so resolving the path fails and the
  // answer is none.
  const Case cases[] = {
      {8, 16, true},          {8, 17, true},         {8, 0, false},
      {8, 2, false},          {8, 32, std::nullopt},  // unreadable flag
      {253, 0, std::nullopt},                         // not listed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe.removable(c.major, c.minor), c.expected) << c.major << ":" << c.minor;
  }
}

TEST(SystemVolumeProbe, ReadsTheFileSystemTypeAndDevice) {
  ScratchDir dir;
  dir.mkdir("mounted");
  VELUCARTA_EXPECT_CHILD_OK(test::in_child([&]() -> std::string {
    if (auto refused = test::enter_mount_namespace(); !refused.empty()) return refused;
    if (auto refused = test::mount_at("", dir / "mounted"); !refused.empty()) return refused;
    test::ChildChecks checks;
    SystemVolumeProbe probe;
    auto facts = probe.facts(dir / "mounted");
    checks.that(facts.has_value(), "facts of a tmpfs");
    if (facts) {
      checks.equal(facts->fs_type, kTmpfs, "tmpfs magic");
      // tmpfs has an anonymous device: major 0, never a listed block device.
      checks.equal(facts->dev_major, 0u, "anonymous device");
      checks.that(!probe.removable(facts->dev_major, facts->dev_minor).has_value(),
                  "no removable flag for an anonymous device");
    }
    // The missing flag counts as false, which leaves a tmpfs local.
    checks.equal(volume_kind(dir / "mounted", probe) == VolumeKind::Local, true, "tmpfs local");
    return checks.verdict();
  }));
  SystemVolumeProbe probe;
  EXPECT_FALSE(probe.facts(dir / "missing").has_value());
  EXPECT_EQ(volume_kind(dir / "missing", probe), VolumeKind::Local);
}

}  // namespace fs_posix_volume_test
}  // namespace
}  // namespace platform::std_fs
