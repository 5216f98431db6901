/*
 * Turns a remote folder's numeric id into the path of its page, with the start page for anything
 * else.
 */
#include "service/views/web_folder_path.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "service/text.h"

namespace service {
namespace {

constexpr std::size_t kPaddedLength = 10;
constexpr std::string_view kPadding = "padding";

bool is_digit_id(std::string_view id) {
  return !id.empty() && id != "0" &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string web_folder_path(std::string_view folder_id) {
  if (!is_digit_id(folder_id)) return std::string(kWebDrivePath);
  std::string text(folder_id);
  text += '|';
  // Digits and "|" are one byte each, so the byte length is the character count here.
  const std::size_t missing = text.size() < kPaddedLength ? kPaddedLength - text.size() : 0;
  // "42|" has 3 bytes, so 7 characters are added, the whole of "padding"; "7|" needs 8 and starts
  // the word again; nine digits with "|" need none.
  extend_with_chars(text, kPadding, missing);
  std::string encoded =
      base64_encode(Base64Encoding::Standard,
                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return std::string(kWebDrivePath) + "/folders/" + encoded;
}

}  // namespace service
