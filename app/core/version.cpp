/*
 * Parses, writes and orders version texts of the form major.minor.patch with optional pre-release
 * and build parts. Parsing cuts from the right: the build part, then the pre-release, then three
 * numbers; one part that does not validate refuses the whole text. An empty pre-release or build
 * member means the part is absent, since parsing refuses one that is written but empty. Build
 * metadata takes part in the order, after everything else.
 */
#include "app/core/version.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "platform/text/unicode.h"

namespace app::updates {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Gives at least one part and keeps empty ones: "1..2" gives "1", "" and "2", and an empty text
// gives one empty part, which valid_identifiers refuses.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// A numeric part of the core: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> core_number(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports a value past 64 bits, such as 18446744073709551616, as an error instead of
  // wrapping.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers, none empty; a pre-release's numeric ones without a leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
  for (const std::string_view part : split_dots(text)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    if (pre_release && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

// Digits compare by value (ignoring leading zeros, which only build metadata may have), and
// below any identifier with other characters; those compare as ASCII text. Numbers equal in
// value but written differently compare by their texts, so that only equal texts are equal.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_digits = is_digits(a);
  const bool b_digits = is_digits(b);
  if (a_digits != b_digits)
    return a_digits ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a_digits) {
    // For all zeros find_first_not_of gives npos, and the minimum then keeps the last digit: "000"
    // becomes "0" instead of a position past the end.
    const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
    const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
    // Without leading zeros the longer number is the larger, so "10" is above "9". Nothing is
    // converted, so numbers beyond 64 bits cannot overflow.
    if (a_value.size() != b_value.size()) return a_value.size() <=> b_value.size();
    if (const auto by_value = a_value.compare(b_value) <=> 0; by_value != 0) return by_value;
  }
  // "01" and "1" have equal values and get here, where "01" sorts first.
  return a.compare(b) <=> 0;
}

// Identifier by identifier; when one list is a prefix of the other, the longer ranks higher.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> as = split_dots(a);
  const std::vector<std::string_view> bs = split_dots(b);
  for (std::size_t i = 0; i < as.size() && i < bs.size(); ++i) {
    if (const auto order = compare_identifier(as[i], bs[i]); order != 0) return order;
  }
  // "alpha" has one identifier and "alpha.1" two, so "alpha" is lower.
  return as.size() <=> bs.size();
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

void PrintTo(const SemanticVersion& version, std::ostream* out) { *out << version.text(); }

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above its own pre-releases: 1.8.0-beta.1 is below 1.8.0. Past this test both
  // are empty or neither is, so looking at one of them is enough.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre_release.empty()) {
    if (const auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) {
      return order;
    }
  }
  // A version with build metadata ranks above the same one without it; when neither has any, the
  // two are equal.
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  return compare_identifiers(a.build, b.build);
}

std::expected<SemanticVersion, UpdateError> parse_version(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(UpdateError{update_error::InvalidVersion{std::string(text)}});
  };
  std::string_view rest = platform::unicode::trim_white_space(text);
  while (rest.starts_with('v')) rest.remove_prefix(1);
  SemanticVersion version;
  // The build part is cut first because it may contain a dash: in 1.0.0+a-b the dash must not
  // start a pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, /*pre_release=*/false)) return invalid();
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first dash divides and later ones belong to the identifiers: 1.0.0-rc-1 has the
  // pre-release rc-1.
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre_release = rest.substr(dash + 1);
    if (!valid_identifiers(pre_release, /*pre_release=*/true)) return invalid();
    version.pre_release = std::string(pre_release);
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3) return invalid();
  const auto major = core_number(core[0]);
  const auto minor = core_number(core[1]);
  const auto patch = core_number(core[2]);
  if (!major || !minor || !patch) return invalid();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace app::updates
