#include "platform/watch/dir_watcher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/check.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/tree_walk.h"
#include "platform/text/unicode.h"
#include "platform/watch/inotify_records.h"

namespace platform {

int WatchSyscalls::init(int flags) const {
  const int fd = ::inotify_init1(flags);
  return fd >= 0 ? fd : -errno;
}

int WatchSyscalls::add_watch(int inotify, const char* path, std::uint32_t mask) const {
  const int wd = ::inotify_add_watch(inotify, path, mask);
  return wd >= 0 ? wd : -errno;
}

int WatchSyscalls::rm_watch(int inotify, int wd) const {
  return ::inotify_rm_watch(inotify, wd) == 0 ? 0 : -errno;
}

ssize_t WatchSyscalls::read(int fd, void* buffer, std::size_t size) const {
  const ssize_t got = ::read(fd, buffer, size);
  return got >= 0 ? got : -errno;
}

const WatchSyscalls& system_watch_syscalls() {
  static const WatchSyscalls calls;
  return calls;
}

namespace {

using std_fs::UniqueFd;

// Access events are not asked for: opening or reading a file says nothing. IN_DONT_FOLLOW must
// stay out: the watch is set through the descriptor's "/proc/self/fd/N" name, which only a
// followed lookup resolves to the folder that was opened.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY |
                                  IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kMask = kEvents | IN_ONLYDIR | IN_EXCL_UNLINK;

constexpr int kNoParent = -1;

std::string system_text(int err) { return std::strerror(err); }

std::string proc_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool same_inode(const struct statx& a, const struct statx& b) {
  return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major &&
         a.stx_dev_minor == b.stx_dev_minor;
}

// The root as the events name it: absolute, without trailing slashes, its links left alone.
std::string absolute_root(const std::string& root) {
  std::error_code error;
  std::string path = std::filesystem::absolute(root, error).string();
  if (error) path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

WatchError limit_error() {
  return WatchError{.kind = WatchError::Kind::Limit,
                    .message =
                        "the system's limit of watched folders is reached "
                        "(fs.inotify.max_user_watches): " +
                        system_text(ENOSPC)};
}

}  // namespace

struct DirWatcher::State {
  // A watched root: the path its events are named under and the descriptor that folders
  // appearing below it are reached from.
  struct Root {
    std::string path;
    std_fs::OpenRoot open;
  };

  // One watched folder: a root, or a name in the folder of the watch `parent`.
  struct Entry {
    int parent = kNoParent;
    std::string name;
    std::shared_ptr<const Root> root;  // roots only
  };

  // A watch set by any thread, waiting for the reader. A stale one was set on a folder that
  // left its place before the watch existed.
  struct Handover {
    int wd = -1;
    Entry entry;
    bool stale = false;
  };

  // What one arming walk met.
  struct Outcome {
    bool limit = false;    // this walk was the first to meet the watch limit
    bool refused = false;  // the watch limit refused a watch (first or not)
    int other = 0;         // the errno of the first other failure
  };

  State(WatchCallback callback, Options options, UniqueFd inotify, UniqueFd wake)
      : callback_(std::move(callback)),
        options_(std::move(options)),
        calls_(*options_.syscalls),
        inotify_(std::move(inotify)),
        wake_(std::move(wake)) {}

  ~State() {
    if (reader_.joinable()) {
      stop_.store(true, std::memory_order_relaxed);
      const std::uint64_t one = 1;
      // An eventfd write of 1 fails only at a counter near its maximum, which nothing here
      // reaches; the stop flag is set in any case.
      [[maybe_unused]] const ssize_t put = ::write(wake_.get(), &one, sizeof one);
      reader_.join();
    }
  }

  bool skipped_name(std::string_view name) const {
    return std::find(options_.skip_names.begin(), options_.skip_names.end(), name) !=
           options_.skip_names.end();
  }

  // --- Any thread: setting watches ---

