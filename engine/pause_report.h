// The upload guard's pause report as the engine keeps it in its state database (the meta value
// "guard_report"): the compact text of `SecurityPauseReport::serialize`, read back here before
// the report is sent to the server. A text that does not read is an error the guard answers by
// sending a report with every member absent.
#pragma once

#include <expected>
#include <string_view>

#include "protocol/decode_error.h"
#include "protocol/report_bodies.h"

namespace engine {

// One JSON object followed by nothing but whitespace: every member optional (missing or null
// gives absent), unknown members skipped, a repeated member an error. The array form of the
// four members in order is read too, although nothing writes it.
std::expected<protocol::SecurityPauseReport, protocol::DecodeError> parse_pause_report(
    std::string_view text);

}  // namespace engine
