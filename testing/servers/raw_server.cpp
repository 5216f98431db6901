/*
 * Runs a loopback TCP server, with TLS when given a certificate, whose behaviour on each
 * connection is a script working on raw bytes. One thread accepts and gives each connection a
 * thread of its own, which does the handshake, wraps the socket in a RawConnection and calls the
 * script. Complete requests read there are recorded under a mutex for the test to fetch. Waits for
 * input run in short slices so that threads notice the stop flag, which lets stop() join them. The
 * CONNECT proxy is such a server with its own handler as the script.
 */
#include "testing/servers/raw_server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/check.h"
#include "platform/encoding/base64.h"

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;
// The longest that a poll or a nap lasts before the stop flag is looked at again.
constexpr auto kSlice = std::chrono::milliseconds(20);

// Reads the certificate and key from PEM text in memory. The context takes its own references to
// both, so they are freed here, and the caller owns the context.
SSL_CTX* server_context(const CertAndKey& certificate) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  CHECK(context != nullptr);
  BIO* cert_bio =
      BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  CHECK(cert != nullptr && key != nullptr, "test certificate does not read back");
  CHECK(SSL_CTX_use_certificate(context, cert) == 1);
  CHECK(SSL_CTX_use_PrivateKey(context, key) == 1);
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

// Looks only at lines after the first line break, which passes over the request line.
// "Content-Length: 5" matches on its first 15 characters in lower case, and stoul skips the space
// before the 5.
std::optional<std::size_t> content_length(std::string_view head) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    const std::string_view line = head.substr(at, head.find("\r\n", at) - at);
    constexpr std::string_view kName = "content-length:";
    if (line.size() > kName.size()) {
      std::string lower(line.substr(0, kName.size()));
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower == kName) return std::stoul(std::string(line.substr(kName.size())));
    }
  }
  return std::nullopt;
}

}  // namespace

bool RawConnection::stopping() const { return server_.stopping(); }

bool RawConnection::wait_readable(Clock::time_point deadline) {
  // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll would not report
  // them and the wait could run out with data at hand.
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
  while (!stopping() && Clock::now() < deadline) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(kSlice.count())) > 0) return true;
  }
  return false;
}

