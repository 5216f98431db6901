// The content digest of a local file, trusted only when the file held still while it was read.
// The planner deciding whether a changed file really differs from its synced version, and the
// engine's downloads, placements, replays and planned actions, all ask here: the metadata is
// read before and after the content, and a file that changed in between is reported as such,
// so the caller tries again in a later pass instead of uploading or recording a torn read.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/rel_path_ops.h"
#include "engine/sync_state.h"
#include "platform/fs/file_system.h"
#include "platform/named_thread.h"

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

// The same for the file `name` of a folder opened once for many of its files: each piece comes
// with the file's metadata taken after it was read, so nothing looks the path up again.
HashOutcome hash_listed_file(platform::FolderReader& folder, const std::string& name,
                             const platform::FsMeta& meta);

// The digests of listed files for one planning run. Files are read through their folder opened
// once; where the file system reads in parallel, the small files the caller names as coming next
// are read ahead on a few threads of its own. The caller waits only for a file a worker is
// reading at that moment (reading it again would cost more than the rest of that read), and
// reads the next files waiting meanwhile, as the workers do: a file not taken by a worker yet
// is read in the caller's thread, and one read into anything but a digest that matches its
// listing is read again there, so the outcome is always one that reading it there could have
// given.
//
// Owned by one thread, the caller's; the workers, and the caller while it waits, only read
// files and hand back outcomes through the ring's states, without a lock. The paths named must
// outlive the object.
class ListedFileHasher {
 public:
  // A file as a listing gave it. `key` names it to the caller (a scan position) and `folder`
  // its folder (any number the caller gives all files of one folder, and only them).
  struct Listed {
    std::size_t key = 0;
    std::size_t folder = 0;
    const RelPath* path = nullptr;  // below the root, never the root itself
    platform::FsMeta meta;
  };

  // How many files wait read ahead at most, how large each may be, and on how many threads.
  // Each batch costs the caller a wake-up of the workers, dear on a virtual machine: batches
  // of half the ring, large ones, keep those few. Where the caller does little per file, as
  // for a large folder of conflict copies, the workers' reads are what it waits for: the ring
  // is long enough that they go on reading while the caller works elsewhere before it asks
  // for the first of those files.
  static constexpr std::size_t kReadAhead = 2048;
  static constexpr std::uint64_t kReadAheadBytes = 1048576;
  static constexpr std::size_t kWorkers = 3;

  explicit ListedFileHasher(platform::FileSystem& fs) : fs_(fs) {}
  ~ListedFileHasher();
  ListedFileHasher(const ListedFileHasher&) = delete;
  ListedFileHasher& operator=(const ListedFileHasher&) = delete;

  // The outcome hash_listed_file gives for `file`, taken from a read ahead when that gave a
  // digest. Files waiting with a smaller key are given up: the caller has passed them by.
  HashOutcome hash(const Listed& file);

  // The same for a file asked for out of the ascending order, one never handed to read_ahead:
  // nothing waiting is given up, so the reads ahead of the files asked for in order still
  // serve them.
  HashOutcome hash_aside(const Listed& file);

  // How many files of `file`'s folder read_ahead takes now: none where the folder does not
  // read in parallel, and none until at least half of the kReadAhead places are free, so that
  // files are handed on in batches, each for a few wake-ups.
  std::size_t read_ahead_room(const Listed& file);

  // Reads `files` on the workers: files of one folder, in ascending key order, as many as
  // read_ahead_room gave at most. Files of kReadAheadBytes or more are left to the caller.
  void read_ahead(std::span<const Listed> files);

 private:
  // One place of the ring of reads ahead. The caller fills a Free place and queues it; a
  // worker or the caller takes a Queued one (Running or Free again); a worker ends with Done,
  // or with Free when the caller gave the read up meanwhile (Abandoned). The fields are written
  // only by whoever the state hands the place to.
  enum State : std::uint32_t { kFree, kQueued, kRunning, kDone, kAbandoned };
  struct Slot {
    std::atomic<std::uint32_t> state{kFree};
    std::size_t key = 0;
    std::shared_ptr<platform::FolderReader> reader;  // the caller's to set and to drop
    const RelPath* path = nullptr;
    platform::FsMeta meta;
    std::optional<HashOutcome> outcome;
  };

  // The reader of `file`'s folder, opened on first use; null when it cannot be opened (its
  // files are then read by path, with the errors that gives).
  const std::shared_ptr<platform::FolderReader>& reader_of(const Listed& file);
  Slot& slot(std::uint64_t sequence) { return ring_[sequence % kReadAhead]; }
  // Gives the place up; its read, if under way, is dropped by the worker when it ends.
  void give_up(Slot& place);
  // Claims the next sequence handed to the workers and reads it; false when none waits.
  bool read_next();
  // Reads the place of a claimed sequence, unless it is no longer queued.
  void read_claimed(std::uint64_t sequence);
  void work();

  platform::FileSystem& fs_;
  // The folders read lately, the latest last: asks mostly stay in one folder a while.
  std::vector<std::pair<std::size_t, std::shared_ptr<platform::FolderReader>>> readers_;
  std::vector<platform::NamedThread> workers_;

  // Places are queued in ascending key order under ascending sequence numbers. The caller's
  // own: the next sequence to queue, and the first one it has not yet passed by.
  std::uint64_t queued_ = 0;
  std::uint64_t passed_ = 0;
  // Made with the workers: a plan that reads nothing ahead does not pay for its places.
  std::unique_ptr<Slot[]> ring_;
  // The sequences handed to the workers.
  std::atomic<std::uint64_t> published_{0};
  // What idle workers sleep on: rung once a batch is published (waking one worker, who wakes
  // the next while reads wait) and when they are to end. It is 32 bits wide so that the wait
  // is the futex's own: a wider one is waited on through a shared counter, and every ring then
  // wakes all the workers at once, each wake-up a cost to the caller.
  std::atomic<std::uint32_t> bell_{0};
  std::atomic<bool> stopping_{false};
  // The next sequence a worker takes.
  std::atomic<std::uint64_t> claimed_{0};
};

}  // namespace engine
