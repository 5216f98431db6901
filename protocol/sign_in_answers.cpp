#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/json_text/reader.h"
#include "protocol/json_text/readers.h"
#include "protocol/json_text/record.h"
#include "protocol/json_value/enum_reader.h"
#include "protocol/json_value/readers.h"
#include "protocol/json_value/record.h"
#include "protocol/sign_in.h"

// Reading the sign-in answers. The tagged answer is the one record whose tag may stand after the
// members it selects, so its other members are held aside (as parsed values, in the order met)
// until the tag is known, and the chosen variant is then read from what was held with the
// record's own member rules. The text and the value path share that second step; they differ
// only where their inputs do: on the text path a member held twice fails as a duplicate and a
// surplus element as trailing characters, on the value path the members come in key order,
// once each, and a surplus element is a wrong length.

namespace protocol {
namespace {

template <typename T>
using Result = std::expected<T, DecodeError>;

constexpr std::string_view kTagKey = "result";
constexpr std::string_view kExpectAnswer = "internally tagged enum LoginResponse";
constexpr std::string_view kExpectTag = "variant identifier";

// What a sign-in answer holds beside its tag: members (the object form) or elements (the array
// form), as parsed values.
struct Held {
  bool is_map = true;
  std::vector<std::pair<std::string, nlohmann::json>> members;
  std::vector<nlohmann::json> elements;
  // Where each held element began in the text (text path only), for a surplus element.
  std::vector<std::pair<std::size_t, std::size_t>> element_positions;
};

// How a surplus element fails: the text path names its place, the value path counts.
enum class Path : std::uint8_t { Text, Value };

// The held members as a member walk, in the order they were held.
class HeldWalk {
 public:
  explicit HeldWalk(std::vector<std::pair<std::string, nlohmann::json>>& members)
      : members_(members) {}

  std::optional<std::string_view> next_key() {
    if (next_ == members_.size()) return std::nullopt;
    parked_ = &members_[next_].second;
    return members_[next_++].first;
  }

  std::expected<nlohmann::json, DecodeError> take_value() {
    if (parked_ == nullptr) return std::unexpected(DecodeError::custom("value is missing"));
    nlohmann::json value = std::move(*parked_);
    parked_ = nullptr;
    return value;
  }

