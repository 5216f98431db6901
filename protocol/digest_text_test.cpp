/*
 * Checks that a DigestText reads back as the text it was built from, whether that text is held as
 * 32 inline bytes, on the heap or as the empty form. The first test takes texts at the edge of the
 * packed form through each way of reading them back, the second compares pairs of texts across the
 * forms, and the third copies, moves and assigns over values already holding something. The tests
 * share one real digest and derive near misses from it.
 */
#include "protocol/digest_text.h"

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/content_digest.h"

namespace protocol {
namespace {
namespace digest_text_test {

const std::string kAbc = Sha256Hasher::digest_hex("abc");

// Changes only a to f, so the result differs from the input only if the digest has a letter in it,
// as this one does.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TEST(DigestText, GivesBackEveryTextAsItCameAndPacksOnlyTheProtocolsForm) {
  struct Case {
    std::string text;
    bool packed;
  };
  // A digest with one character replaced, on the high or the low half of a byte.
  const auto with_at = [](std::size_t at, char c) {
    // An even index is the high half of byte at / 2 and an odd one the low half: 40 and 41 both
    // fall in byte 20.
    std::string text = kAbc;
    text[at] = c;
    return text;
  };
  const std::vector<Case> cases = {
      {kAbc, true},
      {std::string(64, '0'), true},
      {std::string(64, 'f'), true},
      {upper(kAbc), false},  // the same digest in another form is another text
      {kAbc.substr(0, 63), false},
      {kAbc + "0", false},
      {with_at(40, 'g'), false},
      {with_at(41, 'g'), false},
      {with_at(0, '/'), false},  // the characters either side of the digits and letters
      {with_at(63, ':'), false},
      {with_at(10, '`'), false},
      {with_at(11, 'G'), false},
      {with_at(20, '\xe0'), false},  // beyond ASCII, whose low bits are a digit's
      {with_at(21, '\0'), false},
      {"ab", false},
      {std::string("a\0b", 3), false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Built from the std::string, not its c_str(), so the length travels along and a text with a
    // zero character inside is not cut there.
    const DigestText digest(c.text);
    EXPECT_EQ(digest.packed(), c.packed) << c.text;
    EXPECT_EQ(digest.text(), c.text);
    EXPECT_EQ(static_cast<std::string>(digest), c.text);
    EXPECT_EQ(digest.empty(), c.text.empty());
    EXPECT_TRUE(digest == c.text) << c.text;
    std::string appended = "x:";
    digest.append_to(appended);
    EXPECT_EQ(appended, "x:" + c.text);
    std::ostringstream shown;
    shown << digest;
    EXPECT_EQ(shown.str(), c.text);
  }
}

TEST(DigestText, EqualsExactlyTheDigestsAndTextsOfTheSameText) {
  const std::vector<std::string> texts = {
      kAbc, Sha256Hasher::digest_hex("abd"), upper(kAbc), kAbc.substr(0, 63), "ab", ""};
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      EXPECT_EQ(DigestText(a) == DigestText(b), a == b) << a << " / " << b;
      EXPECT_EQ(DigestText(a) == b, a == b) << a << " / " << b;
      EXPECT_EQ(DigestText(a) == std::string_view(b), a == b) << a << " / " << b;
    }
  }
  // As rows compare them: an optional digest against an optional text.
  const std::optional<DigestText> row = kAbc;
  EXPECT_TRUE(row == std::optional<std::string>(kAbc));
  EXPECT_FALSE(row == std::optional<std::string>());
  EXPECT_FALSE(row == std::optional<std::string>("ab"));
}

TEST(DigestText, CopiesAndMovesKeepTheTextInEitherForm) {
  for (const std::string& text : {kAbc, std::string("ab"), std::string()}) {
    const DigestText original(text);
    DigestText copy(original);
    EXPECT_EQ(copy.text(), text);
    DigestText moved(std::move(copy));
    EXPECT_EQ(moved.text(), text);
    // Starts in the heap form, so the assignment has to free that block before taking the new
    // text.
    DigestText assigned("something else");
    assigned = original;
    EXPECT_EQ(assigned.text(), text);
    DigestText packed_before(kAbc);
    packed_before = std::move(moved);
    EXPECT_EQ(packed_before.text(), text);
    const DigestText& self = assigned;
    // Without the self check in operator=, release() would empty the value before copy_from() read
    // it, and the text would be lost.
    assigned = self;
    EXPECT_EQ(assigned.text(), text);
    EXPECT_EQ(original.text(), text) << "the copies share nothing with it";
  }
}

}  // namespace digest_text_test
}  // namespace
}  // namespace protocol
