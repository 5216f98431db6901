// Test support for the folder watcher, included by its tests only: a recorder of what the
// callback got, and a barrier that tells when everything before it has arrived. The kernel
// queues one inotify instance's events in the order they happen, so once the event of a marker
// file made after an action is in, every event of that action is in too, and an action that
// gave none provably gave none. Waits are bounded by a generous deadline, never timed.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/inotify.h>

#include "platform/watch/dir_watcher.h"

namespace platform::watch_test {

// How long a test waits for what it expects before it gives up: a bound for a loaded machine.
inline constexpr std::chrono::seconds kDeadline{60};

// One inotify record as a test lays it out: `len` bytes follow the header, the name and then
// NULs (a name as long as `len` has none).
struct TestRecord {
  int wd = 1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;
  std::uint32_t len = 0;
};

// The bytes of `records` as a read hands them over; no record's name field gets more than
// `room` bytes, so that a length beyond any buffer can be written.
inline std::string inotify_bytes(const std::vector<TestRecord>& records,
                                 std::size_t room = std::numeric_limits<std::size_t>::max()) {
  std::string out;
  for (const TestRecord& record : records) {
    inotify_event header{};
    header.wd = record.wd;
    header.mask = record.mask;
    header.cookie = record.cookie;
    header.len = record.len;
    out.append(reinterpret_cast<const char*>(&header), sizeof header);
    std::string name = record.name.substr(0, record.len);
    name.resize(std::min<std::size_t>(record.len, room), '\0');
    out += name;
  }
  return out;
}

// The name of the barrier's marker files; events naming one are left out of what it returns.
inline constexpr std::string_view kMarker = "~marker-";

// `prefix` followed by the number (appended: g++ 12 warns wrongly about "x" + text).
inline std::string numbered(std::string_view prefix, int n, std::string_view suffix = {}) {
  std::string out(prefix);
  out += std::to_string(n);
  out += suffix;
  return out;
}

class Recorder {
 public:
  WatchCallback callback() {
    return [this](const WatchResult& result) {
      const std::lock_guard lock(results_mutex_);
      results_.push_back(result);
      arrived_.notify_all();
    };
  }

  // Waits until `done` holds for everything received so far; false when the deadline passed.
  bool wait_for(const std::function<bool(const std::vector<WatchResult>&)>& done) {
    std::unique_lock lock(results_mutex_);
    return arrived_.wait_for(lock, kDeadline, [&] { return done(results_); });
  }

  std::vector<WatchResult> all() const {
    const std::lock_guard lock(results_mutex_);
    return results_;
  }

  // Everything received so far; the recorder starts again empty.
  std::vector<WatchResult> take() {
    const std::lock_guard lock(results_mutex_);
    return std::exchange(results_, {});
  }

 private:
  mutable std::mutex results_mutex_;
  std::condition_variable arrived_;
  std::vector<WatchResult> results_;
};

// A result as one line, its paths relative to `root` ("." for the root itself):
// "Create a/f", "Modify Data a/f", "Modify Name a/f b/f", "Remove a", "Error Limit".
inline std::string describe(const WatchResult& result, const std::string& root) {
  if (!result) {
    return result.error().kind == WatchError::Kind::Limit ? "Error Limit" : "Error Other";
  }
  static constexpr const char* kKinds[] = {"Create", "Modify", "Remove"};
  static constexpr const char* kChanges[] = {"", " Data", " Metadata", " Name", " Any"};
  std::string line = kKinds[static_cast<int>(result->kind)];
  line += kChanges[static_cast<int>(result->change)];
  for (const std::string& path : result->paths) {
    line += ' ';
    if (path == root) {
      line += '.';
    } else if (path.starts_with(root + "/")) {
      line += path.substr(root.size() + 1);
    } else {
      line += "OUTSIDE:" + path;
    }
  }
  return line;
}

// The lines of `results`, a line equal to the one before it left out (the kernel merges such
// events when they queue up unread, so how many arrive depends on timing).
inline std::vector<std::string> describe_all(const std::vector<WatchResult>& results,
                                             const std::string& root) {
  std::vector<std::string> lines;
  for (const WatchResult& result : results) {
    std::string line = describe(result, root);
    if (line.find(kMarker) != std::string::npos) continue;
    if (lines.empty() || lines.back() != line) lines.push_back(std::move(line));
  }
  return lines;
}

// Makes a marker file in the watched folder `folder` and waits for its creation; gives the
// lines of everything that came before it and empties the recorder. A line "TIMEOUT" ends the
// list when the marker never came.
inline std::vector<std::string> settle(Recorder& recorder, const std::string& root,
                                       const std::string& folder = {}) {
  static int counter = 0;
  const std::string name = std::string(kMarker) + std::to_string(++counter);
  const std::string dir = folder.empty() ? root : folder;
  const std::string marker = dir + "/" + name;
  std::FILE* made = std::fopen(marker.c_str(), "w");
  if (made != nullptr) std::fclose(made);
  const auto is_marker = [&](const WatchResult& result) {
    return result && result->kind == WatchEvent::Kind::Create && result->paths.size() == 1 &&
           result->paths[0] == marker;
  };
  const bool came = recorder.wait_for([&](const std::vector<WatchResult>& results) {
    return std::any_of(results.begin(), results.end(), is_marker);
  });
  std::vector<WatchResult> results = recorder.take();
  std::vector<std::string> lines = describe_all(results, root);
  if (!came) lines.push_back("TIMEOUT");
  return lines;
}

}  // namespace platform::watch_test
