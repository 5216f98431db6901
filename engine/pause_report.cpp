/*
 * Turns the stored text into a report through the shared JSON body reader, passing on its decode
 * error.
 */
#include "engine/pause_report.h"

#include "protocol/json_text/record.h"

namespace engine {

std::expected<protocol::SecurityPauseReport, protocol::DecodeError> parse_pause_report(
    std::string_view text) {
  return protocol::json_text::read_body<protocol::SecurityPauseReport>(text);
}

}  // namespace engine
