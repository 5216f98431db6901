// Signing in through the system browser, loopback side. An attempt draws a proof-key verifier
// (RFC 7636, S256) and a state value, listens on 127.0.0.1 on a port the system picks, and
// builds the archive's sign-in URL that sends the browser back to "/callback" there. The wait
// answers every request that reaches the listener with a small page, until one brings this
// attempt's state and a code (kept unanswered, so the final page can tell whether the whole
// sign-in worked), an error, a cancel or the time limit.
//
// The verifier, the state, the challenge, the sign-in URL (it carries the state), the code and
// the requests' bytes are secrets of the attempt: nothing here logs or shows them.
//
// Threads: `wait_for_callback` runs on one worker; `cancel_flag` may be set and
// `reply_to_browser` called from any other thread meanwhile. Only the waiting browser is shared
// state, behind its own mutex, held just to put it in or take it out; pages are written
// outside it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/fs/posix_fd.h"
#include "service/browserlogin/result_page.h"
#include "service/error_view.h"

namespace service::browserlogin {

// A fresh 43-character token of 32 random bytes in unpadded base64url; none when the system
// generator fails (never a weaker token).
[[nodiscard]] std::optional<std::string> random_token();

// Why the wait ended without a code.
struct BrowserCallbackError {
  struct TimedOut {
    friend bool operator==(TimedOut, TimedOut) = default;
  };
  struct Cancelled {
    friend bool operator==(Cancelled, Cancelled) = default;
  };
  struct Refused {
    std::string error;  // the browser's error parameter, cleaned
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  std::variant<TimedOut, Cancelled, Refused> value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  friend bool operator==(const BrowserCallbackError&, const BrowserCallbackError&) = default;
};

// The limits of a wait: the whole wait, and one request from its accept.
struct CallbackLimits {
  std::chrono::milliseconds wait{300'000};
  std::chrono::milliseconds request{5'000};
};

// The browser whose answer is deferred until the sign-in is through.
struct WaitingBrowser {
  platform::std_fs::UniqueFd connection;
  PageLanguage language = PageLanguage::English;
  BrowserPageTexts texts;
};

// One attempt. Move-only; discarding it answers a still waiting browser with the `failed` page
// and closes the listener, so no browser is left loading.
class PendingBrowserLogin {
 public:
  PendingBrowserLogin(PendingBrowserLogin&&) noexcept = default;
  PendingBrowserLogin& operator=(PendingBrowserLogin&& other) noexcept;
  ~PendingBrowserLogin();

  const std::string& code_verifier() const { return code_verifier_; }
  const std::string& state() const { return state_; }
  const std::string& device_name() const { return device_name_; }
  // The address given, trimmed and without trailing "/".
  const std::string& server_base() const { return server_base_; }
  const std::string& sign_in_url() const { return sign_in_url_; }
  // "http://127.0.0.1:{port}/callback".
  std::string redirect_uri() const;
  std::uint16_t port() const { return port_; }
  // Set once by whoever cancels; the wait sees it within about 100 ms while idle.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_flag_; }

 private:
  friend std::expected<PendingBrowserLogin, ServiceErrorView> start_browser_login(
      std::string_view, std::string_view);
  friend std::expected<std::string, BrowserCallbackError> accept_callback(
      PendingBrowserLogin&, const BrowserPageTexts&, CallbackLimits);
  friend void reply_to_browser(PendingBrowserLogin&, ResultPageKind);

  struct Waiting {
    std::mutex waiting_mutex;  // guards `browser`
    std::optional<WaitingBrowser> browser;
  };

  PendingBrowserLogin() = default;
  void discard();

  std::string code_verifier_;
  std::string state_;
  std::string device_name_;
  std::string server_base_;
  std::string sign_in_url_;
  platform::std_fs::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  std::unique_ptr<Waiting> waiting_;
};

// Checks the address, opens the listener, draws the verifier and the state and builds the
// sign-in URL: "{address path}/app-desktop/accesso" with code_challenge, code_challenge_method,
// state, redirect_uri and device_name. A rejected address is invalid_url or insecure_url; a
// listener or random source that fails is internal.
[[nodiscard]] std::expected<PendingBrowserLogin, ServiceErrorView> start_browser_login(
    std::string_view address, std::string_view device_name);

// Blocks until a good callback (its code, the browser kept waiting), an error brought back,
// a cancel or the end of `limits.wait`. Never on the user-interface thread.
[[nodiscard]] std::expected<std::string, BrowserCallbackError> accept_callback(
    PendingBrowserLogin& pending, const BrowserPageTexts& texts, CallbackLimits limits);
// accept_callback with the product's limits, 300 s and 5 s.
[[nodiscard]] std::expected<std::string, BrowserCallbackError> wait_for_callback(
    PendingBrowserLogin& pending, const BrowserPageTexts& texts);

// Answers the waiting browser, if any, with the page of `kind` (200 for done, 400 otherwise)
// and closes its connection.
void reply_to_browser(PendingBrowserLogin& pending, ResultPageKind kind);

}  // namespace service::browserlogin
