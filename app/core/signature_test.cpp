/*
 * Pins how the updater's key text and the signature texts are read, with the exact error or value
 * expected for each form tried. Each test makes its own key or tool, so the tests share no state
 * and need no order. Input goes from a key or signature file through Base64 to the function under
 * test. Several broken forms are made by altering the file before it is encoded, so that the
 * refusal comes from the layer meant and not from an earlier one.
 */
#include "app/core/signature.h"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/encoding/base64.h"
#include "testing/expected_matchers.h"
#include "testing/minisign_signer.h"

namespace app::updates {
namespace {
namespace core_signature_test {

using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

TEST(UpdatePublicKey, ReadsTheKeyTheMinisignProgramMade) {
  const test_support::MinisignTool tool;
  const std::string text = tool.public_key_base64();
  // The configured text of a real key has the length the program's files give it.
  EXPECT_EQ(text.size(), 152u);
  const auto key = public_key("  " + text + "\n");
  ASSERT_THAT(key, IsOk());
  // Reading the program's file directly gives the reference: trimming and decoding the text must
  // lead to the same key and id.
  const auto file_key = platform::minisign::read_public_key_file(tool.public_key_file());
  ASSERT_THAT(file_key, IsOk());
  EXPECT_EQ(key->key, *file_key);
  EXPECT_EQ(key->key_id, file_key->key_id);
}

TEST(UpdatePublicKey, EveryFormThatGivesNoKey) {
  const test_support::MinisignKey key;
  const std::string file = key.public_key_file();
  const std::string comment = file.substr(0, file.find('\n') + 1);
  // The key line is 42 bytes in Base64 (two of algorithm, eight of key id, 32 of key), and 42 / 3
  // * 4 = 56 characters.
  const std::string line = file.substr(comment.size(), 56);
  struct Case {
    const char* name;
    std::string text;
    SignatureError error;
  };
  // The rows part a key never set from one set but unusable. A key line cut to 52 characters is
  // still whole Base64 groups, so it decodes to 39 bytes and fails on its length. "ED" with 40
  // more bytes has the right 42, so what is wrong there is the algorithm mark, "Ed" in a key.
  const Case cases[] = {
      {"empty", "", SignatureError::KeyNotConfigured},
      {"blanks", " \t\r\n", SignatureError::KeyNotConfigured},
      {"placeholder with blanks", "  DA_IMPOSTARE_CHIAVE_PUBBLICA_UPDATER\n",
       SignatureError::KeyNotConfigured},
      {"placeholder in lower case", "da_impostare_chiave_pubblica_updater",
       SignatureError::KeyInvalid},
      {"not Base64", "chiave?", SignatureError::KeyInvalid},
      {"Base64 without padding",
       platform::base64_encode(file).substr(0, platform::base64_encode(file).size() - 1),
       SignatureError::KeyInvalid},
      {"not UTF-8 once decoded", platform::base64_encode(std::string("\xff\xfe")),
       SignatureError::KeyInvalid},
      {"comment lines only", platform::base64_encode(comment + comment),
       SignatureError::KeyInvalid},
      {"key line cut short", platform::base64_encode(comment + line.substr(0, 52) + "\n"),
       SignatureError::KeyInvalid},
      {"key line of a signature",
       platform::base64_encode(comment +
                               platform::base64_encode(std::string("ED") + std::string(40, 'k'))),
       SignatureError::KeyInvalid},
  };
  for (const Case& c : cases) EXPECT_THAT(public_key(c.text), IsErrorThat(c.error)) << c.name;
  // The comment is optional, and blank lines before the key line are skipped.
  EXPECT_THAT(public_key(platform::base64_encode("\r\n \n" + line + "\r\n")), IsOk());
}

TEST(SignatureTexts, DecodingAndFirstDataLine) {
  EXPECT_EQ(decode_base64_text(" " + platform::base64_encode("testo") + "\n"), "testo");
  EXPECT_EQ(decode_base64_text("dGVzdG8"), std::nullopt);  // padding required
  // 0xC3 opens a two-byte UTF-8 sequence: the Base64 is well formed, and the decoded text is at
  // fault.
  EXPECT_EQ(decode_base64_text(platform::base64_encode(std::string("\xc3"))), std::nullopt);

  struct Case {
    std::string text;
    std::optional<std::string_view> line;
  };
  const Case cases[] = {
      {"untrusted comment: a\nRWQ\n", "RWQ"},
      {"untrusted comment:\r\n  \r\nRWQ\r\nnext", "RWQ"},
      {"untrusted comment: only", std::nullopt},
      {"", std::nullopt},
      // The label alone marks a comment: the blank after it is not part of it.
      {"untrusted comment:x\nuntrusted comment\n", "untrusted comment"},
      {"line with no end", "line with no end"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_data_line(c.text), c.line) << c.text;
}

TEST(SignatureTexts, ParseSignatureMatchesTheKeyId) {
  const test_support::MinisignKey signer;
  const auto key = public_key(signer.public_key_base64());
  ASSERT_THAT(key, IsOk());
  const platform::minisign::Signature signature = signer.sign("manifesto", "version:1.7.4");
  EXPECT_THAT(parse_signature(*key, test_support::signature_base64(signature)),
              IsOkAndHolds(signature));
  // The other signer's text is well formed, so the refusal must name the key and not the
  // signature.
  const test_support::MinisignKey other;
  EXPECT_THAT(parse_signature(*key, other.sign_text("manifesto", "c")),
              IsErrorThat(SignatureError::OtherKey));
  // A signature line cut short does not read at all.
  std::string file = test_support::signature_file(signature);
  const std::size_t line = file.find('\n') + 1;
  // The line holds 74 bytes in 100 characters. Without eight of them it has 92, still a multiple
  // of four, and decodes to 68 bytes: the length is wrong, not the Base64.
  file.erase(line + 90, 8);
  EXPECT_THAT(parse_signature(*key, platform::base64_encode(file)),
              IsErrorThat(SignatureError::BadSignature));
}

TEST(SignatureTexts, SignedVersionIsTheFirstVersionField) {
  const test_support::MinisignKey signer;
  struct Case {
    std::string comment;
    std::optional<std::string> version;
  };
  // Fields end at a tab, so a "version:" after a blank does not begin one. The label is
  // case-sensitive, the first match wins and its value is kept as written, a "v" included. An
  // empty value differs from no field.
  const Case cases[] = {
      {"timestamp:1\tfile:a\tversion:1.7.4", "1.7.4"},
      {"version:v1.7.4\tversion:2", "v1.7.4"},
      {"version:", ""},
      {"timestamp:1 version:1.7.4", std::nullopt},
      {"Version:1.7.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signed_version(signer.sign_text("p", c.comment)), c.version) << c.comment;
  }
  EXPECT_EQ(signed_version("not a signature"), std::nullopt);
}

}  // namespace core_signature_test
}  // namespace
}  // namespace app::updates
