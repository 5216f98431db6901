// The manifest's moments: "YYYY-MM-DDTHH:MM:SSZ" in UTC, read as seconds since 1970. Two
// leniencies are kept on purpose, so that a manifest reads the same in every release of the
// client: any day from 1 to 31 counts on from the first of its month (so "02-31" is the third of
// March), and a second of 60 (a leap second) is taken as the next minute's first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/naming/utc_time.h"

namespace app::updates {

// Seconds since 1970-01-01T00:00:00Z; none for a text not of the form.
std::optional<std::int64_t> parse_utc_timestamp(std::string_view text);

using engine::naming::days_from_civil;

}  // namespace app::updates
