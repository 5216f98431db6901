/*
 * Checks the parts of the answer handling that need no server: the mapping of transport failures
 * to ClientError, the recognition of timeouts by text, and the parsing of numeric headers. Two of
 * the tests run a table of inputs and expected results through one function, and the third checks
 * is_timeout directly on texts like those the mapping produces. No state is shared between the
 * tests, so their order doesn't matter.
 */
#include "http/core/answers.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace http {
namespace {
namespace core_answers_test {

using protocol::ClientError;
using transport::TransportFailure;
using transport::TransportFailureKind;

// The loop checks only the rows listed, so a new kind needs its own row here as well as a case in
// map_transport_error.
TEST(MapTransportError, EveryKindGetsItsPrefix) {
  struct Case {
    TransportFailureKind kind;
    std::string description;
    ClientError expected;
  };
  // The two ProxyAuthRequired rows differ only in the response number, 407 and 401, and get the
  // same prefix: the kind decides, not the text. The Tls row starts with "tls: " and must come out
  // with it once. The Insecure row shows its description being replaced.
  const Case cases[] = {
      {TransportFailureKind::ProxyAuthRequired, "proxy tunnel refused: response 407",
       ClientError::network("proxy_auth_required: proxy tunnel refused: response 407")},
      {TransportFailureKind::ProxyAuthRequired, "proxy tunnel refused: response 401",
       ClientError::network("proxy_auth_required: proxy tunnel refused: response 401")},
      {TransportFailureKind::ProxyTunnelRefused, "proxy tunnel refused: response 403",
       ClientError::network("not_sent: proxy tunnel refused: response 403")},
      {TransportFailureKind::Tls, "tls: certificate verify failed",
       ClientError::protocol("tls: certificate verify failed")},
      {TransportFailureKind::ConnectionRefused, "connection refused",
       ClientError::network("not_sent: connection refused")},
      {TransportFailureKind::ConnectionReset, "connection reset",
       ClientError::network("connection reset")},
      {TransportFailureKind::ConnectionAborted, "connection aborted",
       ClientError::network("connection aborted")},
      {TransportFailureKind::HostUnreachable, "host unreachable",
       ClientError::network("not_sent: host unreachable")},
      {TransportFailureKind::NetworkUnreachable, "network unreachable",
       ClientError::network("not_sent: network unreachable")},
      {TransportFailureKind::AddressNotAvailable, "address not available",
       ClientError::network("not_sent: address not available")},
      {TransportFailureKind::NetworkDown, "network down",
       ClientError::network("not_sent: network down")},
      {TransportFailureKind::ResolveTimeout, "timeout: risoluzione del nome: tempo scaduto",
       ClientError::network("not_sent: timeout: risoluzione del nome: tempo scaduto")},
      {TransportFailureKind::ConnectTimeout, "connect timeout",
       ClientError::network("not_sent: connect timeout")},
      {TransportFailureKind::Timeout, "timeout", ClientError::network("timeout")},
      {TransportFailureKind::HostNotFound, "risoluzione del nome: nessun indirizzo",
       ClientError::network("not_sent: risoluzione del nome: nessun indirizzo")},
      {TransportFailureKind::ConnectionFailed, "connection failed",
       ClientError::network("not_sent: connection failed")},
      {TransportFailureKind::Url, "unusable URL: bad",
       ClientError::protocol("indirizzo: unusable URL: bad")},
      {TransportFailureKind::ProtocolViolation, "weird status line",
       ClientError::network("protocollo HTTP: weird status line")},
      {TransportFailureKind::Insecure, "insecure: scheme http",
       ClientError::protocol("insecure: serve https")},
      {TransportFailureKind::BodyTooLarge, "body over 10 bytes",
       ClientError::network("body over 10 bytes")},
      {TransportFailureKind::Other, "answer headers over 65536 bytes",
       ClientError::network("answer headers over 65536 bytes")},
  };
  for (const Case& c : cases) {
    // All rows fail on this same line, so the kind's name is printed to tell which one it was.
    EXPECT_EQ(map_transport_error(TransportFailure{c.kind, c.description}), c.expected)
        << transport::kind_name(c.kind);
  }
}

TEST(ClientErrorTimeout, OnlyNetworkTextsWithTimeout) {
  // The word is found behind the "not_sent: " prefix too, and the next check expects it with a
  // capital T.
  EXPECT_TRUE(
      ClientError::network("not_sent: timeout: risoluzione del nome: tempo scaduto").is_timeout());
  EXPECT_TRUE(ClientError::network("Timeout was reached").is_timeout());
  EXPECT_FALSE(ClientError::network("connection reset").is_timeout());
  // The word alone isn't enough: a Protocol error that contains it is not a timeout.
  EXPECT_FALSE(ClientError::protocol("json: timeout").is_timeout());
}

TEST(ParseHeaderNumber, DecimalsWithinSixtyFourBits) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::uint64_t> expected;
  };
  // 18446744073709551615 is the largest value that fits in 64 bits; one more must give none
  // instead of wrapping to 0. One "+" is accepted, but not alone or doubled. In "4\x7f" the valid
  // digit doesn't help, because the DEL byte lies just above '~' and rejects the whole value, as
  // do the two bytes above ASCII in the row after it.
  const Case cases[] = {
      {"42", 42u},
      {" \t+5 ", 5u},
      {"0", 0u},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"4\x7f", std::nullopt},
      {"\xC3\xA9", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The row without a value is labelled "(absent)", which keeps it apart from the empty string
    // in a failure message.
    EXPECT_EQ(parse_header_number(c.value), c.expected) << c.value.value_or("(absent)");
  }
}

}  // namespace core_answers_test
}  // namespace
}  // namespace http
