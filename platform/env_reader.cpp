/*
 * Looks up a variable in the process environment or in a fixed table; an absent name gives none in
 * both.
 */
#include "platform/env_reader.h"

#include <cstdlib>

#include "platform/text/unicode.h"

namespace platform {

std::optional<std::string> ProcessEnvReader::get(std::string_view name) const {
  // The temporary string supplies the terminating NUL that getenv needs and a string_view need not
  // have.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> MapEnvReader::get(std::string_view name) const {
  const auto found = values_.find(std::string(name));
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

}  // namespace platform
