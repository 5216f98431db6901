/*
 * Exercises signature files, key files and verification in `mm`, with keys and signatures from two
 * sources: the `MinisignTool` helper and the in-process `MinisignKey`. File text goes through the
 * readers into `mm::Signature` and `mm::PublicKey` values, which `verify`, `Verifier` or
 * `verify_trusted_comment` then judge against a message. The refusal tests start from valid
 * material and spoil one thing per case, so the error they expect can be traced to that one
 * change.
 */
#include "platform/minisign/minisign.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/encoding/base64.h"
#include "testing/expected_matchers.h"
#include "testing/minisign_signer.h"

namespace {
namespace minisign_minisign_test {

namespace mm = platform::minisign;
using testing_support::IsErrorThat;
using testing_support::IsOk;

const std::string kMessage = "{\"format\":1}\n";

// Replaces line `index` (from 0) of a file's text.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  // Each round moves `start` just past the next newline, so after `index` rounds it is at the
  // first character of the wanted line. The old newline is kept, because the tail is copied from
  // `end` on. The line must exist and end in a newline: without one `end` is npos and `substr`
  // throws.
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  const std::size_t end = file.find('\n', start);
  return file.substr(0, start) + line + file.substr(end);
}

TEST(Minisign, VerifiesWhatTheMinisignProgramSigned) {
  const test_support::MinisignTool tool;
  const auto key = mm::read_public_key_file(tool.public_key_file());
  ASSERT_THAT(key, IsOk());
  const std::string comment = "timestamp:1\tfile:latest.json\tversion:1.7.4";
  // The comment holds tabs and colons of its own, so getting it back unchanged shows that the
  // reader takes the whole rest of the line after the prefix.
  const auto signature = mm::read_signature_file(tool.sign_file(kMessage, comment));
  ASSERT_THAT(signature, IsOk());
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->key_id, key->key_id);
  EXPECT_EQ(signature->trusted_comment, comment);
  EXPECT_THAT(mm::verify(*key, *signature, kMessage), IsOk());

  // Fed in pieces, as a download arrives; the verifier then starts over for the next message.
  mm::Verifier verifier;
  // The 13 bytes go in as 13 updates. Each view points at the loop's own copy `c`, which is gone
  // after the round, so `update` has to be done with the bytes when it returns.
  for (const char c : kMessage) verifier.update(std::string_view(&c, 1));
  EXPECT_THAT(verifier.finish(*key, *signature), IsOk());
  // No reset is called in between. If `finish` left any state of the first message behind, this
  // second pass over the same bytes would not match the signature.
  verifier.update(kMessage);
  EXPECT_THAT(verifier.finish(*key, *signature), IsOk());
}

