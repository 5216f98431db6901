/*
 * Builds the four kinds of client error and reads them back. Each factory wraps its argument in
 * one alternative of the payload, whose index is the kind, so the order of the alternatives and of
 * Kind must stay the same. The accessors check the kind before they touch the payload, and text,
 * is_tls and is_timeout go through them.
 */
#include "protocol/client_error.h"

#include <string_view>
#include <utility>

#include "platform/check.h"

namespace protocol {
namespace {

std::string_view prefix(ClientError::Kind kind) {
  switch (kind) {
    case ClientError::Kind::Api:
      return "errore del server: ";
    case ClientError::Kind::Network:
      return "errore di rete: ";
    case ClientError::Kind::Protocol:
      return "protocollo: ";
    case ClientError::Kind::Keychain:
      return "portachiavi non disponibile: ";
  }
  // Reached only by a value outside the enumeration, since each kind returns above.
  return {};
}

}  // namespace

ClientError ClientError::api(ApiError error) { return ClientError(Payload(std::move(error))); }

ClientError ClientError::network(std::string text) {
  return ClientError(Payload(Network{std::move(text)}));
}

ClientError ClientError::protocol(std::string text) {
  return ClientError(Payload(Protocol{std::move(text)}));
}

ClientError ClientError::keychain(std::string text) {
  return ClientError(Payload(Keychain{std::move(text)}));
}

const ApiError& ClientError::api_error() const {
  CHECK(kind() == Kind::Api, "only a server error carries an ApiError");
  return std::get<ApiError>(payload_);
}

ApiError& ClientError::api_error() {
  CHECK(kind() == Kind::Api, "only a server error carries an ApiError");
  return std::get<ApiError>(payload_);
}

const std::string& ClientError::detail() const {
  switch (kind()) {
    case Kind::Network:
      return std::get<Network>(payload_).text;
    case Kind::Protocol:
      return std::get<Protocol>(payload_).text;
    case Kind::Keychain:
      return std::get<Keychain>(payload_).text;
    case Kind::Api:
      break;
  }
  // The failed check ends the process, so no reference is ever returned; the line after it tells
  // the compiler so.
  CHECK(false, "a server error has an ApiError, not a text of its own");
  __builtin_unreachable();
}

std::string ClientError::text() const {
  std::string out(prefix(kind()));
  out += kind() == Kind::Api ? api_error().text() : detail();
  return out;
}

// The kind is tested first because detail() ends the process on an Api error.
bool ClientError::is_tls() const { return kind() == Kind::Protocol && detail().starts_with("tls"); }

bool ClientError::is_timeout() const {
  if (kind() != Kind::Network) return false;
  const std::string& text = detail();
  return text.find("timeout") != std::string::npos || text.find("Timeout") != std::string::npos;
}

}  // namespace protocol
