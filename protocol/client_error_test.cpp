/*
 * Checks that a client error keeps the kind and payload its factory gave it and that its text
 * joins the kind's prefix with the payload's own text. The last test covers the rule that an
 * accessor may be called only for the kind it belongs to.
 */
#include "protocol/client_error.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace client_error_test {

TEST(ClientError, TextsCarryTheItalianPrefixOfTheirKind) {
  ApiError api;
  api.code = ErrorCode::RateLimited;
  api.message = "riprova fra 30 s";
  struct Case {
    ClientError error;
    ClientError::Kind kind;
    std::string text;
  };
  // The Api row has two prefixes: the kind's, then the code name that ApiError::text puts before
  // the message. An empty text leaves the prefix alone.
  const std::vector<Case> cases = {
      {ClientError::api(api), ClientError::Kind::Api,
       "errore del server: RateLimited: riprova fra 30 s"},
      {ClientError::network("not_sent: connection refused"), ClientError::Kind::Network,
       "errore di rete: not_sent: connection refused"},
      {ClientError::protocol("json: missing field `cursor`"), ClientError::Kind::Protocol,
       "protocollo: json: missing field `cursor`"},
      {ClientError::keychain("in attesa del portachiavi (finestra di sblocco del sistema)"),
       ClientError::Kind::Keychain,
       "portachiavi non disponibile: in attesa del portachiavi (finestra di sblocco del "
       "sistema)"},
      {ClientError::network(""), ClientError::Kind::Network, "errore di rete: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(ClientError, KeepsItsPayload) {
  const ApiError api{.code = ErrorCode::ClientTooOld, .min_version = std::string("2.1.0")};
  ClientError error = ClientError::api(api);
  EXPECT_EQ(error.api_error(), api);
  // The accessor returns a reference into the error, so the change must show in the next read.
  error.api_error().set_origin_http_status(426);
  EXPECT_EQ(error.api_error().origin->http_status, 426);

  EXPECT_EQ(ClientError::protocol("indirizzo non valido").detail(), "indirizzo non valido");
  // Equal texts of different kinds are not equal errors.
  EXPECT_NE(ClientError::network("x"), ClientError::protocol("x"));
  EXPECT_EQ(ClientError::keychain("x"), ClientError::keychain("x"));
}

// Each statement dies in a child process, and its error output must contain the given words.
TEST(ClientErrorDeathTest, AskingAServerErrorForTheWrongPayloadIsAFault) {
  EXPECT_DEATH((void)ClientError::network("x").api_error(), "ApiError");
  EXPECT_DEATH((void)ClientError::api(ApiError{}).detail(), "text of its own");
}

}  // namespace client_error_test
}  // namespace
}  // namespace protocol