  // Sets the watch of the folder open as `fd`, found as `name` in the folder open as `dir` (dir
  // -1 for a root), and hands its entry over. The watch descriptor, or -1.
  int add(int fd, int dir, const char* name, Entry entry, Outcome& out) {
    const std::lock_guard lock(handover_mutex_);
    const int wd = calls_.add_watch(inotify_.get(), proc_name(fd).c_str(), kMask);
    if (wd < 0) {
      if (-wd == ENOSPC) {
        out.refused = true;
        if (!limit_reported_) {
          limit_reported_ = true;
          out.limit = true;
        }
      } else if (-wd != ENOENT && out.other == 0) {
        out.other = -wd;
      }
      return -1;
    }
    if (dir >= 0) {
      // The name may have been given to another entry since the folder was opened: then the
      // folder's place is unknown here, and its move is (or was) the reader's to see.
      auto opened = std_fs::stat_at(fd, "");
      auto named = std_fs::stat_at(dir, name);
      if (!opened || !named || !same_inode(*opened, *named)) {
        handover_.push_back(Handover{.wd = wd, .entry = std::move(entry), .stale = true});
        return -1;
      }
    }
    handover_.push_back(Handover{.wd = wd, .entry = std::move(entry)});
    return wd;
  }

  // Opens the folder `name` in `dir` and watches it as a child of `parent`; the watch
  // descriptor or -1. `keep` receives the descriptor when given.
  int arm_folder(int dir, const char* name, int parent, const std_fs::MountKey& mount, Outcome& out,
                 UniqueFd* keep = nullptr) {
    auto fd = std_fs::open_dir_at(dir, name, mount);
    if (!fd) {
      if (fd.error().reason == std_fs::WalkFailure::Reason::Error && out.other == 0) {
        out.other = fd.error().err;
      }
      return -1;
    }
    const int wd =
        add(fd->get(), dir, name, Entry{.parent = parent, .name = name, .root = nullptr}, out);
    if (keep != nullptr) *keep = std::move(*fd);
    return wd;
  }

  // Watches every folder below the folder open as `top`, itself watched as `top_wd`. With
  // `report`, every entry found is reported as created under that path: it was made before a
  // watch could see it.
  void arm_below(int top, int top_wd, const std_fs::MountKey& mount, const std::string* report,
                 Outcome& out) {
    std::vector<int> wds{top_wd};   // wds[d]: the watch of the folder holding entries at depth d
    std::vector<std::string> held;  // the names of the folders entered, below top
    const int walked = std_fs::walk_tree(
        top, {.enter =
                  [&](const std_fs::TreeEntry& entry) {
                    if (stop_.load(std::memory_order_relaxed)) return false;
                    if (skipped_name(entry.name) || !unicode::is_valid_utf8(entry.name))
                      return false;
                    wds.resize(entry.depth + 1);
                    held.resize(entry.depth);
                    if (report != nullptr) {
                      std::string path = *report;
                      for (const std::string& folder : held) (path += '/') += folder;
                      (path += '/') += entry.name;
                      deliver(WatchEvent{.kind = WatchEvent::Kind::Create,
                                         .change = WatchEvent::Change::None,
                                         .paths = {std::move(path)}});
                    }
                    if (entry.type != std_fs::EntryType::Dir) return true;
                    const int wd =
                        arm_folder(entry.dir, entry.name.data(), wds[entry.depth], mount, out);
                    if (wd < 0) return false;
                    wds.push_back(wd);
                    held.emplace_back(entry.name);
                    return true;
                  },
              .leave = {}});
    if (walked != 0 && out.other == 0) out.other = walked;
  }

  // Watches `root` and everything below; the outcome of the walk, or the errno that kept the
  // root from being watched.
  std::expected<Outcome, int> arm_root(const std::shared_ptr<const Root>& root) {
    Outcome out;
    const int wd =
        add(root->open.fd.get(), -1, "", Entry{.parent = kNoParent, .name = {}, .root = root}, out);
    if (wd < 0) {
      if (out.refused) return out;
      return std::unexpected(out.other != 0 ? out.other : ENOENT);
    }
    arm_below(root->open.fd.get(), wd, root->open.mount, nullptr, out);
    return out;
  }

