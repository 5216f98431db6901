// The content digest of a local file, trusted only when the file held still while it was read.
// The planner deciding whether a changed file really differs from its synced version, and the
// engine's downloads, placements, replays and planned actions, all ask here: the metadata is
// read before and after the content, and a file that changed in between is reported as such,
// so the caller tries again in a later pass instead of uploading or recording a torn read.
#pragma once

#include <string>
#include <variant>

#include "engine/rel_path_ops.h"
#include "engine/sync_state.h"
#include "platform/fs/file_system.h"

namespace engine {

// The size of the pieces a file is read in: memory use does not grow with the file.
inline constexpr std::uint64_t kDigestPieceBytes = 1048576;

struct FileDigest {
  std::string sha256;     // 64 lower-case hex characters
  platform::FsMeta meta;  // identical before and after the read

  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

struct HashOutcomeCases {
  // The file changed, grew, shrank or vanished while it was read; the bytes read were dropped.
  struct Changed {
    friend bool operator==(const Changed&, const Changed&) = default;
  };
  // A FileDigest, or the FsError of the operation that failed (a missing file: NotFound with
  // an empty message), or Changed.
  using Variant = std::variant<FileDigest, platform::FsError, Changed>;

  friend bool operator==(const HashOutcomeCases&, const HashOutcomeCases&) = default;
};

class HashOutcome : public HashOutcomeCases, public OneOf<HashOutcomeCases::Variant> {
 public:
  using OneOf::OneOf;

  friend bool operator==(const HashOutcome&, const HashOutcome&) = default;
};

// Digest(FileDigest { sha256: "…", meta: FsMeta { … } }), Failed(NotFound: …), Changed
void render_to(std::string& out, const FileDigest& digest);
void render_to(std::string& out, const HashOutcome& outcome);

// Reads the file at `path` through `fs` and gives its digest. Nothing is retried. Runs on the
// calling thread; `fs` may be shared with other threads meanwhile.
HashOutcome hash_local_file(platform::FileSystem& fs, const RelPath& path);

// The same for a file whose metadata a listing gave a moment ago (`meta`): the file is read up
// to that size and is Changed unless it still matches the listing afterwards. Where a listing
// is at hand this saves a look-up of the file, which for many small files is a third of the
// cost.
HashOutcome hash_listed_file(platform::FileSystem& fs, const RelPath& path,
                             const platform::FsMeta& meta);

}  // namespace engine
