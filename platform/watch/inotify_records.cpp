/*
 * Walks the buffer header by header and yields records whose names are views into the caller's
 * bytes, so those bytes must outlive the result.
 */
#include "platform/watch/inotify_records.h"

#include <cstring>

#include <sys/inotify.h>

namespace platform {

std::optional<std::vector<InotifyRecord>> decode_inotify_records(std::string_view bytes) {
  std::vector<InotifyRecord> records;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t left = bytes.size() - offset;
    if (left < sizeof(inotify_event)) return std::nullopt;
    // Copied out: a buffer handed in need not be aligned for the header's fields.
    inotify_event header;
    std::memcpy(&header, bytes.data() + offset, sizeof header);
    // Subtracting is safe from wrapping because left already holds a full header; adding the
    // header size to a len of 0xFFFFFFFF could wrap where size_t has 32 bits.
    if (header.len > left - sizeof header) return std::nullopt;
    const std::string_view name = bytes.substr(offset + sizeof header, header.len);
    records.push_back(InotifyRecord{.wd = header.wd,
                                    .mask = header.mask,
                                    .cookie = header.cookie,
                                    .name = name.substr(0, name.find('\0')),
                                    .offset = offset});
    offset += sizeof header + header.len;
  }
  return records;
}

}  // namespace platform
