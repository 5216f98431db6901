#include "service/text.h"

#include <gtest/gtest.h>

#include "platform/encoding/sha256.h"

namespace service {
namespace {
namespace text_test {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Base64Encode, TheTwoForms) {
  EXPECT_EQ(base64_encode(Base64Encoding::Standard, bytes_of("foob")), "Zm9vYg==");
  EXPECT_EQ(base64_encode(Base64Encoding::UrlSafeUnpadded, bytes_of("foob")), "Zm9vYg");
  EXPECT_EQ(base64_encode(Base64Encoding::Standard, bytes_of("\xfb\xff")), "+/8=");
  EXPECT_EQ(base64_encode(Base64Encoding::UrlSafeUnpadded, bytes_of("\xfb\xff")), "-_8");
  EXPECT_EQ(base64_encode(Base64Encoding::Standard, {}), "");
}

TEST(Base64Encode, TheProofKeyChallengeOfRfc7636AppendixB) {
  EXPECT_EQ(base64_encode(Base64Encoding::UrlSafeUnpadded,
                          platform::sha256_bytes("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace text_test
}  // namespace
}  // namespace service
