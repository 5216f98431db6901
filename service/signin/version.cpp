/*
 * Reads version texts into lists of 64-bit numbers and compares the lists. A comparison cuts each
 * text at its first "-" or "+", splits the front part at its dots, turns each piece into a number,
 * and lets the suffixes decide only when the padded lists tie. No state is kept between calls.
 */
#include "service/signin/version.h"

#include <algorithm>
#include <limits>

#include "platform/text/unicode.h"

namespace service {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t piece_number(std::string_view piece) {
  piece = platform::unicode::trim_white_space(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, because unsigned overflow would wrap silently. After
    // 1844674407370955161, a digit 5 still fits, while a 6 makes the bound 1844674407370955160 and
    // the whole piece reads as 0.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

struct SplitVersion {
  std::vector<std::uint64_t> numbers;
  bool suffixed = false;
};

SplitVersion split_version(std::string_view text) {
  const std::size_t cut = text.find_first_of("-+");
  SplitVersion split;
  split.suffixed = cut != std::string_view::npos;
  split.numbers = collect_version_numbers(text.substr(0, cut));
  return split;
}

}  // namespace

std::vector<std::uint64_t> collect_version_numbers(std::string_view numeric_part) {
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const std::size_t dot = numeric_part.find('.');
    numbers.push_back(piece_number(numeric_part.substr(0, dot)));
    if (dot == std::string_view::npos) return numbers;
    numeric_part.remove_prefix(dot + 1);
  }
}

bool version_at_least(std::string_view version, std::string_view minimum) {
  SplitVersion a = split_version(version);
  SplitVersion b = split_version(minimum);
  const std::size_t length = std::max<std::size_t>({a.numbers.size(), b.numbers.size(), 3});
  a.numbers.resize(length, 0);
  b.numbers.resize(length, 0);
  // Vectors compare from the left, and equal lengths keep {1, 7} from ranking below {1, 7, 0}.
  if (a.numbers != b.numbers) return a.numbers > b.numbers;
  return !(a.suffixed && !b.suffixed);
}

}  // namespace service
