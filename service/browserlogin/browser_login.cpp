/*
 * Signs in through the browser: it builds the address to open, listens on a loopback port for the
 * browser's return, and hands back the code that arrives there. start_browser_login must come
 * first, since it creates the listener and the secrets that the returned PendingBrowserLogin owns.
 * wait_for_callback then serves one connection at a time until a code, a refusal, a cancellation
 * or the deadline ends the wait. When a code arrives, the browser's connection is parked
 * unanswered in the pending object, and reply_to_browser later sends it the result page. If the
 * pending object is destroyed or overwritten first, the parked browser gets the failure page.
 */
#include "service/browserlogin/browser_login.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "http/core/client_config.h"
#include "http/core/http_core.h"
#include "http/url.h"
#include "platform/check.h"
#include "platform/encoding/random.h"
#include "platform/encoding/sha256.h"
#include "platform/text/unicode.h"
#include "service/app_version.h"
#include "service/browserlogin/callback_request.h"
#include "service/logfile.h"
#include "service/text.h"

namespace service::browserlogin {
namespace {

using platform::std_fs::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSignInPath = "/app-desktop/accesso";
// 32 bytes become 43 characters of unpadded Base64, the shortest code verifier that PKCE allows.
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kReadPiece = 1024;
// The longest sleep before the cancel flag is looked at again, and also the pause after a failed
// accept.
constexpr std::chrono::milliseconds kTurn{100};
// A browser that stops reading cannot hold a page write, and so the wait, for long.
constexpr timeval kSendLimit{5, 0};

// Drops every trailing slash, so "/base//" gives "/base" and "/" gives an empty view. The result
// points into the caller's text.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Rounds up, so 0.4 ms left becomes a poll of 1 ms and not a busy loop of zero waits. The lower
// bound matters because poll takes a negative time as no limit; the upper one keeps the value
// within an int.
int to_poll_ms(std::chrono::nanoseconds left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1'000'000));
}

// 127.0.0.1, a port the system picks, non-blocking, closed across exec.
std::optional<std::pair<UniqueFd, std::uint16_t>> open_listener() {
  // Non-blocking because a connection that poll reported can be gone before it is accepted; a
  // blocking accept would then hang past the deadline and the cancel flag.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return std::nullopt;
  }
  socklen_t length = sizeof address;
  // The bind asked for port 0, so the port really assigned is known only by asking the socket
  // afterwards.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_port == 0) {
    return std::nullopt;
  }
  return std::pair{std::move(fd), ntohs(address.sin_port)};
}

std::string sign_in_query(std::string_view challenge, std::string_view state,
                          std::string_view redirect_uri, std::string_view device_name) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"state", state},
      {"redirect_uri", redirect_uri},
      {"device_name", device_name},
  };
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query += '&';
    // Both halves are encoded, so an "&" or "=" in a device name cannot start another parameter,
    // and the colons and slashes of the redirect address become %3A and %2F.
    query += form_encode(name);
    query += '=';
    query += form_encode(value);
  }
  return query;
}

