// Moves inside one volume that never replace what is already at the target. A plain rename
// silently replaces a file of the same name, which can destroy a user's only copy when two
// moves meet on one name; here the kernel's no-replace rename does the move, and where a volume
// refuses it (some network and FUSE file systems) a file moves by link and unlink (the link
// fails when the name is taken) and a folder by a rename right after checking that the target
// is missing. A rename refuses a non-empty folder as target, so in that last case at most an
// empty folder created in the instant between check and rename could be replaced.
//
// The system calls go through MoveSyscalls so that tests reach the fallbacks, which the local
// volumes here never need, and imitate a case-insensitive folder.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform::std_fs {

// Each call returns 0 or the errno of its failure. Safe to share between threads.
class MoveSyscalls {
 public:
  virtual ~MoveSyscalls() = default;
  virtual int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) const;
  virtual int rename_replacing(int from_dir, const char* from, int to_dir, const char* to) const;
  virtual int link(int from_dir, const char* from, int to_dir, const char* to) const;
  virtual int unlink(int dir, const char* name) const;
};

// The real system calls.
const MoveSyscalls& system_move_syscalls();

enum class MoveResult : std::uint8_t {
  Moved,
  Taken,  // something is at the target; nothing was moved
};

// A failed move: the errno, and whether it concerns the target name (else the source).
struct MoveError {
  int err = 0;
  bool at_target = false;

  friend bool operator==(const MoveError&, const MoveError&) = default;
};

// Moves `from` in the directory `from_dir` to `to` in `to_dir` without replacing anything.
// `is_dir` tells a folder (never moved through a hard link) from anything else.
std::expected<MoveResult, MoveError> move_no_replace(const MoveSyscalls& calls, int from_dir,
                                                     const std::string& from, int to_dir,
                                                     const std::string& to, bool is_dir);

// Gives the entry `from` of `dir` the spelling `to`, where the folder takes both names for the
// one entry (a case-insensitive folder: vfat, exfat, ext4 with casefold). The entry moves to a
// fresh temporary sibling, then to `to`, both without replacing anything. Taken when `to` is
// held by another entry (taken meanwhile, or on a case-sensitive folder); the entry then gets
// its old name back the same way.
std::expected<MoveResult, MoveError> respell(const MoveSyscalls& calls, int dir,
                                             const std::string& from, const std::string& to,
                                             bool is_dir);

// True when the directory open as `dir` lists an entry named exactly `name`, byte for byte.
// The errno of a failed listing otherwise.
std::expected<bool, int> has_exact_name(int dir, std::string_view name);

// The n-th name for `name` in a folder where it is taken (n >= 2): "{stem} ({n}){ext}", the
// extension being the text from the last "." on when that dot is not the first character, so
// "report.final.pdf" gives "report.final (2).pdf", ".env" gives ".env (2)", "README" gives
// "README (2)".
std::string numbered_name(std::string_view name, std::uint64_t n);

}  // namespace platform::std_fs
