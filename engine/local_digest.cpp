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

namespace {

// The loop of both digest readers: `read(offset, want)` gives a piece as a FileRead, and
// `after(last)` the file's metadata once the last piece is read.
template <class Read, class After>
HashOutcome hash_pieces(const platform::FsMeta& meta, Read read, After after) {
  protocol::Sha256Hasher hasher;
  std::uint64_t offset = 0;
  const std::uint64_t listed = meta.size;
  platform::FileRead last;
  while (true) {
    // A piece asks for one byte past the listed size at most: a small file costs no buffer of
    // a full piece, and a file that grew meanwhile still reads as longer.
    const std::uint64_t want =
        std::min(kDigestPieceBytes, (listed > offset ? listed - offset : 0) + 1);
    platform::FsResult<platform::FileRead> piece = read(offset, want);
    if (!piece) return std::move(piece.error());
    last = std::move(*piece);
    if (last.bytes.empty()) break;
    hasher.update(last.bytes);
    offset += last.bytes.size();
    // Longer than when the read began: torn, whatever the size is afterwards.
    if (offset > listed) return HashOutcome::Changed{};
    if (last.bytes.size() < want) break;
  }

  platform::FsResult<std::optional<platform::FsMeta>> now = after(last);
  if (!now) return std::move(now.error());
  // The FsMeta comparison covers kind, size, mtime, file id and read-only together.
  if (!*now || **now != meta || offset != (*now)->size) {
    return HashOutcome::Changed{};
  }
  return FileDigest{hasher.finish_hex(), **now};
}

}  // namespace

HashOutcome hash_listed_file(platform::FileSystem& fs, const RelPath& path,
                             const platform::FsMeta& meta) {
  return hash_pieces(
      meta,
      [&](std::uint64_t offset,
          std::uint64_t want) -> platform::FsResult<platform::FileRead> {
        platform::FsResult<std::vector<std::uint8_t>> bytes = fs.read_at(path, offset, want);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return platform::FileRead{std::move(*bytes), std::nullopt};
      },
      [&](const platform::FileRead&) { return fs.metadata(path); });
}

HashOutcome hash_listed_file(platform::FolderReader& folder, const std::string& name,
                             const platform::FsMeta& meta) {
  return hash_pieces(
      meta, [&](std::uint64_t offset, std::uint64_t want) {
        return folder.read_file(name, offset, want);
      },
      [](const platform::FileRead& last) {
        return platform::FsResult<std::optional<platform::FsMeta>>(last.meta);
      });
}

