// The requests sent without an access token: password sign-in, the second step, the browser
// code exchange, the token refresh, the server information, and the probe that tells whether a
// typed address is an archive server this client can use.
//
// Each is paced, goes through the core's current agent with the headers Accept,
// Accept-Language and X-Client-Version in that order and no Authorization, and reports a
// transport failure to the router before mapping it. Bodies are the indented sign-in forms.
// Passwords, codes, verifiers and tokens never reach an error text: the transport's failures
// carry no bodies, and decoding failures of token records name JSON types only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "http/core/http_core.h"
#include "protocol/client_error.h"
#include "protocol/server_info.h"
#include "protocol/sign_in.h"

namespace http {

// A page the probe reads is cut at this; a longer one counts as empty.
inline constexpr std::size_t kProbePageLimit = 0x200000;

[[nodiscard]] std::expected<protocol::LoginResponse, protocol::ClientError> password_login(
    HttpCore& core, const protocol::LoginRequest& request);
[[nodiscard]] std::expected<protocol::TokenPair, protocol::ClientError> send_two_factor_code(
    HttpCore& core, const protocol::TwoFactorRequest& request);
[[nodiscard]] std::expected<protocol::TokenPair, protocol::ClientError> exchange_login_code(
    HttpCore& core, const protocol::ExchangeRequest& request);
[[nodiscard]] std::expected<protocol::TokenPair, protocol::ClientError> refresh_tokens(
    HttpCore& core, const protocol::RefreshRequest& request);
[[nodiscard]] std::expected<protocol::ServerInfo, protocol::ClientError> fetch_server_info(
    HttpCore& core);

// Why a typed address is not a server this client can use.
struct ProbeError {
  struct Client {
    protocol::ClientError error;
  };
  struct ProductPage {};     // a page of the product, without a usable sync API
  struct UnsupportedApi {};  // another API version, an unreadable description, or no "tus"
  struct NotArchive {};      // nothing there looks like the product
  struct Forbidden {};       // a 403 without a more precise code
  std::variant<Client, ProductPage, UnsupportedApi, NotArchive, Forbidden> value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

struct ProbeAnswer {
  std::uint16_t status = 0;
  std::string body;  // empty when it could not be read within kProbePageLimit
};

[[nodiscard]] std::expected<ProbeAnswer, protocol::ClientError> probe_get(HttpCore& core,
                                                                          const std::string& url);
// The error of a probed answer, from its body or its status alone (no headers).
[[nodiscard]] protocol::ClientError read_probe_error(std::uint16_t status, std::string_view body);
[[nodiscard]] std::expected<protocol::ServerInfo, ProbeError> check_discovery_answer(
    std::uint16_t status, std::string_view body);
// Whether the page, read as UTF-8 with invalid bytes replaced and lower-cased, holds one of the
// product's markers.
bool looks_like_product_page(std::string_view body);
[[nodiscard]] std::expected<protocol::ServerInfo, ProbeError> probe_server(HttpCore& core);

}  // namespace http