TEST(Minisign, ReadsFilesWithCarriageReturnsAndTrailingEmptyLines) {
  const test_support::MinisignKey key;
  const mm::Signature signature = key.sign(kMessage, "trusted");
  std::string file = test_support::signature_file(signature);
  std::string crlf;
  // Turns each "\n" into "\r\n". The text passed to the reader below then gains two empty lines,
  // one ending in "\r\n" and one in a bare "\n", so both kinds are covered at the end of the file.
  for (const char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_THAT(mm::read_signature_file(crlf + "\r\n\n"), testing_support::IsOkAndHolds(signature));
  EXPECT_THAT(mm::read_public_key_file(key.public_key_file() + "\n"),
              testing_support::IsOkAndHolds(key.public_key()));
  // The last line's end is not required.
  file.pop_back();
  EXPECT_THAT(mm::read_signature_file(file), testing_support::IsOkAndHolds(signature));
}

TEST(Minisign, RefusesEverySignatureThatDoesNotHold) {
  const test_support::MinisignTool tool;
  const auto key = mm::read_public_key_file(tool.public_key_file());
  ASSERT_THAT(key, IsOk());
  const test_support::MinisignKey other;
  // The same key id as the program's key, but another secret key behind it.
  const test_support::MinisignKey impostor(key->key_id);
  // Genuine only under the impostor's public key: the table below expects the tool's key to refuse
  // it, and the end of the test expects the impostor's key to accept it. The two edited copies
  // start from it and leave its message signature untouched.
  const mm::Signature genuine = impostor.sign(kMessage, "version:1.7.4");
  mm::Signature rewritten = genuine;
  rewritten.trusted_comment = "version:9.9.9";
  mm::Signature flipped = genuine;
  // Flips the lowest bit of one byte, so the signature keeps its length and differs in a single
  // bit.
  flipped.global_signature[17] ^= 0x01;

  struct Case {
    const char* name;
    std::string file;
    std::string message;
    mm::Error error;
  };
  const Case cases[] = {
      {"legacy form", tool.sign_file(kMessage, std::nullopt, /*legacy=*/true), kMessage,
       mm::Error::LegacyForm},
      {"message changed by one byte", tool.sign_file(kMessage), kMessage + " ",
       mm::Error::InvalidSignature},
      {"another key", test_support::signature_file(other.sign(kMessage, "c")), kMessage,
       mm::Error::KeyIdMismatch},
      {"another key under the same id", test_support::signature_file(genuine), kMessage,
       mm::Error::InvalidSignature},
  };
  for (const Case& c : cases) {
    // Parsing has to succeed in each case, the legacy form included, so that the error is known to
    // come from `verify` and not from the reader.
    const auto signature = mm::read_signature_file(c.file);
    ASSERT_THAT(signature, IsOk()) << c.name;
    EXPECT_THAT(mm::verify(*key, *signature, c.message), IsErrorThat(c.error)) << c.name;
  }

  // The global signature guards the trusted comment, whoever signed the message.
  const mm::PublicKey& impostor_key = impostor.public_key();
  EXPECT_THAT(mm::verify(impostor_key, genuine, kMessage), IsOk());
  EXPECT_THAT(mm::verify_trusted_comment(impostor_key, genuine), IsOk());
  // `rewritten` changes the signed text and `flipped` the signature over it. The message and its
  // own signature still agree in both, so `verify` can report InvalidTrustedComment only if it
  // checks the comment as well as the message.
  for (const mm::Signature& edited : {rewritten, flipped}) {
    EXPECT_THAT(mm::verify(impostor_key, edited, kMessage),
                IsErrorThat(mm::Error::InvalidTrustedComment));
    EXPECT_THAT(mm::verify_trusted_comment(impostor_key, edited),
                IsErrorThat(mm::Error::InvalidTrustedComment));
  }
}

TEST(Minisign, RefusesFilesThatAreNotOfTheFormat) {
  const test_support::MinisignKey key;
  const std::string file = test_support::signature_file(key.sign(kMessage, "c"));
  const std::string key_file = key.public_key_file();
  // Second line of the file, the one with the Base64 of algorithm, key id and signature. Its bytes
  // are decoded, shortened by one and encoded again, so the line stays valid Base64 and only its
  // length is wrong.
  const std::size_t line_start = file.find('\n') + 1;
  auto signature_bytes =
      platform::base64_decode(file.substr(line_start, file.find('\n', line_start) - line_start));
  ASSERT_THAT(signature_bytes, IsOk());
  signature_bytes->pop_back();
  const std::string short_line = platform::base64_encode(*signature_bytes);

  struct Case {
    const char* name;
    std::string text;
    mm::Error error;
  };
  // The search for "three lines" starts at size - 2 to step over the final newline, so it finds
  // the end of line three and the cut keeps that newline. "AAAA" is valid Base64 for just 3 bytes.
  // The "XX" line has the full length, so nothing but its algorithm can be refused.
  const Case signatures[] = {
      {"empty", "", mm::Error::Malformed},
      {"three lines", file.substr(0, file.rfind('\n', file.size() - 2) + 1), mm::Error::Malformed},
      {"no untrusted comment", with_line(file, 0, "comment: x"), mm::Error::Malformed},
      {"no trusted comment prefix", with_line(file, 2, "trusted comment:x"), mm::Error::Malformed},
      {"short signature line", with_line(file, 1, short_line), mm::Error::Malformed},
      {"signature line not Base64", with_line(file, 1, "RUQ*"), mm::Error::Malformed},
      {"global signature cut", with_line(file, 3, "AAAA"), mm::Error::Malformed},
      {"text after the file", file + "more\n", mm::Error::Malformed},
      {"unknown algorithm",
       with_line(file, 1,
                 platform::base64_encode(std::string("XX") + std::string(mm::kKeyIdSize, 'k') +
                                         std::string(mm::kSignatureSize, 's'))),
       mm::Error::UnknownAlgorithm},
  };
  for (const Case& c : signatures) {
    EXPECT_THAT(mm::read_signature_file(c.text), IsErrorThat(c.error)) << c.name;
  }

  // A key line is 42 bytes (2 of algorithm, 8 of key id, 32 of key), which Base64 turns into 56
  // characters without padding. The cut to 52 characters below is still valid Base64, for 39
  // bytes, so it is the length that is refused.
  const std::string key_line = key_file.substr(key_file.find('\n') + 1, 56);
  const Case keys[] = {
      {"comment only", key_file.substr(0, key_file.find('\n') + 1), mm::Error::Malformed},
      {"no comment", key_line + "\n", mm::Error::Malformed},
      {"key line cut", with_line(key_file, 1, key_line.substr(0, 52)), mm::Error::Malformed},
      {"signature algorithm on a key",
       with_line(key_file, 1,
                 platform::base64_encode(std::string(mm::kAlgorithmPrehashed) +
                                         std::string(mm::kKeyIdSize + mm::kPublicKeySize, 'k'))),
       mm::Error::UnknownAlgorithm},
  };
  for (const Case& c : keys) {
    EXPECT_THAT(mm::read_public_key_file(c.text), IsErrorThat(c.error)) << c.name;
  }
  // The same text that the file reader refuses for want of a comment line is accepted here, where
  // a bare key line is what is expected.
  EXPECT_THAT(mm::read_public_key_line(key_line), testing_support::IsOkAndHolds(key.public_key()));
}

}  // namespace minisign_minisign_test
}  // namespace
