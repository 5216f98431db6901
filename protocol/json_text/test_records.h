// Test support: records declared for the tests of the record frame, with a member of every
// presence rule and the usual member types, read the same way on the text and the value path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json_record.h"
#include "protocol/json_text/lenient_readers.h"

namespace protocol::test_records {

struct Inner {
  std::string id;
  std::optional<bool> flag;

  static constexpr auto json_declaration() {
    return json_record::declare<Inner>("Inner", json_record::required("id", &Inner::id),
                                       json_record::optional("flag", &Inner::flag));
  }
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Sample {
  std::string name;
  std::uint32_t count = 0;
  bool active = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Inner inner;
  std::string root_id;
  std::optional<std::uint64_t> size;

  static constexpr auto json_declaration() {
    return json_record::declare<Sample>(
        "Sample", json_record::required("name", &Sample::name),
        json_record::required("count", &Sample::count),
        json_record::required("active", &Sample::active),
        json_record::optional_positional("note", &Sample::note),
        json_record::required("tags", &Sample::tags),
        json_record::required("inner", &Sample::inner),
        json_record::defaulted("root_id", &Sample::root_id, default_zero_id),
        json_record::optional("size", &Sample::size));
  }
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Every member present.
inline Sample full_sample() {
  Sample sample;
  sample.name = "n";
  sample.count = 7;
  sample.active = true;
  sample.note = "hi";
  sample.tags = {"a", "b"};
  sample.inner = Inner{"i", false};
  sample.root_id = "r";
  sample.size = 12;
  return sample;
}

// Every member that may be absent is absent.
inline Sample minimal_sample() {
  Sample sample;
  sample.name = "n";
  sample.count = 7;
  sample.active = true;
  sample.inner = Inner{"i", std::nullopt};
  sample.root_id = default_zero_id();
  return sample;
}

// A record that carries a secret.
struct Token {
  std::string token;
  Inner inner;

  static constexpr auto json_declaration() {
    return json_record::declare_secret<Token>("Token",
                                              json_record::required("token", &Token::token),
                                              json_record::required("inner", &Token::inner));
  }
};

}  // namespace protocol::test_records
