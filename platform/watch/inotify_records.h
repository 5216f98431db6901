// The records of one read from an inotify descriptor, as the kernel lays them out: each a fixed
// header (watch, mask, cookie, name length) followed by `len` bytes holding the name, padded with
// NULs. Decoding is a pure function of the bytes, apart from the watcher that reads them, so that
// it can be tested and fuzzed without a kernel. The kernel only ever hands over whole records; a
// buffer that ends inside one (shorter than a header, or a name running past the end) is refused
// whole, since nothing after the cut could be told apart from noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

struct InotifyRecord {
  int wd = -1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string_view name;   // into the buffer: up to its first NUL, empty for the folder itself
  std::size_t offset = 0;  // where the record starts in the buffer

  friend bool operator==(const InotifyRecord&, const InotifyRecord&) = default;
};

// The records of `bytes` in order, or none when the bytes do not end where a record ends.
std::optional<std::vector<InotifyRecord>> decode_inotify_records(std::string_view bytes);

}  // namespace platform
