// How every state file and marker of the service is read back: the whole file (a regular file
// only, never through a link, never blocking on a FIFO, at most a few MiB), valid UTF-8, then
// one record parsed from the whole text. The outcome tells a missing file, an unusable one
// (with the reason) and the record apart; what no record means is the caller's. Reading logs
// nothing and leaves the file as it is.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "protocol/decode_error.h"

namespace service::state {

struct Missing {
  friend bool operator==(const Missing&, const Missing&) = default;
};

// Why a file that is there gives no record: "not a regular file", "not UTF-8", "too large",
// the system's description of a read failure, or the decoding failure with its line and column.
struct Unusable {
  std::string reason;
  friend bool operator==(const Unusable&, const Unusable&) = default;
};

template <typename R>
using ReadOutcome = std::variant<R, Missing, Unusable>;

// The text of the file at `path`, or why there is none.
ReadOutcome<std::string> read_state_text(const std::string& path);
// The same for the file `name` inside the folder open as `dir`.
ReadOutcome<std::string> read_state_text_at(int dir, const std::string& name);

template <typename R>
using Parse = std::expected<R, protocol::DecodeError> (*)(std::string_view text);

template <typename R>
ReadOutcome<R> parse_state_text(ReadOutcome<std::string>&& text, Parse<R> parse) {
  if (auto* missing = std::get_if<Missing>(&text)) return *missing;
  if (auto* unusable = std::get_if<Unusable>(&text)) return std::move(*unusable);
  auto record = parse(std::get<std::string>(text));
  if (!record) return Unusable{record.error().message()};
  return std::move(*record);
}

template <typename R>
ReadOutcome<R> read_state_file(const std::string& path, Parse<R> parse) {
  return parse_state_text(read_state_text(path), parse);
}

template <typename R>
ReadOutcome<R> read_state_file_at(int dir, const std::string& name, Parse<R> parse) {
  return parse_state_text(read_state_text_at(dir, name), parse);
}

// The record, or none for a missing or unusable file.
template <typename R>
std::optional<R> record_of(ReadOutcome<R>&& outcome) {
  if (auto* record = std::get_if<R>(&outcome)) return std::move(*record);
  return std::nullopt;
}

}  // namespace service::state
