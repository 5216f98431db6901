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
  // Only a text can be a link, and one link sits in every entry of a page: the text is read
  // straight into the string that is kept, and any other value is checked and passed over
  // without building it.
  if (reader.peek_after_whitespace() != '"') {
    if (auto skipped = reader.skip_value_in_budget(); !skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    return std::optional<std::string>();
  }
  std::string text;
  if (auto read = reader.read_string(text); !read) return std::unexpected(std::move(read.error()));
  const std::optional<std::string_view> checked = checked_web_url_view(text);
  if (!checked) return std::optional<std::string>();
  if (checked->size() == text.size()) return std::optional<std::string>(std::move(text));
  return std::optional<std::string>(std::string(*checked));
}

}  // namespace protocol
