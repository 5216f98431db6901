/*
 * Turns curl's report of a failed transfer into one failure kind with a readable description.
 * classify looks at the proxy's CONNECT status first, then at curl's code; where that code only
 * says that a connection broke, by_errno narrows it down by the system's error number. Both build
 * their result through failure, which adds curl's message. kind_name stands apart and maps a kind
 * to its fixed text. The functions keep no state, so the result depends on the outcome alone.
 */
#include "http/transport/transport_failure.h"

#include <cerrno>

#include <curl/curl.h>

namespace http::transport {
namespace {

TransportFailure failure(TransportFailureKind kind, const std::string& what,
                         const CurlOutcome& outcome) {
  std::string description = what;
  // With "connect timeout" and the message "no answer" this gives "connect timeout: no answer"; an
  // empty message leaves the short text without a dangling colon.
  if (!outcome.message.empty()) description += ": " + outcome.message;
  return {kind, std::move(description)};
}

// A failure on a connection, told by the system's error number.
TransportFailure by_errno(const CurlOutcome& outcome, TransportFailureKind otherwise,
                          const std::string& what) {
  // The number only refines what curl's code already said. Under CURLE_COULDNT_CONNECT,
  // ECONNREFUSED gives ConnectionRefused, while 0 (none reported) reaches the default and gives
  // the caller's ConnectionFailed.
  switch (outcome.os_errno) {
    case ECONNREFUSED:
      return failure(TransportFailureKind::ConnectionRefused, "connection refused", outcome);
    case ECONNRESET:
    case EPIPE:
      return failure(TransportFailureKind::ConnectionReset, "connection reset", outcome);
    case ECONNABORTED:
      return failure(TransportFailureKind::ConnectionAborted, "connection aborted", outcome);
    case EHOSTUNREACH:
      return failure(TransportFailureKind::HostUnreachable, "host unreachable", outcome);
    case ENETUNREACH:
      return failure(TransportFailureKind::NetworkUnreachable, "network unreachable", outcome);
    case EADDRNOTAVAIL:
      return failure(TransportFailureKind::AddressNotAvailable, "address not available", outcome);
    case ENETDOWN:
      return failure(TransportFailureKind::NetworkDown, "network down", outcome);
    default:
      return failure(otherwise, what, outcome);
  }
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name. The texts are literals: the caller must not free them.
const char* kind_name(TransportFailureKind kind) {
  switch (kind) {
    case TransportFailureKind::ProxyTunnelRefused:
      return "proxy_tunnel_refused";
    case TransportFailureKind::ProxyAuthRequired:
      return "proxy_auth_required";
    case TransportFailureKind::Tls:
      return "tls";
    case TransportFailureKind::ConnectionRefused:
      return "connection_refused";
    case TransportFailureKind::ConnectionReset:
      return "connection_reset";
    case TransportFailureKind::ConnectionAborted:
      return "connection_aborted";
    case TransportFailureKind::HostUnreachable:
      return "host_unreachable";
    case TransportFailureKind::NetworkUnreachable:
      return "network_unreachable";
    case TransportFailureKind::AddressNotAvailable:
      return "address_not_available";
    case TransportFailureKind::NetworkDown:
      return "network_down";
    case TransportFailureKind::ResolveTimeout:
      return "resolve_timeout";
    case TransportFailureKind::ConnectTimeout:
      return "connect_timeout";
    case TransportFailureKind::Timeout:
      return "timeout";
    case TransportFailureKind::HostNotFound:
      return "host_not_found";
    case TransportFailureKind::ConnectionFailed:
      return "connection_failed";
    case TransportFailureKind::Url:
      return "url";
    case TransportFailureKind::ProtocolViolation:
      return "protocol_violation";
    case TransportFailureKind::Insecure:
      return "insecure";
    case TransportFailureKind::BodyTooLarge:
      return "body_too_large";
    case TransportFailureKind::Other:
      return "other";
  }
  // Reached only when the value is none of the enumerators.
  return "other";
}

TransportFailure classify(const CurlOutcome& outcome) {
  // A proxy that refused the tunnel: whatever curl calls it, the CONNECT status tells.
  if (outcome.through_proxy && outcome.connect_code >= 300) {
    // A status of 407 gives ProxyAuthRequired and 502 gives ProxyTunnelRefused, both with the same
    // wording and the number at its end. A status of 200, or 0 when there was no CONNECT answer,
    // does not enter this branch and is judged by curl's code below.
    const bool credentials = outcome.connect_code == 407 || outcome.connect_code == 401;
    return failure(credentials ? TransportFailureKind::ProxyAuthRequired
                               : TransportFailureKind::ProxyTunnelRefused,
                   "proxy tunnel refused: response " + std::to_string(outcome.connect_code),
                   outcome);
  }
  switch (static_cast<CURLcode>(outcome.code)) {
    case CURLE_OPERATION_TIMEDOUT:
      // The order matters: a transfer whose name was not resolved is not connected either, so
      // testing the connection first would report a slow lookup as ConnectTimeout.
      if (!outcome.resolved) {
        return failure(TransportFailureKind::ResolveTimeout, "name resolution timeout", outcome);
      }
      if (!outcome.connected) {
        return failure(TransportFailureKind::ConnectTimeout, "connect timeout", outcome);
      }
      return failure(TransportFailureKind::Timeout, "timeout", outcome);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return failure(TransportFailureKind::HostNotFound, "host not found", outcome);
    case CURLE_COULDNT_CONNECT:
      return by_errno(outcome, TransportFailureKind::ConnectionFailed, "connection failed");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
      // A reset during the handshake is a connection failure, not a certificate problem.
      if (outcome.os_errno == ECONNRESET)
        return by_errno(outcome, TransportFailureKind::Tls, "tls");
      // Of the system's numbers only ECONNRESET changes the kind for these codes; with another
      // one, such as EPIPE, the failure stays Tls.
      return failure(TransportFailureKind::Tls, "tls", outcome);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return by_errno(outcome, TransportFailureKind::Other, "connection error");
    case CURLE_URL_MALFORMAT:
      return failure(TransportFailureKind::Url, "unusable URL", outcome);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return failure(TransportFailureKind::Insecure, "insecure: scheme not allowed", outcome);
    // In this group curl got no usable answer from the peer: an empty reply, a body shorter than
    // announced, broken HTTP/2 framing or an encoding it could not undo.
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
      return failure(TransportFailureKind::ProtocolViolation, "protocol violation", outcome);
    // Codes without a case end here, among them CURLE_WRITE_ERROR and CURLE_ABORTED_BY_CALLBACK,
    // which come from our side's callbacks. BodyTooLarge is never given by this function.
    default:
      return failure(TransportFailureKind::Other, "transfer failed", outcome);
  }
}

}  // namespace http::transport
