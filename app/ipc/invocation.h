// One invoke from the page as the command layer reads it: the command's name and its arguments.
// The page sends the arguments as one JSON text, which is parsed here once, exactly as it came;
// every argument reader then looks its key up in the parsed object. An invoke may instead carry
// a raw bytes payload, from which no argument can be read.
//
// The parse keeps the last of members repeated under one key: a page cannot send two values for
// one argument and have the first one count. A text that does not parse, or a value that is not
// an object, leaves every key absent, so each required argument is then reported missing by name
// rather than the whole invoke failing with a syntax position the page cannot act on.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app::ipc {

// A plain value owned by the invoke that carries it; not shared between threads.
class Invocation {
 public:
  // Arguments that came as JSON text, exactly as the page sent them.
  static Invocation with_json(std::string command, std::string_view arguments);
  // An invoke whose payload is raw bytes instead of JSON arguments.
  static Invocation with_bytes(std::string command);

  const std::string& command() const { return command_; }
  bool bytes_payload() const { return bytes_payload_; }
  // The value under `key` (compared byte for byte), or null when the key is absent; always null
  // for a bytes payload.
  const nlohmann::json* find(std::string_view key) const;

 private:
  Invocation(std::string command, bool bytes_payload, nlohmann::json::object_t arguments);

  std::string command_;
  bool bytes_payload_ = false;
  nlohmann::json::object_t arguments_;
};

}  // namespace app::ipc