ListedFileHasher::~ListedFileHasher() {
  {
    std::lock_guard lock(slots_mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (platform::NamedThread& worker : workers_) worker.join();
}

const std::shared_ptr<platform::FolderReader>& ListedFileHasher::reader_of(const Listed& file) {
  for (auto it = readers_.begin(); it != readers_.end(); ++it) {
    if (it->first != file.folder) continue;
    if (it + 1 != readers_.end()) std::rotate(it, it + 1, readers_.end());
    return readers_.back().second;
  }
  // A few folders are kept open, not one for every folder a plan reads in.
  constexpr std::size_t kOpenFolders = 4;
  if (readers_.size() == kOpenFolders) readers_.erase(readers_.begin());
  const std::vector<std::string>& components = file.path->components();
  const RelPath folder(std::vector<std::string>(components.begin(), components.end() - 1));
  platform::FsResult<std::unique_ptr<platform::FolderReader>> opened = fs_.open_folder(folder);
  readers_.emplace_back(file.folder, opened ? std::shared_ptr<platform::FolderReader>(
                                                  std::move(*opened))
                                            : nullptr);
  return readers_.back().second;
}

HashOutcome ListedFileHasher::hash(const Listed& file) {
  std::optional<HashOutcome> ahead;
  if (!workers_.empty()) {
    std::lock_guard lock(slots_mutex_);
    for (auto it = slots_.begin(); it != slots_.end() && it->first <= file.key;) {
      if (it->first == file.key && it->second.state == Slot::State::Done) {
        ahead = std::move(it->second.outcome);
        it = slots_.erase(it);
      } else if (it->second.state == Slot::State::Done) {
        it = slots_.erase(it);
      } else {
        // A worker has it or will take it: it drops the slot when it gets there.
        it->second.state = Slot::State::Abandoned;
        ++it;
      }
    }
  }
  if (ahead && ahead->is<FileDigest>()) return std::move(*ahead);
  // A reader that does not read in parallel is the file system's own calls by path, done once
  // a piece; reading by path does them once in all.
  const std::shared_ptr<platform::FolderReader>& reader = reader_of(file);
  if (reader == nullptr || !reader->reads_in_parallel()) {
    return hash_listed_file(fs_, *file.path, file.meta);
  }
  return hash_listed_file(*reader, file.path->components().back(), file.meta);
}

bool ListedFileHasher::takes_read_ahead(const Listed& file) {
  if (file.meta.size >= kReadAheadBytes) return false;
  const std::shared_ptr<platform::FolderReader>& reader = reader_of(file);
  if (reader == nullptr || !reader->reads_in_parallel()) return false;
  std::lock_guard lock(slots_mutex_);
  return slots_.size() < kReadAhead;
}

void ListedFileHasher::read_ahead(const Listed& file) {
  std::shared_ptr<platform::FolderReader> reader = reader_of(file);
  if (reader == nullptr) return;
  if (workers_.empty()) {
    for (std::size_t i = 0; i < kWorkers; ++i) {
      auto started = platform::NamedThread::start("digest ahead", [this] { work(); });
      // Without threads the files are read when asked for, as they would be anyway.
      if (!started) break;
      workers_.push_back(std::move(*started));
    }
    if (workers_.empty()) return;
  }
  bool wake = false;
  {
    std::lock_guard lock(slots_mutex_);
    Slot& slot = slots_[file.key];
    if (slot.state != Slot::State::Queued || slot.reader != nullptr) return;  // asked twice
    slot.reader = std::move(reader);
    slot.path = file.path;
    slot.meta = file.meta;
    queue_.push_back(file.key);
    wake = idle_ > 0 && !wake_pending_;
    wake_pending_ = wake_pending_ || wake;
  }
  if (wake) queued_.notify_one();
}

void ListedFileHasher::work() {
  std::unique_lock lock(slots_mutex_);
  while (true) {
    ++idle_;
    // A worker that looks, woken or not, is the one a wake-up was for: the next read handed
    // on may wake another.
    queued_.wait(lock, [&] {
      wake_pending_ = false;
      return stopping_ || next_ < queue_.size();
    });
    --idle_;
    if (stopping_) return;
    const std::size_t key = queue_[next_++];
    if (next_ == queue_.size()) {
      queue_.clear();
      next_ = 0;
    } else if (idle_ > 0) {
      wake_pending_ = true;
      queued_.notify_one();
    }
    auto slot = slots_.find(key);
    if (slot == slots_.end()) continue;
    if (slot->second.state != Slot::State::Queued) {
      slots_.erase(slot);
      continue;
    }
    slot->second.state = Slot::State::Running;
    const std::shared_ptr<platform::FolderReader> reader = slot->second.reader;
    const RelPath* path = slot->second.path;
    const platform::FsMeta meta = slot->second.meta;
    lock.unlock();
    HashOutcome outcome = hash_listed_file(*reader, path->components().back(), meta);
    lock.lock();
    // The slot stays where it is: only this worker erases a slot that is Running or Abandoned.
    slot = slots_.find(key);
    if (slot == slots_.end()) continue;
    if (slot->second.state == Slot::State::Abandoned) {
      slots_.erase(slot);
    } else {
      slot->second.state = Slot::State::Done;
      slot->second.outcome = std::move(outcome);
      slot->second.reader.reset();
    }
  }
}

}  // namespace engine
