// Base64 in the two alphabets we exchange with the server: the standard one with "=" padding,
// and the URL-safe one without padding that carries values inside HTTP headers. Decoding is
// strict, so one value has exactly one accepted text and malformed input is refused rather
// than guessed at.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Standard alphabet (A-Z a-z 0-9 + /), padded with "=" to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// URL-safe alphabet (A-Z a-z 0-9 - _), without padding.
std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes);
std::string base64url_encode_unpadded(std::string_view bytes);

// Why a text is not strict standard Base64.
enum class Base64Error {
  BadLength,            // not a multiple of four characters (padding missing or cut short)
  BadCharacter,         // a character outside the standard alphabet (white space included)
  BadPadding,           // "=" anywhere but as the last one or two characters
  NonZeroTrailingBits,  // the bits past the last whole byte are not zero
};

// Decodes standard, padded Base64. The empty text is the empty value.
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace platform
