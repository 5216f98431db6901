// The upload guard's content measure: the byte entropy of two samples of a file (its head and,
// for a file above 64 KiB, 32 KiB from its middle), in bits per byte × 1000 (0..8000), and the
// verdict whether the content looks encrypted. Encrypted content is near 8 bits per byte and has
// lost its format's signature; the guard compares with the value it measured before, so a file
// that was always compressed does not count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/fs/rel_path.h"

namespace engine {

inline constexpr std::uint64_t kSampleLength = 32768;
// Files of at most this size are measured from their head alone.
inline constexpr std::uint64_t kHeadOnlySize = 65536;
// Fewer bytes than this say too little to measure.
inline constexpr std::size_t kMinMeasuredBytes = 1024;

struct ContentSamples {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> middle;  // empty for a small file, or when its read failed
};

// The samples of the file at `path`, whose size the plan recorded as `size`; none when the head
// cannot be read.
std::optional<ContentSamples> read_samples(platform::FileSystem& fs, const platform::RelPath& path,
                                           std::uint64_t size);

struct ContentVerdict {
  std::uint32_t entropy = 0;  // bits per byte × 1000
  bool suspicious = false;

  friend bool operator==(const ContentVerdict&, const ContentVerdict&) = default;
};

// Entropy of head followed by middle, rounded half away from zero, within 0..8000.
std::uint32_t sample_entropy(std::span<const std::uint8_t> head,
                             std::span<const std::uint8_t> middle);

// None when the samples hold fewer than 1024 bytes. Suspicious when the format's signature is
// gone and the entropy is at least 7200; or, with the signature not contradicted, a watched
// format went from at most 6000 (`previous`) to at least 7500; or a text format reads at least
// 7800.
std::optional<ContentVerdict> content_verdict(std::string_view name,
                                              std::span<const std::uint8_t> head,
                                              std::span<const std::uint8_t> middle,
                                              std::optional<std::uint32_t> previous);

}  // namespace engine
