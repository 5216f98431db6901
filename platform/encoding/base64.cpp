#include "platform/encoding/base64.h"

#include <array>

namespace platform {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    out += alphabet[(group >> 6) & 0x3F];
    out += alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) {
    return out;
  }
  const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
  out += alphabet[(group >> 18) & 0x3F];
  out += alphabet[(group >> 12) & 0x3F];
  if (rest == 2) {
    out += alphabet[(group >> 6) & 0x3F];
  }
  if (pad) {
    out.append(3 - rest, '=');
  }
  return out;
}

constexpr std::int8_t kNotInAlphabet = -1;

constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kStandard.size(); ++i) {
    table[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecoding = decoding_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandard, true);
}

std::string base64_encode(std::string_view bytes) { return base64_encode(bytes_of(bytes)); }

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlSafe, false);
}

std::string base64url_encode_unpadded(std::string_view bytes) {
  return base64url_encode_unpadded(bytes_of(bytes));
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::unexpected(Base64Error::BadLength);
  }
  // At most two "=": with a third, the one before it would be found among the data characters.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  const std::size_t data_chars = text.size() - padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const char c = text[i];
    if (c == '=') {
      return std::unexpected(Base64Error::BadPadding);
    }
    const std::int8_t value = kDecoding[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) {
      return std::unexpected(Base64Error::BadCharacter);
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  if (bits != 0) {
    return std::unexpected(Base64Error::NonZeroTrailingBits);
  }
  return out;
}

}  // namespace platform
