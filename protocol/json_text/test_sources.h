// Test support for decoders of JSON text: a byte stream over bytes in memory that delivers them
// the awkward ways a network does (a byte at a time, in odd chunks, interrupted, failing), and
// a helper that runs one check over every source the pull reader has. A decoder's test table
// run through `for_each_source` shows that the body in memory and every kind of stream give the
// same record, or the same failure at the same line and column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/json_text/byte_stream.h"
#include "protocol/json_text/reader.h"

namespace protocol::json_text::test_support {

struct Script {
  // Sizes of the successive reads, used in turn and then from the start again; a read never
  // delivers more than the reader asked for.
  std::vector<std::size_t> chunks{std::numeric_limits<std::size_t>::max()};
  // Every read is interrupted once before it delivers.
  bool interrupt_each_read = false;
  // The stream fails, instead of delivering more, once this many bytes were delivered.
  std::optional<std::size_t> fail_at;
};

inline constexpr std::string_view kStreamFailure = "the connection was reset";

class ScriptedStream final : public ByteStream {
 public:
  ScriptedStream(std::string body, Script script)
      : body_(std::move(body)), script_(std::move(script)) {}

  std::expected<std::size_t, StreamError> read(char* buffer, std::size_t capacity) override {
    ++reads_;
    if (script_.interrupt_each_read && !interrupted_) {
      interrupted_ = true;
      return std::unexpected(StreamError{StreamError::Kind::Interrupted, {}});
    }
    interrupted_ = false;
    if (script_.fail_at && delivered_ >= *script_.fail_at) {
      return std::unexpected(StreamError{StreamError::Kind::Failed, std::string(kStreamFailure)});
    }
    std::size_t size = std::min(
        {capacity, body_.size() - delivered_, script_.chunks[next_chunk_ % script_.chunks.size()]});
    if (script_.fail_at) size = std::min(size, *script_.fail_at - delivered_);
    ++next_chunk_;
    body_.copy(buffer, size, delivered_);
    delivered_ += size;
    return size;
  }

  std::size_t reads() const { return reads_; }

 private:
  std::string body_;
  Script script_;
  std::size_t delivered_ = 0;
  std::size_t next_chunk_ = 0;
  std::size_t reads_ = 0;
  bool interrupted_ = false;
};

struct StreamVariant {
  std::string_view label;
  Script script;
  std::size_t buffer_size;
};

inline std::vector<StreamVariant> stream_variants() {
  constexpr std::size_t kBuffer = StreamReader::kDefaultBufferSize;
  return {
      {"stream, one read", {}, kBuffer},
      {"stream, one byte per read", {{1}, false, std::nullopt}, kBuffer},
      {"stream, one byte per read, each interrupted first", {{1}, true, std::nullopt}, kBuffer},
      {"stream, reads of 2, 3 and 7 bytes", {{2, 3, 7}, false, std::nullopt}, kBuffer},
      {"stream, one-byte buffer", {}, 1},
      {"stream, five-byte buffer, reads of 4", {{4}, false, std::nullopt}, 5},
  };
}

// Calls `check(label, reader)` with a reader over `body` for the body in memory and for each
// stream variant.
template <typename F>
void for_each_source(std::string_view body, F&& check) {
  {
    TextReader reader(body);
    check(std::string_view("memory"), static_cast<Reader&>(reader));
  }
  for (const StreamVariant& variant : stream_variants()) {
    ScriptedStream stream{std::string(body), variant.script};
    StreamReader reader(stream, variant.buffer_size);
    check(variant.label, static_cast<Reader&>(reader));
  }
}

}  // namespace protocol::json_text::test_support
