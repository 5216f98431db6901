/*
 * Supplies the default way to read a folder's files, for file systems that have no faster one, and
 * the text form of entry kinds and metadata. The default reader only remembers the folder's path
 * and turns each read into two calls on the file system that made it.
 */
#include "platform/fs/file_system.h"

#include "platform/text/render.h"

namespace platform {

namespace {

// The reader of an implementation that keeps no folder open: each file is reached from the
// root through the file system's own calls.
class PathFolderReader final : public FolderReader {
 public:
  PathFolderReader(FileSystem& fs, RelPath folder) : fs_(fs), folder_(std::move(folder)) {}

  FsResult<FileRead> read_file(const std::string& name, std::uint64_t offset,
                               std::uint64_t length) override {
    // Each call extends its own copy, so concurrent reads share no changing state.
    RelPath path = folder_;
    path.push_back(name);
    FsResult<std::vector<std::uint8_t>> bytes = fs_.read_at(path, offset, length);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Asked for after the bytes, so a write during the read can show up here. An entry gone by now
    // is no error: the bytes are returned with empty metadata.
    FsResult<std::optional<FsMeta>> meta = fs_.metadata(path);
    if (!meta) return std::unexpected(std::move(meta.error()));
    return FileRead{std::move(*bytes), *meta};
  }

  bool reads_in_parallel() const override { return false; }

 private:
  FileSystem& fs_;
  const RelPath folder_;
};

}  // namespace

FsResult<std::unique_ptr<FolderReader>> FileSystem::open_folder(const RelPath& path) {
  // Only the path's form is checked; a missing folder first shows when a file is read.
  if (auto checked = check_components(path); !checked) {
    return std::unexpected(checked.error());
  }
  return std::make_unique<PathFolderReader>(*this, path);
}

std::string_view variant_name(FsEntryKind kind) {
  return kind == FsEntryKind::Dir ? "Dir" : "File";
}

void render_to(std::string& out, FsEntryKind kind) { out += variant_name(kind); }

void render_to(std::string& out, const FsMeta& meta) {
  render::RecordWriter(out, "FsMeta")
      .field("kind", meta.kind)
      .field("size", meta.size)
      .field("mtime_ns", meta.mtime_ns)
      .field("file_id", meta.file_id)
      .field("readonly", meta.readonly)
      .finish();
}

}  // namespace platform
