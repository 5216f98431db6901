#include "engine/local_digest.h"

#include <algorithm>
#include <utility>

#include "platform/text/render.h"
#include "protocol/content_digest.h"

namespace engine {

void render_to(std::string& out, const FileDigest& digest) {
  platform::render::RecordWriter(out, "FileDigest")
      .field("sha256", digest.sha256)
      .field("meta", digest.meta)
      .finish();
}

void render_to(std::string& out, const HashOutcome& outcome) {
  if (const FileDigest* digest = outcome.get_if<FileDigest>()) {
    platform::render::wrapper_to(out, "Digest", *digest);
  } else if (const platform::FsError* error = outcome.get_if<platform::FsError>()) {
    platform::render::wrapper_to(out, "Failed", *error);
  } else {
    out += "Changed";
  }
}

HashOutcome hash_local_file(platform::FileSystem& fs, const RelPath& path) {
  platform::FsResult<std::optional<platform::FsMeta>> before = fs.metadata(path);
  if (!before) return std::move(before.error());
  if (!*before) return platform::FsError{"", platform::FsErrorKind::NotFound};
  return hash_listed_file(fs, path, **before);
}

HashOutcome hash_listed_file(platform::FileSystem& fs, const RelPath& path,
                             const platform::FsMeta& meta) {
  protocol::Sha256Hasher hasher;
  std::uint64_t offset = 0;
  const std::uint64_t listed = meta.size;
  while (true) {
    // A piece asks for one byte past the listed size at most: a small file costs no buffer of
    // a full piece, and a file that grew meanwhile still reads as longer.
    const std::uint64_t want =
        std::min(kDigestPieceBytes, (listed > offset ? listed - offset : 0) + 1);
    platform::FsResult<std::vector<std::uint8_t>> piece = fs.read_at(path, offset, want);
    if (!piece) return std::move(piece.error());
    if (piece->empty()) break;
    hasher.update(*piece);
    offset += piece->size();
    // Longer than when the read began: torn, whatever the size is afterwards.
    if (offset > listed) return HashOutcome::Changed{};
    if (piece->size() < want) break;
  }

  platform::FsResult<std::optional<platform::FsMeta>> after = fs.metadata(path);
  if (!after) return std::move(after.error());
  // The FsMeta comparison covers kind, size, mtime, file id and read-only together.
  if (!*after || **after != meta || offset != (*after)->size) {
    return HashOutcome::Changed{};
  }
  return FileDigest{hasher.finish_hex(), **after};
}

}  // namespace engine
