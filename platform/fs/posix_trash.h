// The user's trash: the freedesktop.org Trash of the desktop, so that a deleted entry shows up
// in the file manager's trash with its original place and can be restored from there. Written
// over descriptors: the entry is moved from the folder reached beneath the synced root, never
// from a path walked again from the top, so a link swapped into that path meanwhile cannot make
// the trash take what lies outside the root. Nothing here ever deletes: where no trash can take
// the entry the call fails and the entry stays.
//
// The trash of an entry is the home trash ("$XDG_DATA_HOME/Trash") when the entry lies on the
// home trash's device; otherwise the trash at the top of the entry's volume: "$topdir/.Trash/$uid"
// when ".Trash" is a real folder with the sticky bit (a folder anyone may write to that no one
// can take over), else "$topdir/.Trash-$uid". A trash holds the entries in "files/" and, for
// each one, "info/NAME.trashinfo" with its original path and the deletion date.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/fs/posix_move.h"

namespace platform::std_fs {

struct DeviceId {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;

  friend bool operator==(const DeviceId&, const DeviceId&) = default;
};

// Where the trash folders are and whose they are: the system's by default; tests bring their
// own volumes and homes. Safe to share between threads.
class TrashPlaces {
 public:
  virtual ~TrashPlaces() = default;
  // "$XDG_DATA_HOME/Trash", or "$HOME/.local/share/Trash" where XDG_DATA_HOME is unset or not
  // absolute; empty when neither is known.
  virtual std::string home_trash() const;
  // The device of the home trash, or of the nearest folder above it that exists (the trash is
  // made on first use). None when even that cannot be read.
  virtual std::optional<DeviceId> home_device() const;
  // The top folder (mount point) of the mount that holds the open folder `dir`; the errno when
  // it cannot be learnt.
  virtual std::expected<std::string, int> top_dir(int dir) const;
  virtual uid_t uid() const;
};

const TrashPlaces& system_trash_places();

struct TrashFailure {
  // True when no trash folder can be used for the entry's volume (none exists and none can be
  // made, or the one there is unsafe): the caller may fall back to an area of its own.
  bool no_trash = false;
  std::string reason;  // the failure's own text
};

// Moves the entry `name` of the open folder `parent` (absolute path `abs`, for the info file
// and messages; `entry` its status, read without following anything) into its trash. The info
// file is made first, exclusively, under the first free name ("name", then "name (2)", ...) and
// synced; then the entry moves without replacing anything. When the move fails the info file is
// removed again.
std::expected<void, TrashFailure> move_to_trash(const TrashPlaces& places,
                                                const MoveSyscalls& calls, int parent,
                                                const std::string& name,
                                                const struct statx& entry, std::string_view abs,
                                                bool is_dir);

// `path` as an info file's "Path=" holds it: every byte percent-encoded except the unreserved
// characters of a URI (letters, digits, "-", ".", "_", "~") and "/".
std::string trash_info_path(std::string_view path);

}  // namespace platform::std_fs
