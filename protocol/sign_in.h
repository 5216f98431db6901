// The records of signing in to the archive server: the description of the signing-in device,
// the four request bodies (password sign-in, second step, browser code exchange, token refresh)
// and the answers (the token pair, the second-step challenge, and the sign-in answer that holds
// one of the two, tagged by its member "result").
//
// The bodies and the token pair carry passwords, codes and tokens. None of these records has a
// log rendering or a stream operator, and a failure decoding them names what it found by its
// JSON type only, so a secret cannot reach a log line through them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/json_text/byte_stream.h"
#include "protocol/wire_enums.h"

namespace protocol {

namespace json_pretty {
class Object;
}  // namespace json_pretty

namespace json_text {
class TextReader;
class StreamReader;
}  // namespace json_text

// The device that signs in. A plain value, copied freely.
struct DeviceInfo {
  std::string device_id{};  // random UUID v4, drawn once and kept in the settings
  std::string name{};       // the host name
  DeviceOs os = DeviceOs::Linux;
  std::string os_version{};  // the operating system's description
  std::string client_version{};

  // The indented JSON object of the five members.
  std::string serialize() const;
  // The five members, into an object being written (the "device" of a sign-in body).
  void write_members(json_pretty::Object& object) const;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// Body of the password sign-in, POST auth/login.
struct LoginRequest {
  std::string email{};  // as typed
  std::string password{};
  DeviceInfo device{};

  std::string serialize() const;
};

// Body of the second sign-in step, POST auth/2fa.
struct TwoFactorRequest {
  std::string challenge_id{};
  TwoFactorMethod method = TwoFactorMethod::Totp;
  std::string code{};

  std::string serialize() const;
};

// Body of the code exchange that ends a browser sign-in, POST auth/exchange. Without a device
// the member is left out, never written as null.
struct ExchangeRequest {
  std::string code{};
  std::string code_verifier{};  // the proof-key verifier of the same sign-in (RFC 7636)
  std::string device_name{};
  std::optional<DeviceInfo> device{};

  std::string serialize() const;
};

// Body of the token refresh, POST auth/refresh.
struct RefreshRequest {
  std::string refresh_token{};

  std::string serialize() const;
};

// The tokens of a signed-in device.
struct TokenPair {
  std::string access_token{};
  std::uint64_t access_expires_in_s = 0;
  std::string refresh_token{};
  std::string device_id{};  // as the server knows the device
  std::optional<std::uint64_t> refresh_expires_in_s{};

  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare_secret<TokenPair>(
        "TokenPair", required("access_token", &TokenPair::access_token),
        required("access_expires_in_s", &TokenPair::access_expires_in_s),
        required("refresh_token", &TokenPair::refresh_token),
        required("device_id", &TokenPair::device_id),
        optional("refresh_expires_in_s", &TokenPair::refresh_expires_in_s));
  }

  // An object member by member (a repeated member fails), or an array of 4 or 5 elements (more
  // fail as trailing characters), at the reader's position.
  static std::expected<TokenPair, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<TokenPair, DecodeError> from_reader(json_text::StreamReader& reader);
  // A whole answer body: the record, then nothing but whitespace.
  static std::expected<TokenPair, DecodeError> body_from_text(std::string_view body);
  static std::expected<TokenPair, DecodeError> body_from_reader(json_text::ByteStream& body);
  // A parsed value, taken over: the members in key order, a key repeated in the text read with
  // its last value, an array of more than 5 elements a wrong length.
  static std::expected<TokenPair, DecodeError> from_value(nlohmann::json value);

  friend bool operator==(const TokenPair&, const TokenPair&) = default;
};

// A pending second sign-in step.
struct TwoFactorChallenge {
  std::string challenge_id{};
  std::vector<TwoFactorMethod> methods{};  // in the server's order; may be empty
  std::uint64_t expires_in_s = 0;

  // A method of the challenge as the sign-in answer holds it: a name, or an object whose one
  // member names it and holds null or an empty object.
  struct MethodReader {
    using Value = TwoFactorMethod;
    static json_record::Result<TwoFactorMethod> from_value(nlohmann::json& value);
  };

  // Read only from the members a sign-in answer holds beside its tag.
  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare<TwoFactorChallenge>(
        "TwoFactorChallenge", required("challenge_id", &TwoFactorChallenge::challenge_id),
        required<ListOf<MethodReader>>("methods", &TwoFactorChallenge::methods),
        required("expires_in_s", &TwoFactorChallenge::expires_in_s));
  }

  friend bool operator==(const TwoFactorChallenge&, const TwoFactorChallenge&) = default;
};

// The texts of the member "result" that tag a sign-in answer, in the order of its variants.
struct LoginResponseTagDef {
  enum Value : std::uint8_t { Tokens, TwoFactorRequired };
  static constexpr std::array<std::string_view, 2> kWireNames{"tokens", "two_factor_required"};
  static constexpr UnknownName kUnknownName = UnknownName::Fails;
};
using LoginResponseTag = WireEnum<LoginResponseTagDef>;

// The answer of a password sign-in: the tokens, or the request for a second step.
struct LoginResponse {
  std::variant<TokenPair, TwoFactorChallenge> value;

  LoginResponseTag tag() const { return static_cast<LoginResponseTag::Value>(value.index()); }
  const TokenPair* tokens() const { return std::get_if<TokenPair>(&value); }
  const TwoFactorChallenge* two_factor() const { return std::get_if<TwoFactorChallenge>(&value); }

  // 0 for "tokens", 1 for "two_factor_required"; any other text is an unknown-variant failure
  // naming the text and the two expected ones.
  static std::expected<LoginResponseTag, DecodeError> match_tag(std::string_view text) {
    return LoginResponseTag::match_name(text);
  }

  // An object whose member "result" (anywhere in it, once) tags the variant and whose other
  // members are the variant's, or an array of the tag and then the variant's members in order.
  // Every failure names what it found by its JSON type only.
  static std::expected<LoginResponse, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<LoginResponse, DecodeError> from_reader(json_text::StreamReader& reader);
  static std::expected<LoginResponse, DecodeError> body_from_text(std::string_view body);
  static std::expected<LoginResponse, DecodeError> body_from_reader(json_text::ByteStream& body);
  // The same from a parsed value, taken over: members in key order, and an array with more
  // members than the variant has a wrong length.
  static std::expected<LoginResponse, DecodeError> from_value(nlohmann::json value);

  friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};

// The answer of the browser sign-in's code exchange: read as a sign-in answer first, whose
// tokens it gives; when that fails or asks for a second step, the same answer is read again as
// a bare token pair, and that reading's failure is the answer's failure.
std::expected<TokenPair, DecodeError> exchange_answer_from_value(nlohmann::json value);

}  // namespace protocol
