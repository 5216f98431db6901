/*
 * Trims, then lower-cases, a text into the key that lenient reading looks up.
 */
#include "protocol/wire_enum.h"

#include "platform/text/unicode.h"

namespace protocol::wire_enum_detail {

std::string lenient_key(std::string_view text) {
  return platform::unicode::to_lower(platform::unicode::trim_white_space(text));
}

}  // namespace protocol::wire_enum_detail
