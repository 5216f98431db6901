#include "platform/fs/posix_volume.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace platform::std_fs {

namespace {

// statfs magic numbers (linux/magic.h and the file systems' own headers).
constexpr std::array<std::int64_t, 13> kNetworkFsTypes = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFE534D42,  // SMB2
    0xFF534D42,  // CIFS
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // AFS (kernel)
    0x73757245,  // Coda
    0x564C,      // NCP
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x65735546,  // FUSE
    0x0BD00BD0,  // Lustre
    0x20030528,  // OrangeFS
};

std::optional<bool> read_flag(const std::filesystem::path& file) {
  std::ifstream in(file);
  char value = 0;
  if (!(in >> value)) {
    return std::nullopt;
  }
  return value == '1';
}

}  // namespace

bool is_network_fs_type(std::int64_t fs_type) {
  for (std::int64_t type : kNetworkFsTypes) {
    if (type == fs_type) {
      return true;
    }
  }
  return false;
}

std::optional<VolumeFacts> SystemVolumeProbe::facts(const std::string& path) const {
  struct statfs fs {};
  struct stat st {};
  if (::statfs(path.c_str(), &fs) != 0 || ::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return VolumeFacts{
      // Magic numbers are 32-bit; a 32-bit f_type would carry the high ones as negative.
      .fs_type = static_cast<std::int64_t>(static_cast<std::uint32_t>(fs.f_type)),
      .dev_major = major(st.st_dev),
      .dev_minor = minor(st.st_dev)};
}

std::optional<bool> SystemVolumeProbe::removable(std::uint32_t dev_major,
                                                 std::uint32_t dev_minor) const {
  // /sys/dev/block/MAJOR:MINOR links to the device's folder; a partition's folder sits inside
  // its disk's and has a "partition" file, and only the disk carries the removable flag.
  std::error_code error;
  std::filesystem::path link = std::filesystem::path(sysfs_) / "dev" / "block" /
                               (std::to_string(dev_major) + ":" + std::to_string(dev_minor));
  std::filesystem::path device = std::filesystem::canonical(link, error);
  if (error) {
    return std::nullopt;
  }
  if (std::filesystem::exists(device / "partition", error)) {
    device = device.parent_path();
  }
  return read_flag(device / "removable");
}

VolumeKind volume_kind(const std::string& root, const VolumeProbe& probe) {
  std::optional<VolumeFacts> facts = probe.facts(root);
  if (!facts) {
    return VolumeKind::Local;
  }
  if (is_network_fs_type(facts->fs_type)) {
    return VolumeKind::Network;
  }
  if (probe.removable(facts->dev_major, facts->dev_minor).value_or(false)) {
    return VolumeKind::Removable;
  }
  return VolumeKind::Local;
}

}  // namespace platform::std_fs