// The request's bytes, read until its blank line, the end of its time, a failed read or a
// closed peer; none when it must be closed unanswered (too large, or no time left for a read).
std::optional<std::string> read_request(int connection, Clock::time_point deadline) {
  std::string data;
  char piece[kReadPiece];
  // Searches everything received so far, since the blank line may be split between two reads.
  while (data.find("\r\n\r\n") == std::string::npos) {
    // Checked before a read, so the data can pass the limit by at most one piece of 1024 bytes
    // before it is refused.
    if (data.size() > kMaxRequestHead) return std::nullopt;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    pollfd poll_fd{connection, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, to_poll_ms(left));
    // A signal restarts the turn, which works out the time left anew, so interruptions do not
    // lengthen the deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // out of time: what arrived is handled
    const ssize_t n = ::recv(connection, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    // A closed peer or a failed read ends the loop with whatever has arrived, possibly nothing;
    // judging it is left to decide_callback.
    if (n <= 0) break;
    data.append(piece, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

// Gives none when the system supplies no random bytes, and the sign-in then fails instead of going
// on with a weaker value.
std::optional<std::string> random_token() {
  const auto bytes = platform::random_bytes(kTokenBytes);
  if (!bytes) return std::nullopt;
  return base64_encode(Base64Encoding::UrlSafeUnpadded, *bytes);
}

PendingBrowserLogin& PendingBrowserLogin::operator=(PendingBrowserLogin&& other) noexcept {
  if (this != &other) {
    // Must run before the members are replaced, because a browser still waiting on the old sign-in
    // is answered through them. The self-assignment test above keeps this from discarding the
    // object's own state.
    discard();
    code_verifier_ = std::move(other.code_verifier_);
    state_ = std::move(other.state_);
    device_name_ = std::move(other.device_name_);
    server_base_ = std::move(other.server_base_);
    sign_in_url_ = std::move(other.sign_in_url_);
    listener_ = std::move(other.listener_);
    port_ = other.port_;
    cancel_flag_ = std::move(other.cancel_flag_);
    // Leaves the other object's pointer null, which marks it as moved from: discarding it answers
    // nobody, and waiting on it fails the check in accept_callback.
    waiting_ = std::move(other.waiting_);
  }
  return *this;
}

PendingBrowserLogin::~PendingBrowserLogin() { discard(); }

void PendingBrowserLogin::discard() {
  // Answers before the reset, since the parked connection lives inside waiting_. A second call
  // finds the pointer null and sends nothing.
  if (waiting_) reply_to_browser(*this, ResultPageKind::Failed);
  waiting_.reset();
  listener_.reset();
}

// Needs port_ to be set already. The numeric address matches the IPv4 listener, whereas
// "localhost" might lead a browser to ::1.
std::string PendingBrowserLogin::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/callback";
}

std::expected<PendingBrowserLogin, ServiceErrorView> start_browser_login(
    std::string_view address, std::string_view device_name) {
  // Only the plain-http flag of the profile matters to the check: a profile without a device.
  const auto profile = http::HttpClientConfig::new_(std::string(kAppVersion), "linux", "it");
  if (auto checked = http::validate_server_url(address, profile); !checked) {
    return std::unexpected(map_client_error(std::move(checked.error())));
  }
  const std::string_view trimmed = platform::unicode::trim_white_space(address);
  const auto parsed = http::Url::parse(trimmed);
  if (!parsed) return std::unexpected(ServiceErrorView::of(ServiceErrorKind::InvalidUrl));

  // Opened before the address is built, because the redirect address inside it contains the port.
  auto listener = open_listener();
  if (!listener) return std::unexpected(ServiceErrorView::of(ServiceErrorKind::Internal));

  PendingBrowserLogin pending;
  pending.listener_ = std::move(listener->first);
  pending.port_ = listener->second;
  auto verifier = random_token();
  auto state = random_token();
  if (!verifier || !state) return std::unexpected(ServiceErrorView::of(ServiceErrorKind::Internal));
  pending.code_verifier_ = std::move(*verifier);
  pending.state_ = std::move(*state);
  // Hashes the verifier's 43-character text, not the 32 bytes behind it, as the S256 method
  // prescribes. Only this challenge goes into the address; the verifier stays in the pending
  // object.
  const std::string challenge = base64_encode(Base64Encoding::UrlSafeUnpadded,
                                              platform::sha256_bytes(pending.code_verifier_));

  // Keeps a base path: "/base/" becomes "/base/app-desktop/accesso", and a bare "/" gives no
  // double slash.
  const std::string path = std::string(without_trailing_slashes(parsed->path())).append(kSignInPath);
  const auto url = parsed->with_path_and_query(
      path, sign_in_query(challenge, pending.state_, pending.redirect_uri(), device_name));
  if (!url) return std::unexpected(ServiceErrorView::of(ServiceErrorKind::InvalidUrl));

  pending.sign_in_url_ = url->text();
  pending.device_name_ = std::string(device_name);
  pending.server_base_ = std::string(without_trailing_slashes(trimmed));
  // Shared, so another holder of the flag keeps a valid one when the pending object is moved or
  // destroyed.
  pending.cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  pending.waiting_ = std::make_unique<PendingBrowserLogin::Waiting>();
  logfile::info("accesso tramite il browser avviato (ritorno su 127.0.0.1:" +
                std::to_string(pending.port_) + ", per 5 minuti)");
  return pending;
}

std::expected<std::string, BrowserCallbackError> accept_callback(PendingBrowserLogin& pending,
                                                                 const BrowserPageTexts& texts,
                                                                 CallbackLimits limits) {
  using Action = CallbackDecision::Action;
  CHECK(pending.waiting_ != nullptr, "a moved-from browser sign-in is waited on");
  // Fixed once for the whole wait, so stray requests do not extend it. The deadline and the cancel
  // flag are looked at between connections, not while one is being read.
  const Clock::time_point deadline = Clock::now() + limits.wait;
  while (true) {
    if (pending.cancel_flag_->load()) {
      logfile::info("accesso tramite il browser annullato");
      return std::unexpected(BrowserCallbackError{BrowserCallbackError::Cancelled{}});
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      logfile::info("accesso tramite il browser scaduto (5 minuti)");
      return std::unexpected(BrowserCallbackError{BrowserCallbackError::TimedOut{}});
    }
    pollfd poll_fd{pending.listener_.get(), POLLIN, 0};
    // A timeout and an error both go back to the top, where the flag and the deadline are checked.
    // With 3 s left the poll lasts 100 ms, with 40 ms left it lasts 40.
    if (::poll(&poll_fd, 1, to_poll_ms(std::min<Clock::duration>(left, kTurn))) <= 0) continue;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    UniqueFd connection(::accept4(pending.listener_.get(), reinterpret_cast<sockaddr*>(&peer),
                                  &peer_length, SOCK_CLOEXEC));
    if (!connection.valid()) {
      // A connection that could not be accepted may stay queued and make the next poll return at
      // once, so the pause prevents a busy loop.
      std::this_thread::sleep_for(kTurn);
      continue;
    }
    const Clock::time_point request_deadline = Clock::now() + limits.request;
    // Leaving the turn here closes the connection without reading or answering it.
    if (!is_loopback_peer(peer)) continue;
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendLimit, sizeof kSendLimit);

    const auto request = read_request(connection.get(), request_deadline);
    if (!request) continue;
    CallbackDecision decision = decide_callback(*request, pending.state_);
    // Only logs; the switch below still carries out the action that was decided.
    if (decision.bad_state) {
      logfile::warn("accesso tramite il browser: ritorno con stato non valido, ignorato");
    }
    switch (decision.action) {
      case Action::Close:
        // Inside the switch, continue applies to the outer loop, so the wait goes on with the next
        // connection.
        continue;
      case Action::Answer:
        result_page(connection.get(), decision.status, texts, decision.language, decision.kind);
        continue;
      case Action::Refused:
        // Answered at once, because the wait ends here and no connection is parked for a later
        // reply.
        result_page(connection.get(), decision.status, texts, decision.language, decision.kind);
        return std::unexpected(
            BrowserCallbackError{BrowserCallbackError::Refused{std::move(decision.value)}});
      case Action::Code: {
        // The page has to wait until the caller knows how the sign-in ended, so the open
        // connection is stored with its language and texts. The lock is the one reply_to_browser
        // takes, and the braces release it before the return.
        std::lock_guard lock(pending.waiting_->waiting_mutex);
        pending.waiting_->browser = WaitingBrowser{std::move(connection), decision.language, texts};
      }
        return std::move(decision.value);
    }
  }
}

std::expected<std::string, BrowserCallbackError> wait_for_callback(PendingBrowserLogin& pending,
                                                                   const BrowserPageTexts& texts) {
  return accept_callback(pending, texts, CallbackLimits{});
}

void reply_to_browser(PendingBrowserLogin& pending, ResultPageKind kind) {
  if (!pending.waiting_) return;
  std::optional<WaitingBrowser> browser;
  {
    std::lock_guard lock(pending.waiting_->waiting_mutex);
    // Taking the browser out under the lock means that a second reply finds none, so the page is
    // sent at most once. The slow write happens after the lock is released.
    browser = std::exchange(pending.waiting_->browser, std::nullopt);
  }
  if (!browser) return;
  result_page(browser->connection.get(), kind == ResultPageKind::Done ? 200 : 400, browser->texts,
              browser->language, kind);
}

}  // namespace service::browserlogin
