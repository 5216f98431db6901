/*
 * Both clean-ups narrow a view from the ends of the given text, so characters further in are not
 * touched.
 */
#include "protocol/trimmed_text.h"

#include "platform/text/unicode.h"

namespace protocol {

std::optional<std::string> trimmed_or_none(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = platform::unicode::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // Trimming cuts only at the ends, so equal sizes mean nothing was cut and the string can be
  // returned as it is.
  if (trimmed.size() == text->size()) return text;
  return std::string(trimmed);
}

std::string normalize_etag(std::string_view tag) {
  // Markers are removed before quotes, so one inside the quotes stays.
  tag = platform::unicode::trim_white_space(tag);
  while (tag.starts_with("W/")) tag.remove_prefix(2);
  while (tag.starts_with('"')) tag.remove_prefix(1);
  while (tag.ends_with('"')) tag.remove_suffix(1);
  return std::string(tag);
}

}  // namespace protocol
