// Test support for the record decoders of this folder: JSON object bodies built member by member
// from raw JSON texts, so a table of cases can change, drop or repeat one member of a realistic
// answer and leave the rest as it was; and the check that one body decodes alike from memory and
// from every kind of stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/decode_error.h"
#include "protocol/json_text/record.h"
#include "protocol/json_text/test_sources.h"

namespace protocol {

// Failures print as their sentence in test output.
inline void PrintTo(const DecodeError& error, std::ostream* out) { *out << error.message(); }

namespace test_support {

struct Members {
  std::vector<std::pair<std::string, std::string>> items;

  // Replaces the member's value where it is there, else appends it.
  Members with(std::string_view key, std::string_view json) const {
    Members out = *this;
    for (auto& [k, v] : out.items) {
      if (k == key) {
        v = json;
        return out;
      }
    }
    out.items.emplace_back(key, json);
    return out;
  }
  // Puts the member first, so the text meets it before every other one.
  Members first(std::string_view key, std::string_view json) const {
    Members out = without(key);
    out.items.insert(out.items.begin(), {std::string(key), std::string(json)});
    return out;
  }
  Members without(std::string_view key) const {
    Members out;
    for (const auto& item : items) {
      if (item.first != key) out.items.push_back(item);
    }
    return out;
  }
  // Appends the member even when it is there already.
  Members repeated(std::string_view key, std::string_view json) const {
    Members out = *this;
    out.items.emplace_back(key, json);
    return out;
  }
  // The object form, members in the order given.
  std::string json() const {
    std::string out = "{";
    for (const auto& [key, value] : items) {
      if (out.size() > 1) out += ", ";
      out += '"' + key + "\": " + value;
    }
    return out + "}";
  }
  // The array form: the values alone, in the order given.
  std::string array() const {
    std::string out = "[";
    for (const auto& item : items) {
      if (out.size() > 1) out += ", ";
      out += item.second;
    }
    return out + "]";
  }
};

// `depth` arrays nested around `inner`: "[[[1]]]".
inline std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The failure without its position, for tables that state what failed, not where.
inline DecodeError unplaced(DecodeError error) {
  error.set_position(0, 0);
  return error;
}

template <typename R>
using Expected = std::expected<R, DecodeError>;

// Expected failures, compared without their position.
inline std::unexpected<DecodeError> fails(DecodeError error) {
  return std::unexpected(std::move(error));
}
inline std::unexpected<DecodeError> syntax_failure(DecodeErrorKind kind) {
  return fails(DecodeError::syntax(kind, 0, 0));
}
inline std::unexpected<DecodeError> wrong_type(FoundValue found, std::string expected) {
  return fails(DecodeError::invalid_type(std::move(found), std::move(expected)));
}
inline std::unexpected<DecodeError> missing(std::string field) {
  return fails(DecodeError::missing_field(std::move(field)));
}
inline std::unexpected<DecodeError> duplicate(std::string field) {
  return fails(DecodeError::duplicate_field(std::move(field)));
}
inline std::unexpected<DecodeError> wrong_length(std::uint64_t count, std::string expected) {
  return fails(DecodeError::invalid_length(count, std::move(expected)));
}

// A list answer: an object whose one member `key` holds the elements, raw JSON texts.
inline std::string list_answer(std::string_view key, const std::vector<std::string>& elements) {
  std::string out = "{\"" + std::string(key) + "\": [";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ", ";
    out += elements[i];
  }
  return out + "]}";
}

// Decodes `body` as a whole answer from memory and from every stream variant: each gives
// `expected` (a failure compared without its position), and every stream gives exactly what
// memory gave, position included.
template <typename R>
void expect_body(std::string_view body, const Expected<R>& expected) {
  std::optional<Expected<R>> in_memory;
  json_text::test_support::for_each_source(body, [&](std::string_view source,
                                                     json_text::Reader& reader) {
    SCOPED_TRACE(source);
    Expected<R> decoded = json_text::read_body<R>(reader);
    if (!in_memory) in_memory = decoded;
    EXPECT_EQ(decoded, *in_memory);
    if (expected) {
      EXPECT_EQ(decoded, expected) << (decoded ? "" : decoded.error().message());
    } else if (!decoded) {
      EXPECT_EQ(unplaced(decoded.error()), unplaced(expected.error())) << decoded.error().message();
    } else {
      ADD_FAILURE() << "decoded, expected " << expected.error().message();
    }
  });
}

template <typename R>
struct BodyCase {
  std::string_view name;
  std::string body;
  Expected<R> expected;
};

template <typename R>
void expect_bodies(const std::vector<BodyCase<R>>& cases) {
  for (const BodyCase<R>& c : cases) {
    SCOPED_TRACE(c.name);
    expect_body<R>(c.body, c.expected);
  }
}

}  // namespace test_support
}  // namespace protocol
