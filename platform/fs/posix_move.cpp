#include "platform/fs/posix_move.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/fs/fs_error.h"
#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_stat.h"

namespace platform::std_fs {

namespace {

int result_of(int rc) { return rc == 0 ? 0 : errno; }

// The temporary siblings a respelling moves through; the count is only a guard against a
// folder that somehow holds every one of them.
constexpr std::string_view kRespellPrefix = ".~sync-case-";
constexpr int kRespellAttempts = 1000;

// A failure of the hard link that no other way of moving would avoid: report it as it is.
bool link_failure_is_final(int err) {
  switch (fs_error_kind_for_errno(err)) {
    case FsErrorKind::NotFound:
    case FsErrorKind::NotADirectory:
    case FsErrorKind::Locked:
    case FsErrorKind::InvalidName:
    case FsErrorKind::PathTooLong:
    case FsErrorKind::NoSpace:
      return true;
    default:
      return false;
  }
}

// The last resort where the volume has neither a no-replace rename nor hard links: check that
// the target is missing, then rename.
std::expected<MoveResult, MoveError> checked_move(const MoveSyscalls& calls, int from_dir,
                                                  const std::string& from, int to_dir,
                                                  const std::string& to) {
  auto target = stat_at(to_dir, to.c_str());
  if (target) {
    return MoveResult::Taken;
  }
  if (target.error() != ENOENT) {
    return std::unexpected(MoveError{.err = target.error(), .at_target = true});
  }
  int err = calls.rename_replacing(from_dir, from.c_str(), to_dir, to.c_str());
  switch (err) {
    case 0:
      return MoveResult::Moved;
    case EEXIST:
    case ENOTEMPTY:  // a non-empty folder appeared at the target
    case ENOTDIR:    // a file appeared where a folder was to go
    case EISDIR:     // a folder appeared where a file was to go
      return MoveResult::Taken;
    default:
      return std::unexpected(MoveError{.err = err, .at_target = false});
  }
}

}  // namespace

int MoveSyscalls::rename_noreplace(int from_dir, const char* from, int to_dir,
                                   const char* to) const {
  return result_of(::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE));
}

int MoveSyscalls::rename_replacing(int from_dir, const char* from, int to_dir,
                                   const char* to) const {
  return result_of(::renameat(from_dir, from, to_dir, to));
}

int MoveSyscalls::link(int from_dir, const char* from, int to_dir, const char* to) const {
  // No AT_SYMLINK_FOLLOW: a link moved this way stays a link and never becomes its target.
  return result_of(::linkat(from_dir, from, to_dir, to, 0));
}

int MoveSyscalls::unlink(int dir, const char* name) const {
  return result_of(::unlinkat(dir, name, 0));
}

const MoveSyscalls& system_move_syscalls() {
  static const MoveSyscalls calls;
  return calls;
}

std::expected<MoveResult, MoveError> move_no_replace(const MoveSyscalls& calls, int from_dir,
                                                     const std::string& from, int to_dir,
                                                     const std::string& to, bool is_dir) {
  int err = calls.rename_noreplace(from_dir, from.c_str(), to_dir, to.c_str());
  if (err == 0) {
    return MoveResult::Moved;
  }
  if (err == EEXIST) {
    return MoveResult::Taken;
  }
  // EINVAL: this volume does not offer the no-replace flag; ENOSYS: the kernel has no renameat2.
  if (err != EINVAL && err != ENOSYS) {
    return std::unexpected(MoveError{.err = err, .at_target = false});
  }
  if (!is_dir) {
    err = calls.link(from_dir, from.c_str(), to_dir, to.c_str());
    if (err == 0) {
      // Between the two steps the file has both names; it keeps its inode throughout.
      int unlinked = calls.unlink(from_dir, from.c_str());
      if (unlinked == 0) {
        return MoveResult::Moved;
      }
      calls.unlink(to_dir, to.c_str());
      return std::unexpected(MoveError{.err = unlinked, .at_target = false});
    }
    if (err == EEXIST) {
      return MoveResult::Taken;
    }
    if (link_failure_is_final(err)) {
      return std::unexpected(MoveError{.err = err, .at_target = false});
    }
    // No hard links here (or not for this file): the checked move is left.
  }
  return checked_move(calls, from_dir, from, to_dir, to);
}

std::expected<bool, int> has_exact_name(int dir, std::string_view name) {
  bool found = false;
  int err = for_each_entry(dir, [&](std::string_view entry, unsigned char) {
    found = entry == name;
    return !found;
  });
  if (err != 0) {
    return std::unexpected(err);
  }
  return found;
}

std::expected<MoveResult, MoveError> respell(const MoveSyscalls& calls, int dir,
                                             const std::string& from, const std::string& to,
                                             bool is_dir) {
  // Never one rename from the old spelling to the new one: the entry at the new spelling may
  // no longer be this one by the time the rename runs, and a rename that may replace would then
  // destroy another program's file. Two no-replace moves through a fresh name instead.
  std::string temporary;
  for (int n = 1;; ++n) {
    if (n > kRespellAttempts) {
      return std::unexpected(MoveError{.err = EEXIST, .at_target = false});
    }
    temporary = std::string(kRespellPrefix) + std::to_string(n);
    auto parked = move_no_replace(calls, dir, from, dir, temporary, is_dir);
    if (!parked) {
      return std::unexpected(parked.error());
    }
    if (*parked == MoveResult::Moved) {
      break;
    }
  }
  auto placed = move_no_replace(calls, dir, temporary, dir, to, is_dir);
  if (placed && *placed == MoveResult::Moved) {
    return MoveResult::Moved;
  }
  // The new spelling was taken meanwhile (or the move failed): give the entry its name back.
  // Where even that fails the entry is left under the temporary name and the call fails.
  auto restored = move_no_replace(calls, dir, temporary, dir, from, is_dir);
  if (!restored || *restored != MoveResult::Moved) {
    return std::unexpected(
        MoveError{.err = restored ? EEXIST : restored.error().err, .at_target = false});
  }
  if (!placed) {
    MoveError error = placed.error();
    error.at_target = false;
    return std::unexpected(error);
  }
  return MoveResult::Taken;
}

std::string numbered_name(std::string_view name, std::uint64_t n) {
  std::size_t dot = name.rfind('.');
  std::string_view stem = name;
  std::string_view extension;
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  std::string out;
  out.reserve(name.size() + 24);
  out += stem;
  out += " (";
  out += std::to_string(n);
  out += ')';
  out += extension;
  return out;
}

}  // namespace platform::std_fs
