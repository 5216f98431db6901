/*
 * Checks that a digest does not depend on how the content is cut into pieces, and that the short
 * form keeps whole characters. The two known digests, of "abc" and of no bytes, anchor the
 * comparisons.
 */
#include "protocol/content_digest.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace content_digest_test {

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256Hasher, OneGoAndPiecesGiveTheSameLowerCaseDigest) {
  EXPECT_EQ(Sha256Hasher::digest_hex("abc"), kAbc);
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  EXPECT_EQ(Sha256Hasher::digest_hex(bytes), kAbc);

  const std::string content(10'000, 'z');
  const std::string whole = Sha256Hasher::digest_hex(content);
  // SHA-256 works on blocks of 64 bytes, so 63, 64 and 65 fall just below, on and above a block
  // edge. The last piece may be shorter: 10,000 bytes in pieces of 4096 end with 1808.
  for (const std::size_t piece : {1u, 63u, 64u, 65u, 4096u}) {
    Sha256Hasher hasher;
    for (std::size_t at = 0; at < content.size(); at += piece) {
      hasher.update(std::string_view(content).substr(at, piece));
    }
    EXPECT_EQ(hasher.finish_hex(), whole) << "pieces of " << piece;
    EXPECT_EQ(hasher.finish_hex(), kEmpty) << "a finished hasher starts over";
  }
}

TEST(ShortDigest, IsThePrefixAndTwelveCharacters) {
  struct Case {
    std::string digest;
    std::string expected;
  };
  // The limit counts characters: of thirteen two-byte letters twelve remain, 24 bytes.
  const std::vector<Case> cases = {
      {kAbc, "sha256:ba7816bf8f01"},
      {"abcde", "sha256:abcde"},
      {"", "sha256:"},
      {"0123456789ab", "sha256:0123456789ab"},
      {"0123456789abc", "sha256:0123456789ab"},
      {"\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8",
       "sha256:\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8"},
  };
  for (const Case& c : cases) EXPECT_EQ(short_digest(c.digest), c.expected) << c.digest;
}

}  // namespace content_digest_test
}  // namespace
}  // namespace protocol