  // --- The reader thread ---

  void deliver(const WatchResult& result) { callback_(result); }

  void deliver_outcome(const Outcome& out) {
    if (out.limit) deliver(std::unexpected(limit_error()));
  }

  // Takes the handed-over entries into the map. A stale entry, or one whose parent left the map
  // meanwhile, loses its watch unless the map holds that watch for a place of its own.
  void take_handover() {
    const std::lock_guard lock(handover_mutex_);
    std::vector<int> dropped;
    for (Handover& handed : handover_) {
      if (handed.stale ||
          (handed.entry.parent != kNoParent && !entries_.contains(handed.entry.parent))) {
        dropped.push_back(handed.wd);
        continue;
      }
      place(handed.wd, std::move(handed.entry));
    }
    handover_.clear();
    for (const int wd : dropped) {
      if (!entries_.contains(wd)) calls_.rm_watch(inotify_.get(), wd);
    }
  }

  // Enters or re-places the watch `wd`.
  void place(int wd, Entry entry) {
    auto it = entries_.find(wd);
    if (it != entries_.end()) {
      if (it->second.root) return;  // a root found again below another root keeps its own place
      unplace(wd, it->second);
    }
    if (entry.parent != kNoParent) by_place_[{entry.parent, entry.name}] = wd;
    entries_[wd] = std::move(entry);
  }

  void unplace(int wd, const Entry& entry) {
    if (entry.parent == kNoParent) return;
    auto at = by_place_.find({entry.parent, entry.name});
    if (at != by_place_.end() && at->second == wd) by_place_.erase(at);
  }

  void forget(int wd) {
    auto it = entries_.find(wd);
    if (it == entries_.end()) return;
    unplace(wd, it->second);
    entries_.erase(it);
  }

  // Removes the watches of the folder `wd` and of every folder below it.
  void drop_subtree(int wd) {
    const std::lock_guard lock(handover_mutex_);
    std::vector<int> todo{wd};
    while (!todo.empty()) {
      const int at = todo.back();
      todo.pop_back();
      for (auto it = by_place_.lower_bound({at, std::string()});
           it != by_place_.end() && it->first.first == at; ++it) {
        todo.push_back(it->second);
      }
      forget(at);
      calls_.rm_watch(inotify_.get(), at);
    }
  }

  // The chain of the watch `wd` up to its root: the root, and the names below it. None when the
  // chain is broken.
  struct Chain {
    std::shared_ptr<const Root> root;
    std::vector<const std::string*> names;  // from the root down
  };
  std::optional<Chain> chain_of(int wd) const {
    Chain chain;
    for (int at = wd;;) {
      auto it = entries_.find(at);
      if (it == entries_.end() || chain.names.size() > entries_.size()) return std::nullopt;
      if (it->second.root) {
        chain.root = it->second.root;
        break;
      }
      chain.names.push_back(&it->second.name);
      at = it->second.parent;
    }
    std::reverse(chain.names.begin(), chain.names.end());
    return chain;
  }

  // The path of `name` in the folder of `wd` (the folder itself for an empty name); none when
  // `wd` is unknown. `skipped` tells whether the path passes through a skipped name.
  std::optional<std::string> path_of(int wd, std::string_view name, bool& skipped) const {
    auto chain = chain_of(wd);
    if (!chain) return std::nullopt;
    std::string path = chain->root->path;
    skipped = false;
    for (const std::string* folder : chain->names) {
      (path += '/') += *folder;
      skipped = skipped || skipped_name(*folder);
    }
    if (!name.empty()) {
      (path += '/') += name;
      skipped = skipped || skipped_name(name);
    }
    return path;
  }

