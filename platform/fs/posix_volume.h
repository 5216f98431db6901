// Whether a synced root has a usable trash. Deleting into the freedesktop.org trash of a
// network share or a removable stick either fails or leaves the file on that volume where the
// user never looks, so such roots send deletions into a set-aside area instead. The answer
// comes from the file-system type (statfs) and from the removable flag the kernel keeps for
// each block device in sysfs; both readings sit behind a probe so that tests can stand in for
// a network share or a USB stick on the local disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::std_fs {

enum class VolumeKind : std::uint8_t {
  Local,
  Network,
  Removable,
};

// What the system tells about the volume of a path.
struct VolumeFacts {
  std::int64_t fs_type = 0;  // statfs f_type, the file system's magic number
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
};

class VolumeProbe {
 public:
  virtual ~VolumeProbe() = default;
  // None when the path cannot be read.
  virtual std::optional<VolumeFacts> facts(const std::string& path) const = 0;
  // The removable flag of the block device (of the whole disk, for a partition); none when the
  // device is not a block device the kernel lists (a virtual file system, a device mapper).
  virtual std::optional<bool> removable(std::uint32_t dev_major, std::uint32_t dev_minor) const = 0;
};

// The probe over statfs, stat and sysfs. `sysfs` is where sysfs is mounted ("/sys"; tests lay
// out a tree of their own).
class SystemVolumeProbe final : public VolumeProbe {
 public:
  explicit SystemVolumeProbe(std::string sysfs = "/sys") : sysfs_(std::move(sysfs)) {}
  std::optional<VolumeFacts> facts(const std::string& path) const override;
  std::optional<bool> removable(std::uint32_t dev_major, std::uint32_t dev_minor) const override;

 private:
  std::string sysfs_;
};

// True for the file-system types that live on another machine: NFS, SMB and CIFS, AFS, Coda,
// NCP, 9P, Ceph, and FUSE (whose local uses, encrypted folders and volumes of removable disks,
// are better served by the set-aside area than by a trash inside the mount).
bool is_network_fs_type(std::int64_t fs_type);

// Network before removable; a volume the probe cannot read counts as local (it has a trash).
VolumeKind volume_kind(const std::string& root, const VolumeProbe& probe);

}  // namespace platform::std_fs
