#include "service/views/web_folder_path.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/encoding/base64.h"
#include "testing/run_counts.h"

namespace service {
namespace {
namespace views_web_folder_path_test {

TEST(WebFolderPath, KnownIdsAndTheFallback) {
  struct Case {
    std::string id;
    std::string path;
  };
  const Case cases[] = {
      {"42", "/drive/folders/NDJ8cGFkZGluZw"},         // "42|padding"
      {"7", "/drive/folders/N3xwYWRkaW5ncA"},          // "7|paddingp"
      {"00", "/drive/folders/MDB8cGFkZGluZw"},         // "00|padding": only "0" itself is the root
      {"123456789", "/drive/folders/MTIzNDU2Nzg5fA"},  // nine digits and "|": no padding
      {"1234567890", "/drive/folders/MTIzNDU2Nzg5MHw"},
      {"0", "/drive"},
      {"", "/drive"},
      {"12a", "/drive"},
      {"00a", "/drive"},
      {"-5", "/drive"},
      {" 42", "/drive"},
      {"4\xd9\xa2", "/drive"},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const Case& c : cases) EXPECT_EQ(web_folder_path(c.id), c.path) << c.id;
}

// Any digit id: the path decodes back to the id, "|" and the padding that fills it to ten.
TEST(WebFolderPath, RandomDigitIdsDecodeBack) {
  const std::size_t runs = testing_support::runs_from_env("VELUCARTA_PROPERTY_RUNS", 2000);
  std::mt19937_64 random(20261216);
  const std::string prefix = "/drive/folders/";
  for (std::size_t run = 0; run < runs; ++run) {
    std::string id;
    const std::size_t length = 1 + random() % 20;
    for (std::size_t i = 0; i < length; ++i) id += static_cast<char>('0' + random() % 10);
    if (id == "0") continue;

    const std::string path = web_folder_path(id);
    ASSERT_EQ(path.substr(0, prefix.size()), prefix) << id;
    std::string encoded = path.substr(prefix.size());
    ASSERT_NE(encoded.back(), '=') << id;
    while (encoded.size() % 4 != 0) encoded += '=';
    const auto decoded = platform::base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << id;

    std::string expected = id + "|";
    for (std::size_t i = 0; expected.size() < 10; ++i) expected += "padding"[i % 7];
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), expected) << id;
  }
}

}  // namespace views_web_folder_path_test
}  // namespace
}  // namespace service