  // A folder appeared as `name` in the folder of `wd`: watch it and everything below it,
  // reporting what was inside already.
  void arm_appeared(int wd, std::string_view name, const std::string& path) {
    if (skipped_name(name) || !unicode::is_valid_utf8(name)) return;
    auto chain = chain_of(wd);
    if (!chain) return;
    RelPath folder;
    for (const std::string* name : chain->names) folder.push_back(*name);
    auto parent = std_fs::open_beneath(chain->root->open, folder.components());
    if (!parent) return;
    const std::string child(name);
    Outcome out;
    UniqueFd opened;
    const int child_wd =
        arm_folder(parent->get(), child.c_str(), wd, chain->root->open.mount, out, &opened);
    if (child_wd >= 0) arm_below(opened.get(), child_wd, chain->root->open.mount, &path, out);
    take_handover();
    deliver_outcome(out);
  }

  // The kernel dropped events: say that anything may have changed, and arm what was made.
  void overflowed() {
    std::vector<std::shared_ptr<const Root>> roots;
    for (const auto& [wd, entry] : entries_) {
      if (entry.root) roots.push_back(entry.root);
    }
    for (const auto& root : roots) {
      deliver(WatchEvent{.kind = WatchEvent::Kind::Modify,
                         .change = WatchEvent::Change::Any,
                         .paths = {root->path}});
    }
    for (const auto& root : roots) {
      if (stop_.load(std::memory_order_relaxed)) return;
      auto out = arm_root(root);
      take_handover();
      if (out) deliver_outcome(*out);
    }
  }

  using Raw = InotifyRecord;

  // One half of a move: its path, when its folder is known.
  struct MoveHalf {
    std::optional<std::string> path;
    bool skipped = false;
  };

  void moved(const Raw* from, const Raw* to) {
    MoveHalf from_half;
    MoveHalf to_half;
    if (from != nullptr) from_half.path = path_of(from->wd, from->name, from_half.skipped);
    if (to != nullptr) to_half.path = path_of(to->wd, to->name, to_half.skipped);
    const bool is_dir = ((from != nullptr ? from->mask : to->mask) & IN_ISDIR) != 0;
    // The map first, so that events after this one find the folder where it now is.
    if (is_dir) {
      std::optional<int> known;
      if (from != nullptr && from_half.path) {
        auto it = by_place_.find({from->wd, std::string(from->name)});
        if (it != by_place_.end()) known = it->second;
      }
      const bool stays_watched = to != nullptr && to_half.path && !skipped_name(to->name) &&
                                 unicode::is_valid_utf8(to->name);
      if (known && stays_watched) {
        place(*known, Entry{.parent = to->wd, .name = std::string(to->name), .root = nullptr});
      } else if (known) {
        drop_subtree(*known);
      }
      deliver_move(from_half, to_half);
      if (!known && stays_watched) arm_appeared(to->wd, to->name, *to_half.path);
      return;
    }
    deliver_move(from_half, to_half);
  }

  void deliver_move(const MoveHalf& from, const MoveHalf& to) {
    WatchEvent event{
        .kind = WatchEvent::Kind::Modify, .change = WatchEvent::Change::Name, .paths = {}};
    bool all_skipped = true;
    for (const MoveHalf* half : {&from, &to}) {
      if (!half->path) continue;
      all_skipped = all_skipped && half->skipped;
      event.paths.push_back(*half->path);
    }
    if (!event.paths.empty() && !all_skipped) deliver(std::move(event));
  }

