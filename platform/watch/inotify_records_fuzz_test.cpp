// Seeded mutation runs over the decoding of an inotify read: buffers of random records (names of
// any bytes, padding of any length) are cut, flipped, spliced and given impossible lengths. The
// decoder must never crash (the sanitizer tree runs this too), and what it accepts must be whole
// records that tile the buffer: each ends where the next begins, the last at the buffer's end,
// and every cut between two record ends is refused. Counts from VELUCARTA_FUZZ_RUNS; a failure
// names its seed, and VELUCARTA_FUZZ_SEED replays one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include "platform/watch/inotify_records.h"
#include "platform/watch/watch_test_support.h"
#include "testing/state_file_fuzz.h"

namespace platform {
namespace {
namespace watch_inotify_records_fuzz_test {

using watch_test::inotify_bytes;
using watch_test::TestRecord;

constexpr std::size_t kHeader = sizeof(inotify_event);

std::size_t pick(std::mt19937_64& random, std::size_t bound) {
  return bound == 0 ? 0 : static_cast<std::size_t>(random() % bound);
}

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
  std::string out(size, '\0');
  for (char& byte : out) byte = static_cast<char>(random());
  return out;
}

// A buffer as the kernel could hand it over: whole records with names of any bytes.
std::string valid_buffer(std::mt19937_64& random) {
  std::vector<TestRecord> records(pick(random, 6));
  for (TestRecord& record : records) {
    record.wd = static_cast<int>(random() % 8) - 1;
    record.mask = static_cast<std::uint32_t>(random());
    record.cookie = static_cast<std::uint32_t>(random() % 4);
    record.name = random_bytes(random, pick(random, 20));
    record.len = static_cast<std::uint32_t>(record.name.size() + pick(random, 17));
  }
  return inotify_bytes(records);
}

void put_length(std::string& bytes, std::size_t header_at, std::uint32_t len) {
  const std::size_t field = header_at + offsetof(inotify_event, len);
  if (field + sizeof len <= bytes.size())
    bytes.replace(field, sizeof len, std::string(reinterpret_cast<const char*>(&len), sizeof len));
}

void mutate(std::string& bytes, std::mt19937_64& random) {
  const std::size_t at = pick(random, bytes.size() + 1);
  switch (random() % 6) {
    case 0:  // flip a byte
      if (!bytes.empty())
        bytes[pick(random, bytes.size())] ^= static_cast<char>(1 + random() % 255);
      break;
    case 1:  // cut
      bytes.resize(at);
      break;
    case 2:  // drop a span
      bytes.erase(at, pick(random, kHeader + 8) + 1);
      break;
    case 3:  // insert bytes
      bytes.insert(at, random_bytes(random, 1 + pick(random, kHeader + 8)));
      break;
    case 4: {  // a length that runs past the end, to the end, or is impossible
      const std::uint32_t lengths[] = {0, 1, std::numeric_limits<std::uint32_t>::max(),
                                       std::numeric_limits<std::uint32_t>::max() - kHeader + 1,
                                       static_cast<std::uint32_t>(bytes.size())};
      put_length(bytes, pick(random, 4) * kHeader, lengths[pick(random, std::size(lengths))]);
      break;
    }
    default:  // another buffer spliced in
      bytes.insert(at, valid_buffer(random));
      break;
  }
}

// Whether `records`, decoded from `bytes`, are whole records that tile it; what is wrong if not.
std::string tiling_fault(std::string_view bytes, const std::vector<InotifyRecord>& records) {
  std::size_t expected_offset = 0;
  for (const InotifyRecord& record : records) {
    if (record.offset != expected_offset) return "a record does not start where the last ended";
    inotify_event header;
    std::memcpy(&header, bytes.data() + record.offset, kHeader);
    if (header.wd != record.wd || header.mask != record.mask || header.cookie != record.cookie) {
      return "a header field differs from its bytes";
    }
    const std::string_view field = bytes.substr(record.offset + kHeader, header.len);
    if (field.size() != header.len || !field.starts_with(record.name) ||
        record.name.find('\0') != std::string_view::npos ||
        (record.name.size() < field.size() && field[record.name.size()] != '\0')) {
      return "a name is not its field up to the first NUL";
    }
    expected_offset = record.offset + kHeader + header.len;
  }
  if (expected_offset != bytes.size()) return "the records do not end at the buffer's end";
  return {};
}

TEST(InotifyRecordsFuzz, AcceptedBuffersAreWholeRecordsAndEveryCutInsideOneIsRefused) {
  for (const std::uint64_t seed : ::testing_support::fuzz_seeds()) {
    std::mt19937_64 random(seed);
    std::string bytes = valid_buffer(random);
    const int rounds = static_cast<int>(random() % 4);
    for (int i = 0; i < rounds; ++i) mutate(bytes, random);
    const auto records = decode_inotify_records(bytes);
    if (!records) {
      ASSERT_GT(rounds, 0) << "seed " << seed << ": a buffer of whole records is refused";
      continue;
    }
    ASSERT_EQ(tiling_fault(bytes, *records), "") << "seed " << seed;
    // Where each record ends; a prefix is accepted exactly when it stops at one of these (or
    // holds nothing), and then holds the records before it.
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i < records->size(); ++i) ends.push_back((*records)[i].offset);
    if (!records->empty()) ends.push_back(bytes.size());
    std::size_t whole = 0;
    for (std::size_t keep = 0; keep < bytes.size(); ++keep) {
      while (whole < ends.size() && ends[whole] <= keep) ++whole;
      const bool on_end = keep == 0 || (whole > 0 && ends[whole - 1] == keep);
      const auto prefix = decode_inotify_records(std::string_view(bytes).substr(0, keep));
      ASSERT_EQ(prefix.has_value(), on_end) << "seed " << seed << ", cut at " << keep;
      if (prefix) {
        ASSERT_EQ(prefix->size(), whole) << "seed " << seed << ", cut at " << keep;
      }
    }
  }
}

}  // namespace watch_inotify_records_fuzz_test
}  // namespace
}  // namespace platform
