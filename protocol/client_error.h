// The one error of every call into the archive server, used from the client up through the
// engine, the service and the commands: the server answered with an error (`Api`), the exchange
// failed on the way (`Network`), the answer or the address is not one the client can use
// (`Protocol`), or the credential store failed (`Keychain`). Callers decide by kind, by the
// server's code, and by the text prefixes the client puts on the last three.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "protocol/api_error.h"

namespace protocol {

// A plain value, copied freely.
class ClientError {
 public:
  enum class Kind : std::uint8_t { Api, Network, Protocol, Keychain };

  static ClientError api(ApiError error);
  static ClientError network(std::string text);
  static ClientError protocol(std::string text);
  static ClientError keychain(std::string text);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  // The server's error; only for Api.
  const ApiError& api_error() const;
  ApiError& api_error();
  // The failure's own text; only for Network, Protocol and Keychain.
  const std::string& detail() const;

  // What the log and error messages show for a failed call, e.g.
  // "errore del server: RateLimited: troppe richieste" or "protocollo: json: ...".
  std::string text() const;

  // A Network error whose text holds "timeout" or "Timeout": the exchange ran out of time.
  bool is_timeout() const;
  // A Protocol error whose text begins with "tls": the server's certificate was refused.
  bool is_tls() const;

  friend bool operator==(const ClientError&, const ClientError&) = default;

 private:
  struct Network {
    std::string text;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct Protocol {
    std::string text;
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  struct Keychain {
    std::string text;
    friend bool operator==(const Keychain&, const Keychain&) = default;
  };
  // In the order of Kind.
  using Payload = std::variant<ApiError, Network, Protocol, Keychain>;

  explicit ClientError(Payload payload) : payload_(std::move(payload)) {}

  Payload payload_;
};

}  // namespace protocol
