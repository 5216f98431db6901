// The argument error: how an invoke is rejected when one of its arguments is missing or does not
// decode. It is one text, sent to the page as a JSON string, always of the form
//
//   invalid args `<key>` for command `<command>`: <reason>
//
// where the reason is "command <command> missing required key <key>" for an absent key,
// "command <command> expected a value for key <key> but the IPC call used a bytes payload" for
// an invoke that carried bytes, and otherwise the decoding failure's own sentence. Every
// argument of every command is rejected through the one builder below, so the page can rely on
// the prefix whatever went wrong.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/decode_error.h"

namespace app::ipc {

// Why an argument could not be taken.
struct MissingKey {
  friend bool operator==(const MissingKey&, const MissingKey&) = default;
};
struct BytesPayload {
  friend bool operator==(const BytesPayload&, const BytesPayload&) = default;
};
using ArgProblem = std::variant<MissingKey, BytesPayload, protocol::DecodeError>;

// A plain value.
struct ArgError {
  std::string text;

  // The rejection as the page receives it: the text as one JSON string.
  std::string json() const;

  friend bool operator==(const ArgError&, const ArgError&) = default;
};

template <typename T>
using ArgResult = std::expected<T, ArgError>;

ArgError arg_error(std::string_view command, std::string_view key, const ArgProblem& problem);

}  // namespace app::ipc
