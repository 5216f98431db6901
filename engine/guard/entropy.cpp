/*
 * Judges from a few bytes whether a file's content looks encrypted. read_samples does the file
 * access, and its two samples are what content_verdict takes, together with the entropy the caller
 * holds from an earlier measure. Nothing is kept here between calls.
 */
#include "engine/guard/entropy.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/guard/guard_names.h"
#include "engine/guard/signature.h"

namespace engine {

std::optional<ContentSamples> read_samples(platform::FileSystem& fs, const platform::RelPath& path,
                                           std::uint64_t size) {
  auto head = fs.read_at(path, 0, kSampleLength);
  if (!head) return std::nullopt;
  ContentSamples samples{std::move(*head), {}};
  // At 65537 bytes the middle starts at 32768, just where the head ends, so the samples do not
  // overlap.
  if (size > kHeadOnlySize) {
    auto middle = fs.read_at(path, size / 2, kSampleLength);
    if (middle) samples.middle = std::move(*middle);
  }
  return samples;
}

std::uint32_t sample_entropy(std::span<const std::uint8_t> head,
                             std::span<const std::uint8_t> middle) {
  // One histogram for both samples: the result is the entropy of their joined bytes, not an
  // average of two. Two byte values equally frequent give 1000.
  std::array<std::uint64_t, 256> counts{};
  for (const std::uint8_t byte : head) ++counts[byte];
  for (const std::uint8_t byte : middle) ++counts[byte];
  const double n = static_cast<double>(head.size() + middle.size());
  if (n == 0) return 0;
  double bits = 0;
  for (const std::uint64_t count : counts) {
    // log2(0) is minus infinity, and multiplying it by zero would turn the sum into NaN.
    if (count == 0) continue;
    const double p = static_cast<double>(count) / n;
    bits -= p * std::log2(p);
  }
  const double scaled = std::round(bits * 1000.0);  // halves away from zero
  return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, 8000.0));
}

std::optional<ContentVerdict> content_verdict(std::string_view name,
                                              std::span<const std::uint8_t> head,
                                              std::span<const std::uint8_t> middle,
                                              std::optional<std::uint32_t> previous) {
  if (head.size() + middle.size() < kMinMeasuredBytes) return std::nullopt;
  const std::uint32_t entropy = sample_entropy(head, middle);
  const bool mismatch = signature_check(name, head) == SignatureCheck::Mismatch;
  const bool lost_signature = mismatch && entropy >= 7200;
  // Without a previous value there is no jump; 6000 then 7500 counts, 6001 then 7500 does not.
  const bool jumped =
      !mismatch && entropy >= 7500 && low_entropy_format(name) && previous && *previous <= 6000;
  const bool noisy_text = text_format(name) && entropy >= 7800;
  return ContentVerdict{entropy, lost_signature || jumped || noisy_text};
}

}  // namespace engine
