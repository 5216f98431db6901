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
      [&](std::uint64_t offset, std::uint64_t want) -> platform::FsResult<platform::FileRead> {
        platform::FsResult<std::vector<std::uint8_t>> bytes = fs.read_at(path, offset, want);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return platform::FileRead{std::move(*bytes), std::nullopt};
      },
      [&](const platform::FileRead&) { return fs.metadata(path); });
}

HashOutcome hash_listed_file(platform::FolderReader& folder, const std::string& name,
                             const platform::FsMeta& meta) {
  return hash_pieces(
      meta,
      [&](std::uint64_t offset, std::uint64_t want) {
        return folder.read_file(name, offset, want);
      },
      [](const platform::FileRead& last) {
        return platform::FsResult<std::optional<platform::FsMeta>>(last.meta);
      });
}

ListedFileHasher::~ListedFileHasher() {
  stopping_.store(true, std::memory_order_release);
  bell_.fetch_add(1, std::memory_order_release);
  bell_.notify_all();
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
  const auto components = file.path->components();
  const RelPath folder(components.first(components.size() - 1));
  platform::FsResult<std::unique_ptr<platform::FolderReader>> opened = fs_.open_folder(folder);
  readers_.emplace_back(
      file.folder, opened ? std::shared_ptr<platform::FolderReader>(std::move(*opened)) : nullptr);
  return readers_.back().second;
}

void ListedFileHasher::give_up(Slot& place) {
  std::uint32_t state = kQueued;
  if (place.state.compare_exchange_strong(state, kFree)) return;
  if (state == kRunning && place.state.compare_exchange_strong(state, kAbandoned)) return;
  // Done, now or just before the exchange.
  place.outcome.reset();
  place.state.store(kFree, std::memory_order_release);
}

HashOutcome ListedFileHasher::hash(const Listed& file) {
  std::optional<HashOutcome> ahead;
  for (; passed_ < queued_ && slot(passed_).key < file.key; ++passed_) give_up(slot(passed_));
  if (passed_ < queued_ && slot(passed_).key == file.key) {
    Slot& place = slot(passed_++);
    std::uint32_t state = kQueued;
    // Not taken yet: read here, now, rather than after a worker gets to it.
    if (!place.state.compare_exchange_strong(state, kFree)) {
      // Meanwhile the caller reads the next file waiting, as a worker would, rather than sit
      // idle while the workers fall behind the files it asks for.
      while (state == kRunning) {
        if (!read_next()) place.state.wait(kRunning, std::memory_order_acquire);
        state = place.state.load(std::memory_order_acquire);
      }
      ahead = std::move(place.outcome);
      place.outcome.reset();
      place.state.store(kFree, std::memory_order_release);
    }
  }
  if (ahead && ahead->is<FileDigest>()) return std::move(*ahead);
  return hash_aside(file);
}

HashOutcome ListedFileHasher::hash_aside(const Listed& file) {
  // A reader that does not read in parallel is the file system's own calls by path, done once
  // a piece; reading by path does them once in all.
  const std::shared_ptr<platform::FolderReader>& reader = reader_of(file);
  if (reader == nullptr || !reader->reads_in_parallel()) {
    return hash_listed_file(fs_, *file.path, file.meta);
  }
  return hash_listed_file(*reader, std::string(file.path->components().back()), file.meta);
}

std::size_t ListedFileHasher::read_ahead_room(const Listed& file) {
  const std::shared_ptr<platform::FolderReader>& reader = reader_of(file);
  if (reader == nullptr || !reader->reads_in_parallel()) return 0;
  if (ring_ == nullptr) return kReadAhead;
  // Asked after every file: while fewer than half the places can be free, none is looked at.
  if (passed_ + kReadAhead - queued_ < kReadAhead / 2) return 0;
  // The places after the last queued up to the first not passed by, while they are free: one
  // given up while its read was under way frees itself when the read ends.
  std::size_t room = 0;
  while (queued_ + room < passed_ + kReadAhead &&
         slot(queued_ + room).state.load(std::memory_order_acquire) == kFree) {
    ++room;
  }
  return room >= kReadAhead / 2 ? room : 0;
}

void ListedFileHasher::read_ahead(std::span<const Listed> files) {
  if (files.empty()) return;
  const std::shared_ptr<platform::FolderReader>& reader = reader_of(files.front());
  if (reader == nullptr) return;
  if (workers_.empty()) {
    if (ring_ == nullptr) ring_ = std::make_unique<Slot[]>(kReadAhead);
    for (std::size_t i = 0; i < kWorkers; ++i) {
      auto started = platform::NamedThread::start("digest ahead", [this] { work(); });
      // Without threads the files are read when asked for, as they would be anyway.
      if (!started) break;
      workers_.push_back(std::move(*started));
    }
    if (workers_.empty()) return;
  }
  const std::uint64_t before = queued_;
  for (const Listed& file : files) {
    if (file.meta.size >= kReadAheadBytes) continue;
    // Keys only ascend; a file asked twice, or one behind, is left to the caller.
    if (queued_ > passed_ && slot(queued_ - 1).key >= file.key) continue;
    if (queued_ == passed_ + kReadAhead) break;
    Slot& place = slot(queued_);
    if (place.state.load(std::memory_order_acquire) != kFree) break;
    place.key = file.key;
    place.reader = reader;
    place.path = file.path;
    place.meta = file.meta;
    place.state.store(kQueued, std::memory_order_release);
    ++queued_;
  }
  if (queued_ == before) return;
  published_.store(queued_, std::memory_order_release);
  bell_.fetch_add(1, std::memory_order_release);
  bell_.notify_one();
}

bool ListedFileHasher::read_next() {
  const std::uint64_t published = published_.load(std::memory_order_acquire);
  std::uint64_t sequence = claimed_.load(std::memory_order_relaxed);
  while (sequence < published) {
    if (claimed_.compare_exchange_weak(sequence, sequence + 1, std::memory_order_relaxed)) {
      read_claimed(sequence);
      return true;
    }
  }
  return false;
}

void ListedFileHasher::read_claimed(std::uint64_t sequence) {
  Slot& place = slot(sequence);
  std::uint32_t state = kQueued;
  // Taken by the caller, who passed it by or read it itself; or already a later sequence's
  // place, queued again after that: reading that one is as good.
  if (!place.state.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) return;
  HashOutcome outcome =
      hash_listed_file(*place.reader, std::string(place.path->components().back()), place.meta);
  place.outcome = std::move(outcome);
  state = kRunning;
  if (place.state.compare_exchange_strong(state, kDone, std::memory_order_acq_rel)) {
    place.state.notify_one();
  } else {
    // Abandoned: nobody will ask for it.
    place.outcome.reset();
    place.state.store(kFree, std::memory_order_release);
  }
}

void ListedFileHasher::work() {
  for (;;) {
    // The bell is read before the work it announces: a batch published after this look
    // rings it again, and the wait below returns at once.
    const std::uint32_t bell = bell_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    const std::uint64_t published = published_.load(std::memory_order_acquire);
    std::uint64_t sequence = claimed_.load(std::memory_order_relaxed);
    if (sequence >= published) {
      bell_.wait(bell, std::memory_order_acquire);
      continue;
    }
    if (!claimed_.compare_exchange_weak(sequence, sequence + 1, std::memory_order_relaxed)) {
      continue;
    }
    if (sequence + 1 < published) bell_.notify_one();  // more wait: the next worker takes one
    read_claimed(sequence);
  }
}

}  // namespace engine
