/*
 * Checks the one-shot functions and the streaming hasher against the same published digests. The
 * table feeds each message through both the text and the byte overload; the later tests cover what
 * only the hasher has: input cut into pieces, the restart after finishing, and the moving of its
 * state. The last one expects the process to die when a moved-from hasher is used.
 */
#include "platform/encoding/sha256.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoding/hex.h"

namespace {
namespace encoding_sha256_test {

// FIPS 180-2 example messages and the NIST test vectors for them.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// 56 bytes: with the padding byte and the 8-byte length that makes 65, one more than a block, so
// the padding spills into a second block.
constexpr const char* k448Bit = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
constexpr const char* k448BitDigest =
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
constexpr const char* k896Bit =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rsmnopqrstnopqrstu";
constexpr const char* k896BitDigest =
    "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";
constexpr const char* kMillionA =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256, NistVectorsInOneGo) {
  struct Case {
    std::string message;
    std::string digest;
  };
  const Case cases[] = {
      {"", kEmpty},
      {"abc", kAbc},
      {k448Bit, k448BitDigest},
      {k896Bit, k896BitDigest},
      {std::string(1'000'000, 'a'), kMillionA},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::sha256_hex(c.message), c.digest) << c.message.substr(0, 20);
    // Same message as bytes, which selects the span overload instead of the string_view one.
    const std::vector<std::uint8_t> bytes(c.message.begin(), c.message.end());
    EXPECT_EQ(platform::sha256_hex(bytes), c.digest) << c.message.substr(0, 20);
  }
}

TEST(Sha256, MillionAStreamedInOddPieces) {
  // Piece sizes that straddle the 64-byte block boundary in every way, and empty pieces.
  const std::size_t pieces[] = {1, 0, 7, 63, 64, 65, 13, 1000, 4093, 0, 127};
  const std::string source(4096, 'a');
  platform::Sha256 hasher;
  std::size_t fed = 0;
  for (std::size_t i = 0; fed < 1'000'000; ++i) {
    // The cap makes the total exact: 184 rounds of 5433 bytes give 999,672, seven more pieces add
    // 213, and the next, nominally 1000, is cut to 115. The largest piece, 4093, still fits the
    // 4096-byte source.
    const std::size_t piece = std::min(pieces[i % std::size(pieces)], 1'000'000 - fed);
    if (i % 2 == 0) {
      hasher.update(std::string_view{source}.substr(0, piece));
    } else {
      hasher.update(std::span{reinterpret_cast<const std::uint8_t*>(source.data()), piece});
    }
    fed += piece;
  }
  EXPECT_EQ(hasher.finish(), kMillionA);
}

TEST(Sha256, FinishStartsOverEmpty) {
  platform::Sha256 hasher;
  hasher.update("ab");
  hasher.update("c");
  EXPECT_EQ(hasher.finish(), kAbc);
  // Nothing was fed since the last finish, so this must be the digest of the empty message, not
  // "abc" again.
  EXPECT_EQ(hasher.finish(), kEmpty);
  hasher.update(k448Bit);
  EXPECT_EQ(hasher.finish(), k448BitDigest);
}

TEST(Sha256, RawDigestIsTheHexDigestsBytesAndStartsOver) {
  EXPECT_EQ(platform::hex_lower(platform::sha256_bytes("abc")), kAbc);
  platform::Sha256 hasher;
  hasher.update("abc");
  EXPECT_EQ(platform::hex_lower(hasher.finish_bytes()), kAbc);
  EXPECT_EQ(platform::hex_lower(hasher.finish_bytes()), kEmpty);
}

TEST(Sha256, MovedHasherKeepsItsState) {
  platform::Sha256 first;
  first.update("a");
  platform::Sha256 second = std::move(first);
  second.update("bc");
  EXPECT_EQ(second.finish(), kAbc);
  platform::Sha256 third;
  // Assigning replaces the context third was built with. The one it receives was restarted by the
  // finish above, so "abc" alone decides the digest.
  third = std::move(second);
  third.update("abc");
  EXPECT_EQ(third.finish(), kAbc);
}

TEST(Sha256DeathTest, MovedFromHasherIsABug) {
  platform::Sha256 first;
  platform::Sha256 second = std::move(first);
  // The move left the context pointer null, which update checks before touching OpenSSL.
  // EXPECT_DEATH runs the call in a child process and matches its error output.
  EXPECT_DEATH(first.update("x"), "moved-from");  // NOLINT(bugprone-use-after-move)
}

}  // namespace encoding_sha256_test
}  // namespace