  void handle(const Raw& raw) {
    if (raw.mask & IN_IGNORED) {
      forget(raw.wd);
      return;
    }
    bool skipped = false;
    auto path = path_of(raw.wd, raw.name, skipped);
    if (!path || skipped) return;
    const auto report = [&](WatchEvent::Kind kind, WatchEvent::Change change) {
      deliver(WatchEvent{.kind = kind, .change = change, .paths = {*path}});
    };
    if (raw.mask & IN_CREATE) {
      report(WatchEvent::Kind::Create, WatchEvent::Change::None);
      if (raw.mask & IN_ISDIR) arm_appeared(raw.wd, raw.name, *path);
    }
    if (raw.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
      report(WatchEvent::Kind::Modify, WatchEvent::Change::Data);
    }
    if (raw.mask & IN_ATTRIB) report(WatchEvent::Kind::Modify, WatchEvent::Change::Metadata);
    if (raw.mask & (IN_DELETE | IN_DELETE_SELF)) {
      report(WatchEvent::Kind::Remove, WatchEvent::Change::None);
    }
  }

  // Handles the events in `size` bytes. With `hold_last_move`, a move's first half that ends
  // them without its second is left unhandled and its offset given (else `size`): the kernel
  // queues the two halves together, but a read can end between them. Bytes that are not whole
  // records (which the kernel never hands over) say only that events were lost.
  std::size_t process(const char* buffer, std::size_t size, bool hold_last_move) {
    auto decoded = decode_inotify_records(std::string_view(buffer, size));
    if (!decoded) {
      overflowed();
      return size;
    }
    const std::vector<Raw>& raws = *decoded;
    // The two halves of a move carry one cookie; the kernel queues them side by side.
    std::vector<std::optional<std::size_t>> partner(raws.size());
    std::unordered_map<std::uint32_t, std::size_t> open_moves;
    for (std::size_t i = 0; i < raws.size(); ++i) {
      if (raws[i].mask & IN_MOVED_FROM) {
        open_moves[raws[i].cookie] = i;
      } else if (raws[i].mask & IN_MOVED_TO) {
        auto it = open_moves.find(raws[i].cookie);
        if (it != open_moves.end()) {
          partner[it->second] = i;
          partner[i] = it->second;
          open_moves.erase(it);
        }
      }
    }
    std::size_t end = raws.size();
    if (hold_last_move && end > 0 && (raws[end - 1].mask & IN_MOVED_FROM) && !partner[end - 1]) {
      --end;
    }
    bool overflow = false;
    for (std::size_t i = 0; i < end; ++i) {
      if (stop_.load(std::memory_order_relaxed)) return size;
      const Raw& raw = raws[i];
      if (raw.mask & IN_Q_OVERFLOW) {
        overflow = true;
      } else if (raw.mask & IN_MOVED_FROM) {
        moved(&raw, partner[i] ? &raws[*partner[i]] : nullptr);
      } else if (raw.mask & IN_MOVED_TO) {
        if (!partner[i]) moved(nullptr, &raw);
      } else {
        handle(raw);
      }
    }
    if (overflow) overflowed();
    return end == raws.size() ? size : raws[end].offset;
  }

  void read_loop() {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    // Bytes at the buffer's start: a move's first half waiting for its second, which a move out
    // of the watched tree never has; after a short wait it is handled alone.
    std::size_t held = 0;
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{.fd = inotify_.get(), .events = POLLIN, .revents = 0},
                                pollfd{.fd = wake_.get(), .events = POLLIN, .revents = 0}};
      const int ready = ::poll(fds.data(), fds.size(), held > 0 ? kMoveHalfWaitMs : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        deliver(std::unexpected(
            WatchError{.kind = WatchError::Kind::Other,
                       .message = "cannot wait for changes: " + system_text(errno)}));
        return;
      }
      if (fds[1].revents != 0 || stop_.load(std::memory_order_relaxed)) return;
      if (ready == 0) {
        process(buffer.data(), held, false);
        held = 0;
        continue;
      }
      if (fds[0].revents == 0) continue;
      const ssize_t got = calls_.read(inotify_.get(), buffer.data() + held, buffer.size() - held);
      if (got == -EAGAIN || got == -EINTR) continue;
      if (got <= 0) {
        deliver(std::unexpected(WatchError{
            .kind = WatchError::Kind::Other,
            .message =
                "cannot read changes: " + (got == 0 ? std::string("nothing to read")
                                                    : system_text(static_cast<int>(-got)))}));
        return;
      }
      take_handover();
      const std::size_t total = held + static_cast<std::size_t>(got);
      const std::size_t done = process(buffer.data(), total, true);
      held = total - done;
      if (held > 0 && done > 0) std::memmove(buffer.data(), buffer.data() + done, held);
    }
  }

