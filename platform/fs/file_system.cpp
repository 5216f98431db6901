#include "platform/fs/file_system.h"

#include "platform/text/render.h"

namespace platform {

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
