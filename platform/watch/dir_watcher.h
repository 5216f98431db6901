// The recursive watch of a synced root on inotify: one watch per folder, set from a descriptor
// reached beneath the root (never through a link, a special file or a mount point), added as
// folders appear and dropped as they leave, reported to one callback on the watcher's own thread.
//
// The folder map (watch descriptor to its folder's place: the watch of the folder holding it and
// its name) belongs to the reader thread. Whoever sets a watch, the owner's thread in watch_tree
// or the reader for a folder that appeared, hands the new entry over under the handover mutex in
// the same hold as the inotify_add_watch call, and the reader takes the handed-over entries after
// every read and before it looks at what it read: an event can never name a watch the map does
// not hold yet. A watch follows its folder's inode: a folder moved within the root is re-placed in
// the map (its subtree's paths follow), a folder moved out loses its subtree's watches, an entry
// whose folder left its place before it was handed over is never taken, and a watch set on it is
// removed unless the map holds that watch for a place where the folder still is.
//
// Paths in events are absolute: the root as given to watch_tree (made absolute, its own link not
// resolved) and the names below it, bytes as the kernel reports them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// A change the watcher saw.
struct WatchEvent {
  enum class Kind : std::uint8_t { Create, Modify, Remove };
  // What a Modify changed; None for the other kinds.
  enum class Change : std::uint8_t {
    None,
    Data,      // written or truncated
    Metadata,  // mode, owner, times (the access time alone is an access, never reported)
    Name,      // renamed or moved: both paths, or the one half seen inside the watched tree
    Any,       // unknown: events were lost (the kernel's queue overflowed), look again
  };

  Kind kind = Kind::Modify;
  Change change = Change::None;
  std::vector<std::string> paths;  // one or two absolute paths

  friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

struct WatchError {
  enum class Kind : std::uint8_t {
    Limit,  // the system's limit of watches or of inotify instances is reached
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;

  friend bool operator==(const WatchError&, const WatchError&) = default;
};

using WatchResult = std::expected<WatchEvent, WatchError>;

// Called on the watcher's thread; must not block (the watcher reads nothing while it runs) and
// must not throw.
using WatchCallback = std::function<void(const WatchResult&)>;

// The system calls of the watcher, so that tests can inject an overflow, a failing read or a
// folder swapped between its check and its watch. Each gives what the call gives (a descriptor,
// a watch descriptor, 0 or a byte count) or the negated errno of its failure. Safe to share
// between threads.
class WatchSyscalls {
 public:
  virtual ~WatchSyscalls() = default;
  virtual int init(int flags) const;
  virtual int add_watch(int inotify, const char* path, std::uint32_t mask) const;
  virtual int rm_watch(int inotify, int wd) const;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) const;
};

// The real system calls.
const WatchSyscalls& system_watch_syscalls();

struct WatchOptions {
  // Folders of these names are never watched, and an event whose every path passes through one
  // is dropped.
  std::vector<std::string> skip_names;
  // Must outlive the watcher.
  const WatchSyscalls* syscalls = &system_watch_syscalls();
};

// Owned by one thread (start, watch_tree, destruction); the callback runs on the watcher's own.
class DirWatcher {
 public:
  using Options = WatchOptions;

  // Creates the inotify instance and starts the reader thread; nothing is watched yet. Fails with
  // Limit when the per-user limit of inotify instances is reached.
  [[nodiscard]] static std::expected<DirWatcher, WatchError> start(WatchCallback callback,
                                                                   Options options = {});

  DirWatcher(DirWatcher&&) noexcept;
  DirWatcher& operator=(DirWatcher&&) noexcept;
  // Stops the reader thread: returns once no callback runs and none will.
  ~DirWatcher();

  // Watches `root` and every folder below it. A root that cannot be opened or is not a folder
  // gives Other with the system's text and watches nothing. Reaching the watch limit gives Limit
  // (reported once in the watcher's life: here or to the callback); the watches already set stay
  // and the remaining folders are still tried. Another failure below the root gives Other, the
  // watches set stay.
  [[nodiscard]] std::expected<void, WatchError> watch_tree(const std::string& root);

 private:
  struct State;
  explicit DirWatcher(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace platform