  // How long a move's first half, last in a read, waits for its second half.
  static constexpr int kMoveHalfWaitMs = 20;

  const WatchCallback callback_;
  const Options options_;
  const WatchSyscalls& calls_;
  const UniqueFd inotify_;
  const UniqueFd wake_;
  std::atomic<bool> stop_{false};
  std::thread reader_;

  // Guards the handed-over entries and the once-only limit report; held across every
  // inotify_add_watch and inotify_rm_watch so that the map never misses a watch being set.
  std::mutex handover_mutex_;
  std::vector<Handover> handover_;
  bool limit_reported_ = false;

  // The reader's: every watch it knows, and the watch of each (parent watch, name).
  std::unordered_map<int, Entry> entries_;
  std::map<std::pair<int, std::string>, int> by_place_;
};

std::expected<DirWatcher, WatchError> DirWatcher::start(WatchCallback callback, Options options) {
  CHECK(callback != nullptr, "a watcher needs a callback");
  CHECK(options.syscalls != nullptr);
  const int inotify = options.syscalls->init(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) {
    if (-inotify == EMFILE) {
      return std::unexpected(
          WatchError{.kind = WatchError::Kind::Limit,
                     .message = "the system's limit of inotify instances is reached "
                                "(fs.inotify.max_user_instances): " +
                                system_text(EMFILE)});
    }
    return std::unexpected(
        WatchError{.kind = WatchError::Kind::Other,
                   .message = "cannot create an inotify instance: " + system_text(-inotify)});
  }
  UniqueFd inotify_fd(inotify);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) {
    return std::unexpected(
        WatchError{.kind = WatchError::Kind::Other,
                   .message = "cannot create the watcher's wake-up: " + system_text(errno)});
  }
  auto state = std::make_unique<State>(std::move(callback), std::move(options),
                                       std::move(inotify_fd), std::move(wake));
  try {
    state->reader_ = std::thread([raw = state.get()] { raw->read_loop(); });
  } catch (const std::system_error& error) {
    return std::unexpected(
        WatchError{.kind = WatchError::Kind::Other,
                   .message = std::string("cannot start the watcher's thread: ") + error.what()});
  }
  return DirWatcher(std::move(state));
}

DirWatcher::DirWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirWatcher::DirWatcher(DirWatcher&&) noexcept = default;
DirWatcher& DirWatcher::operator=(DirWatcher&&) noexcept = default;
DirWatcher::~DirWatcher() = default;

std::expected<void, WatchError> DirWatcher::watch_tree(const std::string& root) {
  CHECK(state_ != nullptr, "watch_tree on a moved-from watcher");
  const std::string path = absolute_root(root);
  auto opened = std_fs::open_root(path);
  if (!opened) {
    return std::unexpected(
        WatchError{.kind = WatchError::Kind::Other,
                   .message = "cannot watch " + path + ": " + system_text(opened.error())});
  }
  auto shared =
      std::make_shared<const State::Root>(State::Root{.path = path, .open = std::move(*opened)});
  auto out = state_->arm_root(shared);
  if (!out) {
    return std::unexpected(
        WatchError{.kind = WatchError::Kind::Other,
                   .message = "cannot watch " + path + ": " + system_text(out.error())});
  }
  if (out->limit) return std::unexpected(limit_error());
  if (out->other != 0) {
    return std::unexpected(WatchError{
        .kind = WatchError::Kind::Other,
        .message = "cannot watch every folder below " + path + ": " + system_text(out->other)});
  }
  return {};
}

}  // namespace platform
