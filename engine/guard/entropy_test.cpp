/*
 * Checks the entropy measurement, the verdict built on it and the sampling of a file that supplies
 * the bytes for both. Byte sequences with a known number of equally frequent values make each
 * expected entropy a plain logarithm, so the verdict cases can sit just on either side of a limit.
 * The sampling cases run on an in-memory file system with content that depends on position, which
 * shows up a sample taken at a wrong offset. Its read counter and injected faults show how many
 * reads happen and what is left after a failed one.
 */
#include "engine/guard/entropy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fs/mem_fs.h"

namespace engine {
namespace {
namespace guard_entropy_test {

using Bytes = std::vector<std::uint8_t>;

// `k` byte values from `base` on, each `per` times: exactly log2(k) bits per byte.
Bytes spread(unsigned k, unsigned per, unsigned base = 0x20) {
  Bytes out;
  out.reserve(std::size_t{k} * per);
  for (unsigned i = 0; i < per; ++i) {
    // From the default base no value is a control byte, so the data still passes as text. The
    // largest `k` used with that base, 223, ends at 254 and does not wrap.
    for (unsigned v = 0; v < k; ++v) out.push_back(static_cast<std::uint8_t>(base + v));
  }
  return out;
}

Bytes with_head(std::string_view prefix, Bytes rest) {
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(SampleEntropy, BitsPerByteTimesAThousand) {
  struct Case {
    unsigned distinct;
    std::uint32_t entropy;
  };
  // Results are rounded to the nearest integer: log2(181) is about 7.49985 and gives 7500, where
  // cutting off would give 7499. The neighbours 146/147, 180/181 and 222/223 return in the verdict
  // table, one on each side of a limit.
  const std::vector<Case> cases = {{1, 0},      {2, 1000},   {16, 4000},  {64, 6000},
                                   {146, 7190}, {147, 7200}, {180, 7492}, {181, 7500},
                                   {222, 7794}, {223, 7801}, {256, 8000}};
  for (const Case& c : cases) {
    EXPECT_EQ(sample_entropy(spread(c.distinct, 8, 0), {}), c.entropy) << c.distinct;
  }
  // Head and middle count as one sample: two halves of two values each give four values.
  EXPECT_EQ(sample_entropy(spread(2, 600, 0), spread(2, 600, 2)), 2000u);
  EXPECT_EQ(sample_entropy({}, {}), 0u);
}

TEST(ContentVerdict, TooLittleDataIsNotMeasured) {
  const Bytes small(1023, 'a');
  // No value means "not measured", which differs from the measured entropy of 0 that 1024 equal
  // bytes get below.
  EXPECT_EQ(content_verdict("a.txt", small, {}, std::nullopt), std::nullopt);
  const Bytes enough(1024, 'a');
  EXPECT_EQ(content_verdict("a.txt", enough, {}, std::nullopt), (ContentVerdict{0, false}));
  // The middle sample counts toward the minimum.
  const Bytes head(1000, 'a');
  const Bytes middle(24, 'a');
  EXPECT_EQ(content_verdict("a.txt", head, middle, std::nullopt), (ContentVerdict{0, false}));
}

TEST(ContentVerdict, Table) {
  const std::string ole2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  struct Case {
    std::string what;
    std::string name;
    Bytes head;
    std::optional<std::uint32_t> previous;
    bool suspicious;
  };
  // The .doc rows keep two reasons apart. Bytes from 0x20 on pass as text, so the signature holds
  // and only a jump from the stored value can raise suspicion. Bytes from 0 on open with a zero
  // byte, so the signature is lost and the limit at 7200 decides. The rows with 194 values measure
  // about 7600.
  const std::vector<Case> cases = {
      {"a photo with its signature is never encrypted", "photo.JPG",
       with_head("\xFF\xD8\xFF", spread(256, 200, 0)), std::nullopt, false},
      {"a photo that lost its signature", "photo.jpg", spread(256, 200, 0), std::nullopt, true},
      {"noisy text", "notes.txt", spread(223, 200), std::nullopt, true},
      {"text just under the text limit", "notes.txt", spread(222, 200), std::nullopt, false},
      {"watched format jumping from low entropy", "report.doc", with_head(ole2, spread(194, 200)),
       5200, true},
      {"the same without a stored value", "report.doc", with_head(ole2, spread(194, 200)),
       std::nullopt, false},
      {"stored exactly 6000", "report.doc", with_head(ole2, spread(194, 200)), 6000, true},
      {"stored above 6000", "report.doc", with_head(ole2, spread(194, 200)), 6001, false},
      {"at 7500 after a low value", "report.doc", spread(181, 200), 5200, true},
      {"just under 7500 after a low value", "report.doc", spread(180, 200), 5200, false},
      {"old Office format without its signature at 7200", "report.doc", spread(147, 200, 0),
       std::nullopt, true},
      {"the same at 7190", "report.doc", spread(146, 200, 0), std::nullopt, false},
      {"a missing signature under 7200 even after a low value", "report.doc", spread(146, 200, 0),
       1000, false},
      {"no signature to lose and no watched format", "a.bin", spread(256, 200, 0), 1000, false},
      {"an archive format without its signature", "a.docx", spread(256, 200, 0), std::nullopt,
       true},
      {"a watched format without signature check", "a.bmp", with_head("BM", spread(200, 200)), 1000,
       true},
  };
  for (const Case& c : cases) {
    const std::optional<ContentVerdict> verdict = content_verdict(c.name, c.head, {}, c.previous);
    // Ends the test on failure, because the next line dereferences the verdict.
    ASSERT_TRUE(verdict.has_value()) << c.what;
    EXPECT_EQ(verdict->suspicious, c.suspicious) << c.what << " at " << verdict->entropy;
  }
}

// Position i of a file holds the low byte of i / 7, so every sample tells where it came from.
std::string positioned(std::size_t size) {
  std::string out(size, '\0');
  // The pattern repeats after 7 * 256 = 1792 bytes. The middle offsets 32768 and 524288 leave
  // remainders of 512 and 1024, so neither middle sample can be mistaken for the head.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i / 7) & 0xFF);
  return out;
}

Bytes slice(const std::string& content, std::size_t from, std::size_t length) {
  // `from + length` must not pass the end of `content`; nothing here clamps it.
  return Bytes(content.begin() + static_cast<std::ptrdiff_t>(from),
               content.begin() + static_cast<std::ptrdiff_t>(from + length));
}

TEST(ReadSamples, HeadAndMiddleByFileSize) {
  struct Case {
    std::size_t size;
    std::size_t head;
    std::optional<std::size_t> middle_from;  // none: no middle sample
  };
  // The middle starts at half the size, rounded down: 65537 / 2 = 32768 and 1048576 / 2 = 524288.
  const std::vector<Case> cases = {
      {0, 0, std::nullopt},         {1023, 1023, std::nullopt},
      {32768, 32768, std::nullopt}, {65536, 32768, std::nullopt},  // measured from its head alone
      {65537, 32768, 32768},        {1048576, 32768, 524288},
  };
  for (const Case& c : cases) {
    test_support::MemFs fs;
    const std::string content = positioned(c.size);
    fs.add_file(platform::RelPath{"f.txt"}, content);
    const std::optional<ContentSamples> samples =
        read_samples(fs, platform::RelPath{"f.txt"}, c.size);
    ASSERT_TRUE(samples.has_value()) << c.size;
    EXPECT_EQ(samples->head, slice(content, 0, c.head)) << c.size;
    if (c.middle_from) {
      EXPECT_EQ(samples->middle, slice(content, *c.middle_from, 32768)) << c.size;
    } else {
      EXPECT_TRUE(samples->middle.empty()) << c.size;
    }
    // An empty file still costs one read, and a file without a middle sample must not cost a
    // second.
    EXPECT_EQ(fs.calls(test_support::FsOp::ReadAt), c.middle_from ? 2u : 1u) << c.size;
  }
}

TEST(ReadSamples, UnreadableHeadGivesNothingAndAFailedMiddleOnlyTheHead) {
  const platform::RelPath path{"big.doc"};
  const std::string content = positioned(100000);
  const platform::FsError busy{"occupato", platform::FsErrorKind::Locked};
  {
    test_support::MemFs fs;
    fs.add_file(path, content);
    // The number picks the read that fails: 1 is the head, 2 the middle.
    fs.inject_fault(test_support::FsOp::ReadAt, path, 1, busy);
    EXPECT_EQ(read_samples(fs, path, content.size()), std::nullopt);
  }
  {
    test_support::MemFs fs;
    fs.add_file(path, content);
    fs.inject_fault(test_support::FsOp::ReadAt, path, 2, busy);
    const std::optional<ContentSamples> samples = read_samples(fs, path, content.size());
    ASSERT_TRUE(samples.has_value());
    EXPECT_EQ(samples->head, slice(content, 0, 32768));
    EXPECT_TRUE(samples->middle.empty());
  }
  // The plan's size decides, even when the file has grown since.
  test_support::MemFs fs;
  fs.add_file(path, content);
  const std::optional<ContentSamples> samples = read_samples(fs, path, 65536);
  ASSERT_TRUE(samples.has_value());
  EXPECT_TRUE(samples->middle.empty());
}

}  // namespace guard_entropy_test
}  // namespace
}  // namespace engine
