#include "protocol/json_value/parse.h"

#include <exception>
#include <new>

#include "protocol/json_text/reader.h"

namespace protocol::json_value {

std::expected<nlohmann::json, DecodeError> parse_body(std::string_view body) {
  try {
    json_text::TextReader reader(body);
    auto value = reader.read_any_value();
    if (!value) return value;
    if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
    return value;
  } catch (const std::bad_alloc&) {
    // Building the value is the only step that can throw; nothing of ours may escape.
    return std::unexpected(DecodeError::custom("not enough memory to hold the parsed answer"));
  } catch (const std::exception& error) {
    return std::unexpected(DecodeError::custom(error.what()));
  }
}

}  // namespace protocol::json_value
