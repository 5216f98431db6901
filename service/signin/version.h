// Version texts compared as numbers: this client's version against the server's minimum, and the
// server's version against the one that brings a feature. "1.10" is above "1.9", a piece that is
// not a number counts as 0, and a pre-release ("-rc1") or build suffix ("+…") ranks just below
// the same numbers without one. Nothing here fails: every text reads as some version.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace service {

// The numbers of a version's numeric part (the caller cuts off any "-" or "+" suffix): one per
// "."-separated piece, empty pieces included, each trimmed of Unicode white space and read as an
// optional "+" then decimal digits that fit in 64 bits; any other piece is 0.
std::vector<std::uint64_t> collect_version_numbers(std::string_view numeric_part);

// Whether `version` is at least `minimum`. Both lists are padded with zeros to the same length
// (at least 3) and compared from the left; on a tie, only a suffixed `version` against an
// unsuffixed `minimum` is below.
bool version_at_least(std::string_view version, std::string_view minimum);

}  // namespace service