// Returns a positive count or -1, so callers need not tell an orderly close from an error.
long RawConnection::read_into(char* buffer, std::size_t size) {
  if (ssl_ != nullptr) {
    const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  const ssize_t n = ::recv(fd_, buffer, size, 0);
  return n > 0 ? n : -1;
}

std::string RawConnection::read_some(std::size_t max, std::chrono::milliseconds limit) {
  // Bytes left over from read_request come first and are returned without waiting. An empty result
  // means timeout, stop, close or error.
  if (!pending_.empty()) {
    std::string out = pending_.substr(0, max);
    pending_.erase(0, out.size());
    return out;
  }
  if (!wait_readable(Clock::now() + limit)) return {};
  std::string out(max, '\0');
  const long n = read_into(out.data(), max);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Returns exactly one request, head and body, or an empty string if it is not complete by the
// deadline, which covers the whole read. Bytes of an incomplete request are dropped.
std::string RawConnection::read_request(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string data = std::move(pending_);
  pending_.clear();
  char buffer[16 * 1024];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!wait_readable(deadline)) return {};
    const long n = read_into(buffer, sizeof buffer);
    if (n <= 0) return {};
    data.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t body_start = head_end + 4;
  const std::size_t want = body_start + content_length(data.substr(0, body_start)).value_or(0);
  while (data.size() < want) {
    if (!wait_readable(deadline)) return {};
    const long n = read_into(buffer, sizeof buffer);
    if (n <= 0) return {};
    data.append(buffer, static_cast<std::size_t>(n));
  }
  // What lies past the request is kept for the next read: with a 40-byte head, a 5-byte body and
  // 60 bytes read, 15 stay in pending_. It must be saved before the resize cuts it off.
  pending_ = data.substr(want);
  data.resize(want);
  server_.record(data);
  return data;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    long n = 0;
    if (ssl_ != nullptr) {
      n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      // One call may take only part of the data, hence the loop. The flag makes a closed peer an
      // error return and not a signal.
      n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConnection::dribble(std::string_view bytes, std::chrono::milliseconds pause) {
  for (const char c : bytes) {
    if (stopping() || !send(std::string_view(&c, 1))) return false;
    sleep(pause);
  }
  return true;
}

void RawConnection::sleep(std::chrono::milliseconds pause) {
  const auto deadline = Clock::now() + pause;
  while (!stopping() && Clock::now() < deadline) {
    // Never sleeps past the deadline, and wakes at least every slice to see whether the server is
    // stopping.
    std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, deadline - Clock::now()));
  }
}

void RawConnection::stall(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (wait_readable(deadline)) {
    // Read and drop: a peer that closed ends the stall.
    if (read_into(buffer, sizeof buffer) <= 0) return;
  }
}

void RawConnection::close() {
  // The descriptor is set to -1 once closed, so a second call, or one after reset(), does nothing.
  // The TLS object is not freed here but in serve().
  if (fd_ < 0) return;
  if (ssl_ != nullptr) SSL_shutdown(ssl_);
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
}

void RawConnection::reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes the close drop unsent data and send a reset, so the peer sees
  // an error and not an orderly end.
  linger option{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::close(fd_);
  fd_ = -1;
}

void RawConnection::relay(int peer_fd) {
  char buffer[16 * 1024];
  // Bytes the client sent right behind its CONNECT request were read along with it and must reach
  // the peer before anything newer.
  if (!pending_.empty()) {
    if (::send(peer_fd, pending_.data(), pending_.size(), MSG_NOSIGNAL) < 0) return;
    pending_.clear();
  }
  while (!stopping() && fd_ >= 0) {
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) {
      const long n = read_into(buffer, sizeof buffer);
      if (n <= 0 || ::send(peer_fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) < 0) return;
      continue;
    }
    pollfd entries[2] = {{fd_, POLLIN, 0}, {peer_fd, POLLIN, 0}};
    if (::poll(entries, 2, static_cast<int>(kSlice.count())) <= 0) continue;
    // Any event counts, hang-up and error included, because the read that follows then fails and
    // ends the relay.
    if (entries[0].revents != 0) {
      const long n = read_into(buffer, sizeof buffer);
      if (n <= 0 || ::send(peer_fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) < 0) return;
    }
    if (entries[1].revents != 0) {
      const ssize_t n = ::recv(peer_fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !send(std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

RawServer::RawServer(RawScript script, const CertAndKey* certificate) : script_(std::move(script)) {
  // OpenSSL writes to its socket with write(): a peer that reset must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  if (certificate != nullptr) tls_ = server_context(*certificate);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  CHECK(listen_fd_ >= 0);
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below.
  address.sin_port = 0;
  CHECK(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  CHECK(::listen(listen_fd_, 64) == 0);
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, as the thread uses the listening socket and the TLS context at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  // The workers have to be joined before the TLS context they use is freed.
  stop();
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

std::string RawServer::url(std::string_view host) const {
  return std::string(tls_ != nullptr ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_);
}

void RawServer::stop() {
  // Only the first call does the work. The acceptor is joined first, so the listening socket is no
  // longer in use when closed and no worker can be added after the list is taken.
  if (stopping_.exchange(true)) return;
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    const std::lock_guard lock(threads_mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

std::vector<std::string> RawServer::requests() const {
  const std::lock_guard lock(requests_mutex_);
  return requests_;
}

void RawServer::record(std::string request) {
  const std::lock_guard lock(requests_mutex_);
  requests_.push_back(std::move(request));
}

void RawServer::accept_loop() {
  while (!stopping_.load()) {
    pollfd entry{listen_fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(kSlice.count())) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are numbered from 0 in the order they are accepted.
    const std::size_t index = accepted_++;
    const std::lock_guard lock(threads_mutex_);
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void RawServer::serve(int fd, std::size_t index) {
  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    // The handshake is bounded so a client that never speaks cannot hold the thread.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  RawConnection connection(*this, fd, ssl, index);
  script_(connection);
  // Has no effect if the script has already closed or reset the connection. The TLS object is
  // freed only afterwards, since closing still uses it.
  connection.close();
  if (ssl != nullptr) SSL_free(ssl);
  ERR_clear_error();
}

ConnectProxy::ConnectProxy(ConnectProxyOptions options)
    : options_(std::move(options)),
      server_([this](RawConnection& connection) { handle(connection); }, options_.certificate) {}

std::string ConnectProxy::url(std::string_view user_info) const {
  std::string out = options_.certificate != nullptr ? "https://" : "http://";
  if (!user_info.empty()) out += std::string(user_info) + "@";
  return out + "127.0.0.1:" + std::to_string(port());
}

// Checks come in a fixed order: method, credentials, the configured refusal, and only then the
// tunnel. Missing credentials are therefore reported even when another refusal is configured.
void ConnectProxy::handle(RawConnection& connection) {
  const std::string request = connection.read_request();
  if (request.empty()) return;
  if (!request.starts_with("CONNECT ")) {
    connection.send("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // Both refusals of credentials ask for them, as proxies that answer 401 do too.
  const auto refuse = [&](int status) {
    connection.send("HTTP/1.1 " + std::to_string(status) +
                    (status == 401 ? " Unauthorized" : " Proxy Authentication Required") +
                    "\r\nProxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
  };
  if (options_.credentials) {
    // The line breaks on both sides make this match one whole header line, so credentials that
    // merely begin with the right text do not pass.
    const std::string wanted =
        "\r\nProxy-Authorization: Basic " + platform::base64_encode(*options_.credentials) + "\r\n";
    if (request.find(wanted) == std::string::npos) {
      refuse(options_.refused);
      return;
    }
  }
  if (options_.answer == 403) {
    connection.send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  if (options_.answer == 401 || options_.answer == 407) {
    refuse(options_.answer);
    return;
  }
  // "CONNECT host:port HTTP/1.1": only the port is taken; the tunnel always ends on loopback.
  const std::size_t target_end = request.find(' ', 8);
  // "CONNECT " is 8 characters long, so "CONNECT a.test:8443 HTTP/1.1" gives a.test:8443. The last
  // colon is used below, as an IPv6 host has colons of its own.
  const std::string target = request.substr(8, target_end - 8);
  const std::size_t colon = target.rfind(':');
  // A target without a colon gives port 0, which the range check below turns into a 502.
  const int port = colon == std::string::npos ? 0 : std::atoi(target.c_str() + colon + 1);
  const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port <= 0 || port > 65535 ||
      ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(peer);
    connection.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // Counted before the answer is sent, so a client that has seen the 200 finds its tunnel in the
  // count.
  ++tunnels_;
  if (connection.send("HTTP/1.1 200 Connection established\r\n\r\n")) connection.relay(peer);
  ::close(peer);
}

}  // namespace test_support
