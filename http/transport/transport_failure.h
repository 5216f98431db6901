// Why an exchange with the server produced no usable HTTP answer, told apart as finely as the
// client's callers need: whether the request can have reached the server, whether switching to
// another proxy may help, and whether it was a time-out. Descriptions are our own short texts
// with curl's words appended; they never carry headers or bodies. Every time-out's description
// contains "timeout".
#pragma once

#include <string>

namespace http::transport {

enum class TransportFailureKind : unsigned char {
  ProxyTunnelRefused,  // the proxy answered CONNECT with an error status other than below
  // The proxy answered CONNECT with 407, or with 401, which some proxies send for credentials
  // they refuse: a 401 to a CONNECT is the proxy's, since the server was never reached.
  ProxyAuthRequired,
  Tls,  // TLS set-up or certificate verification failed
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  HostUnreachable,
  NetworkUnreachable,
  AddressNotAvailable,
  NetworkDown,
  ResolveTimeout,  // name resolution took longer than allowed
  ConnectTimeout,  // connection set-up took longer than allowed
  Timeout,         // any other time-out: waiting for the answer or its body
  HostNotFound,
  ConnectionFailed,   // no connection, for another reason
  Url,                // the URL cannot be used
  ProtocolViolation,  // the server broke HTTP
  Insecure,           // a scheme the agent may not use; nothing was sent
  BodyTooLarge,       // the body exceeds the reader's limit
  Other,
};

// A short stable name of the kind, for tests and log lines.
const char* kind_name(TransportFailureKind kind);

struct TransportFailure {
  TransportFailureKind kind = TransportFailureKind::Other;
  std::string description;

  bool is_timeout() const {
    return kind == TransportFailureKind::ResolveTimeout ||
           kind == TransportFailureKind::ConnectTimeout || kind == TransportFailureKind::Timeout;
  }
};

// What curl reported about a failed transfer.
struct CurlOutcome {
  int code = 0;            // CURLcode
  std::string message;     // curl's error buffer, or its text for the code
  long os_errno = 0;       // CURLINFO_OS_ERRNO
  long connect_code = 0;   // CURLINFO_HTTP_CONNECTCODE: the proxy's answer to CONNECT
  bool connected = false;  // a connection to the server (or proxy) was made
  bool resolved = false;   // the name was resolved
  bool through_proxy = false;
};

// The failure of one transfer from what curl reported.
TransportFailure classify(const CurlOutcome& outcome);

}  // namespace http::transport
