// A scripted HTTP server on 127.0.0.1 for transport tests, plain or TLS: each accepted
// connection runs the test's script on a thread of its own, with the raw socket at hand, so a
// test can answer, delay, dribble a byte at a time, stall, close or reset exactly where it wants,
// and can see the request bytes exactly as they came. Every wait is bounded and ends when the
// server stops; the destructor stops it and joins every thread.
//
// ConnectProxy, on top of it, is an HTTP proxy that answers CONNECT (200, 403 or 407), checks
// Basic credentials and relays tunnels to 127.0.0.1 only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "testing/test_ca.h"

namespace test_support {

class RawServer;

// One accepted connection, used by the script's thread only.
class RawConnection {
 public:
  // The connection's number, from 0, in the order of acceptance.
  std::size_t index() const { return index_; }

  // Reads one request: the head up to the blank line, then as many body bytes as its
  // Content-Length says. Records the bytes with the server. Empty when the peer closed or the
  // limit passed first.
  std::string read_request(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads whatever comes within `limit`, up to `max` bytes.
  std::string read_some(std::size_t max, std::chrono::milliseconds limit);

  // False when the peer is gone.
  bool send(std::string_view bytes);
  // Sends one byte at a time with a pause after each.
  bool dribble(std::string_view bytes, std::chrono::milliseconds pause);
  // Waits without sending until the peer closes, the server stops or `limit` passes.
  void stall(std::chrono::milliseconds limit);
  void sleep(std::chrono::milliseconds pause);
  // An orderly close.
  void close();
  // A close that sends RST (SO_LINGER 0).
  void reset();

  // Relays bytes both ways between this connection and `peer_fd` until one side closes or the
  // server stops.
  void relay(int peer_fd);

  bool stopping() const;

 private:
  friend class RawServer;
  RawConnection(RawServer& server, int fd, SSL* ssl, std::size_t index)
      : server_(server), fd_(fd), ssl_(ssl), index_(index) {}
  // Waits until bytes can be read; false on time-out or stop.
  bool wait_readable(std::chrono::steady_clock::time_point deadline);
  long read_into(char* buffer, std::size_t size);

  RawServer& server_;
  int fd_;
  SSL* ssl_;
  std::size_t index_;
  std::string pending_;  // read past the last request
};

using RawScript = std::function<void(RawConnection&)>;

class RawServer {
 public:
  // TLS with `certificate` when given; plain otherwise.
  explicit RawServer(RawScript script, const CertAndKey* certificate = nullptr);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://HOST:PORT" or "http://HOST:PORT".
  std::string url(std::string_view host = "127.0.0.1") const;

  // The requests read so far, each exactly as sent.
  std::vector<std::string> requests() const;
  std::size_t connections() const { return accepted_.load(); }

  // Stops accepting, ends every script's waits and joins the threads.
  void stop();
  bool stopping() const { return stopping_.load(); }

 private:
  friend class RawConnection;
  void accept_loop();
  void serve(int fd, std::size_t index);
  void record(std::string request);

  RawScript script_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex threads_mutex_;  // guards workers_
  std::vector<std::thread> workers_;
  mutable std::mutex requests_mutex_;  // guards requests_
  std::vector<std::string> requests_;
};

struct ConnectProxyOptions {
  int answer = 200;                         // 200, 401, 403 or 407 to every CONNECT
  std::optional<std::string> credentials;   // "user:password" demanded, else `refused`
  int refused = 407;                        // 407, or 401 as some proxies answer wrong credentials
  const CertAndKey* certificate = nullptr;  // the proxy itself over TLS
};

class ConnectProxy {
 public:
  explicit ConnectProxy(ConnectProxyOptions options = {});

  std::uint16_t port() const { return server_.port(); }
  // "http://127.0.0.1:PORT" (or https), optionally with user information.
  std::string url(std::string_view user_info = {}) const;
  // Tunnels opened so far.
  std::size_t tunnels() const { return tunnels_.load(); }
  // The CONNECT requests as they came.
  std::vector<std::string> requests() const { return server_.requests(); }

 private:
  void handle(RawConnection& connection);

  ConnectProxyOptions options_;
  std::atomic<std::size_t> tunnels_{0};
  RawServer server_;
};

}  // namespace test_support
