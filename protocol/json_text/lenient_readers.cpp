#include "protocol/json_text/lenient_readers.h"

#include <utility>

#include "protocol/json_text/readers.h"
#include "protocol/web_url.h"

namespace protocol {

std::string integer_to_text(std::int64_t value) { return std::to_string(value); }

std::string default_zero_id() { return "0"; }

std::expected<std::optional<std::uint64_t>, DecodeError> lenient_u64_from_reader(
    json_text::Reader& reader) {
  auto value = json_text::any_value_from_text(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value || !(*value)->is_number_unsigned()) return std::optional<std::uint64_t>();
  return (*value)->get<std::uint64_t>();
}

std::expected<std::optional<std::string>, DecodeError> web_url_from_reader(
    json_text::Reader& reader) {
  auto value = json_text::any_value_from_text(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value || !(*value)->is_string()) return std::optional<std::string>();
  return checked_web_url((*value)->get_ref<const std::string&>());
}

}  // namespace protocol
