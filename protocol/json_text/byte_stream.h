// Where the streaming JSON reader gets its bytes: an answer body that arrives while it is being
// decoded. The server client implements it over the HTTP connection; tests implement it over
// bytes in memory. A read may deliver fewer bytes than asked for (down to one), may be
// interrupted (the reader simply asks again) and may fail (decoding stops with that failure).
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace protocol::json_text {

struct StreamError {
  enum class Kind : unsigned char {
    Interrupted,  // nothing was lost; the same read can be made again
    Failed,       // the body cannot be read any further
  };
  Kind kind = Kind::Failed;
  std::string message;  // what went wrong, for Failed; words the decoding failure
};

// Owned by the thread that decodes the body; not shared.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Copies the next bytes of the body into `buffer` (at most `capacity`, which is never 0) and
  // returns how many; 0 means the body has ended.
  virtual std::expected<std::size_t, StreamError> read(char* buffer, std::size_t capacity) = 0;
};

}  // namespace protocol::json_text