 private:
  std::vector<std::pair<std::string, nlohmann::json>>& members_;
  std::size_t next_ = 0;
  nlohmann::json* parked_ = nullptr;
};

// The held elements as the record's array form: the record's members are read first, and only
// then does an element more than it has fail.
template <typename R>
Result<R> read_held_sequence(Held& held, Path path) {
  constexpr std::size_t kSize =
      std::remove_cvref_t<decltype(json_record::declaration_of<R>)>::kSize;
  const std::size_t read = std::min(held.elements.size(), kSize);
  nlohmann::json::array_t members(std::make_move_iterator(held.elements.begin()),
                                  std::make_move_iterator(held.elements.begin() + read));
  Result<R> record = json_value::read_record_array<R>(std::move(members));
  if (!record || held.elements.size() == read) return record;
  if (path == Path::Text) {
    const auto [line, column] = held.element_positions[kSize];
    return std::unexpected(DecodeError::syntax(DecodeErrorKind::TrailingCharacters, line, column));
  }
  return std::unexpected(DecodeError::invalid_length(
      held.elements.size(), json_record::sequence_length_expectation(kSize)));
}

template <typename R>
Result<LoginResponse> read_variant(Held& held, Path path) {
  Result<R> record = [&] {
    if (!held.is_map) return read_held_sequence<R>(held, path);
    HeldWalk walk(held.members);
    return json_value::read_record_members<R>(walk);
  }();
  if (!record) return std::unexpected(std::move(record.error()));
  return LoginResponse{std::move(*record)};
}

Result<LoginResponse> read_held(LoginResponseTag tag, Held& held, Path path) {
  switch (tag) {
    case LoginResponseTag::Tokens:
      return read_variant<TokenPair>(held, path);
    case LoginResponseTag::TwoFactorRequired:
      return read_variant<TwoFactorChallenge>(held, path);
  }
  return std::unexpected(DecodeError::custom("unreachable sign-in answer variant"));
}

Result<LoginResponse> secret(Result<LoginResponse> answer) {
  if (!answer) answer.error().mark_secret();
  return answer;
}

// --- text path -------------------------------------------------------------------------------

Result<LoginResponseTag> tag_from_text(json_text::Reader& reader) {
  if (reader.peek_after_whitespace() != '"') {
    return std::unexpected(json_text::wrong_type_here(reader, kExpectTag));
  }
  std::string name;
  if (auto read = reader.read_string(name); !read) return std::unexpected(read.error());
  auto tag = LoginResponse::match_tag(name);
  if (!tag) return std::unexpected(reader.located(std::move(tag.error())));
  return tag;
}

// The object form, from after its "{" to its "}" (left unread).
Result<LoginResponseTag> split_map_from_text(json_text::Reader& reader, Held& held) {
  std::optional<LoginResponseTag> tag;
  for (bool first = true;; first = false) {
    auto more = reader.next_member(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto key = reader.read_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key == kTagKey) {
      if (tag) {
        return std::unexpected(reader.located(DecodeError::duplicate_field(std::string(kTagKey))));
      }
      if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
      auto read = tag_from_text(reader);
      if (!read) return std::unexpected(std::move(read.error()));
      tag = *read;
      continue;
    }
    std::string name(*key);
    if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
    auto value = reader.read_any_value();
    if (!value) return std::unexpected(std::move(value.error()));
    held.members.emplace_back(std::move(name), std::move(*value));
  }
  if (!tag) {
    return std::unexpected(reader.located(DecodeError::missing_field(std::string(kTagKey))));
  }
  return *tag;
}

// The array form, from after its "[" to its "]" (left unread).
Result<LoginResponseTag> split_seq_from_text(json_text::Reader& reader, Held& held) {
  held.is_map = false;
  auto more = reader.next_element(true);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) {
    return std::unexpected(reader.located(DecodeError::missing_field(std::string(kTagKey))));
  }
  auto tag = tag_from_text(reader);
  if (!tag) return tag;
  while (true) {
    more = reader.next_element(false);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    held.element_positions.emplace_back(reader.line(), reader.column());
    auto value = reader.read_any_value();
    if (!value) return std::unexpected(std::move(value.error()));
    held.elements.push_back(std::move(*value));
  }
  return tag;
}

Result<LoginResponse> login_response_from_text(json_text::Reader& reader) {
  const int c = reader.peek_after_whitespace();
  if (c != '{' && c != '[') {
    if (c == json_text::kEnd) {
      return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingValue));
    }
    return std::unexpected(json_text::wrong_type_here(reader, kExpectAnswer));
  }
  if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
  reader.advance();
  Held held;
  auto tag = c == '{' ? split_map_from_text(reader, held) : split_seq_from_text(reader, held);
  if (!tag) return std::unexpected(std::move(tag.error()));
  reader.close();
  reader.leave();
  // The variant is read once the whole answer is in; its failures stand where reading stopped.
  auto answer = read_held(*tag, held, Path::Text);
  if (!answer) return std::unexpected(reader.located(std::move(answer.error())));
  return answer;
}

Result<LoginResponse> login_response_body(json_text::Reader& reader) {
  auto answer = login_response_from_text(reader);
  if (!answer) return answer;
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return answer;
}

// --- value path ------------------------------------------------------------------------------

Result<LoginResponseTag> tag_from_value(const nlohmann::json& value) {
  if (!value.is_string()) {
    return std::unexpected(
        DecodeError::invalid_type(json_value::found_value(value), std::string(kExpectTag)));
  }
  return LoginResponse::match_tag(value.get_ref<const std::string&>());
}

