/*
 * Writes lists, sets and optional texts as compact JSON and reads them back. One template writes
 * both kinds of array, so a list and a set differ only in the order their container gives. The set
 * parser goes through the list parser, so both refuse the same texts with the same errors.
 */
#include "engine/db/text_payloads.h"

#include "engine/db/payload_writer.h"
#include "protocol/json_text/reader.h"
#include "protocol/json_text/readers.h"
#include "protocol/json_text/record.h"

namespace engine {

namespace {

template <typename Range>
std::string array_of_texts(const Range& texts) {
  std::string out = "[";
  bool first = true;
  for (const std::string& text : texts) {
    // A comma goes before each element but the first: no elements give [], and a, b give
    // ["a","b"].
    if (!first) out += ',';
    first = false;
    payload_writer::append_text(out, text);
  }
  out += ']';
  return out;
}

}  // namespace

namespace db {

std::string to_json_list(const std::vector<std::string>& items) { return array_of_texts(items); }

std::expected<std::vector<std::string>, protocol::DecodeError> parse_string_list(
    std::string_view text) {
  protocol::json_text::TextReader reader(text);
  auto items = protocol::json_text::text_list_from_text(reader);
  if (!items) return items;
  // Without this check ["a"]x would pass as a list holding a.
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return items;
}

}  // namespace db

std::string text_set_json(const std::set<std::string>& texts) { return array_of_texts(texts); }

std::expected<std::set<std::string>, protocol::DecodeError> parse_text_set(std::string_view text) {
  auto items = db::parse_string_list(text);
  if (!items) return std::unexpected(std::move(items.error()));
  // Inserting orders the texts and drops repetitions: z, a, z becomes a, z.
  return std::set<std::string>(std::make_move_iterator(items->begin()),
                               std::make_move_iterator(items->end()));
}

std::string optional_text_json(const std::optional<std::string>& text) {
  // An empty text is written as "" instead, so it stays distinct from none.
  if (!text) return "null";
  std::string out;
  payload_writer::append_text(out, *text);
  return out;
}

std::expected<std::optional<std::string>, protocol::DecodeError> parse_optional_text(
    std::string_view text) {
  protocol::json_text::TextReader reader(text);
  auto value = protocol::json_text::optional_string_from_text(reader);
  if (!value) return value;
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return value;
}

}  // namespace engine
