// Why the web hand-off gave no signed-in link, and the Italian text the link opener logs for
// it. The caller then opens the page without signing in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace http {

// A plain value.
struct HandoffError {
  struct ExcludedAccount {
    friend bool operator==(const ExcludedAccount&, const ExcludedAccount&) = default;
  };
  struct TwoFactorRequired {
    friend bool operator==(const TwoFactorRequired&, const TwoFactorRequired&) = default;
  };
  struct Disabled {
    // 1 to 40 ASCII letters, digits or "_", when the server gave one of that form.
    std::optional<std::string> reason;
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  struct NotAvailable {
    friend bool operator==(const NotAvailable&, const NotAvailable&) = default;
  };
  struct Timeout {
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct Network {
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct NoSession {
    friend bool operator==(const NoSession&, const NoSession&) = default;
  };
  struct PageNotAllowed {
    friend bool operator==(const PageNotAllowed&, const PageNotAllowed&) = default;
  };
  struct InvalidAnswer {
    friend bool operator==(const InvalidAnswer&, const InvalidAnswer&) = default;
  };
  struct OtherSite {
    friend bool operator==(const OtherSite&, const OtherSite&) = default;
  };
  struct Http {
    std::optional<std::uint16_t> status;
    friend bool operator==(const Http&, const Http&) = default;
  };

  std::variant<ExcludedAccount, TwoFactorRequired, Disabled, NotAvailable, Timeout, Network,
               NoSession, PageNotAllowed, InvalidAnswer, OtherSite, Http>
      value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  friend bool operator==(const HandoffError&, const HandoffError&) = default;
};

// "account Brontel escluso", "funzione disattivata (motivo)", "errore: HTTP 500", …
std::string handoff_error_text(const HandoffError& error);

}  // namespace http