Result<LoginResponse> login_response_from_value(nlohmann::json value) {
  Held held;
  std::optional<LoginResponseTag> tag;
  if (value.is_object()) {
    for (auto& [key, member] : value.get_ref<nlohmann::json::object_t&>()) {
      if (key == kTagKey) {
        // A parsed object holds each key once, so the tag cannot come twice here.
        auto read = tag_from_value(member);
        if (!read) return std::unexpected(std::move(read.error()));
        tag = *read;
      } else {
        held.members.emplace_back(key, std::move(member));
      }
    }
  } else if (value.is_array()) {
    auto& elements = value.get_ref<nlohmann::json::array_t&>();
    held.is_map = false;
    if (!elements.empty()) {
      auto read = tag_from_value(elements.front());
      if (!read) return std::unexpected(std::move(read.error()));
      tag = *read;
      held.elements.assign(std::make_move_iterator(elements.begin() + 1),
                           std::make_move_iterator(elements.end()));
    }
  } else {
    return std::unexpected(
        DecodeError::invalid_type(json_value::found_value(value), std::string(kExpectAnswer)));
  }
  if (!tag) return std::unexpected(DecodeError::missing_field(std::string(kTagKey)));
  return read_held(*tag, held, Path::Value);
}

}  // namespace

json_record::Result<TwoFactorMethod> TwoFactorChallenge::MethodReader::from_value(
    nlohmann::json& value) {
  // A held one-member object may give its name an empty object instead of null.
  if (value.is_object() && value.size() == 1) {
    nlohmann::json& member = value.begin().value();
    if (member.is_object() && member.empty()) member = nullptr;
  }
  return json_value::enum_from_value<TwoFactorMethod>(value);
}

std::expected<TokenPair, DecodeError> TokenPair::from_text(json_text::TextReader& reader) {
  return json_text::read_record<TokenPair>(reader);
}

std::expected<TokenPair, DecodeError> TokenPair::from_reader(json_text::StreamReader& reader) {
  return json_text::read_record<TokenPair>(reader);
}

std::expected<TokenPair, DecodeError> TokenPair::body_from_text(std::string_view body) {
  return json_text::read_body<TokenPair>(body);
}

std::expected<TokenPair, DecodeError> TokenPair::body_from_reader(json_text::ByteStream& body) {
  return json_text::read_body<TokenPair>(body);
}

std::expected<TokenPair, DecodeError> TokenPair::from_value(nlohmann::json value) {
  return json_value::read_record<TokenPair>(std::move(value));
}

std::expected<LoginResponse, DecodeError> LoginResponse::from_text(json_text::TextReader& reader) {
  return secret(login_response_from_text(reader));
}

std::expected<LoginResponse, DecodeError> LoginResponse::from_reader(
    json_text::StreamReader& reader) {
  return secret(login_response_from_text(reader));
}

std::expected<LoginResponse, DecodeError> LoginResponse::body_from_text(std::string_view body) {
  json_text::TextReader reader(body);
  return secret(login_response_body(reader));
}

std::expected<LoginResponse, DecodeError> LoginResponse::body_from_reader(
    json_text::ByteStream& body) {
  json_text::StreamReader reader(body);
  return secret(login_response_body(reader));
}

std::expected<LoginResponse, DecodeError> LoginResponse::from_value(nlohmann::json value) {
  return secret(login_response_from_value(std::move(value)));
}

std::expected<TokenPair, DecodeError> exchange_answer_from_value(nlohmann::json value) {
  // The first reading takes its value over, so it gets a copy: the second needs the answer
  // as it came.
  auto answer = LoginResponse::from_value(value);
  if (answer) {
    if (const TokenPair* tokens = answer->tokens()) return *tokens;
  }
  return TokenPair::from_value(std::move(value));
}

}  // namespace protocol
