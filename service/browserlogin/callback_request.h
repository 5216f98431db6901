// What the loopback listener of the browser sign-in makes of one request, apart from the socket:
// the form encoding of the sign-in URL's query, the reading of the callback's query, the peer
// test, and the decision for a request's bytes (close unanswered, answer a page and wait on,
// end the wait refused, or take the code). Pure functions, so every row of the decision can be
// tested on texts and addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include "service/browserlogin/result_page.h"

namespace service::browserlogin {

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" kept, a blank as "+",
// every other byte as %XX (upper-case hexadecimal).
std::string form_encode(std::string_view text);
// The reverse: "+" is a blank and %XX a byte; a "%" not followed by two hexadecimal digits
// stays as it is. The result may be any bytes.
std::string form_decode(std::string_view text);
// The query's pairs, split at "&" and then at the first "=", both sides form-decoded; a pair
// without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// Only ASCII letters, digits and "_", at most `limit` of them.
std::string clean_param(std::string_view text, std::size_t limit);

// IPv4 127.0.0.0/8 or the IPv6 address ::1 exactly.
bool is_loopback_peer(const sockaddr_storage& peer);

// The most a request head may hold before its blank line.
inline constexpr std::size_t kMaxRequestHead = 16384;

// What to do with one request.
struct CallbackDecision {
  enum class Action : std::uint8_t {
    Close,    // close without an answer; the wait goes on
    Answer,   // answer `status` with the page of `kind`, close; the wait goes on
    Refused,  // answer `status` with the page of `kind`, close; the wait ends refused
    Code,     // keep the connection unanswered; the wait ends with the code
  };
  Action action = Action::Close;
  int status = 0;
  ResultPageKind kind = ResultPageKind::Invalid;
  PageLanguage language = PageLanguage::English;
  // The code (Code) or the cleaned error text (Refused).
  std::string value;
  // The state was missing or wrong: the caller logs it once.
  bool bad_state = false;
};

// The decision for the bytes of one request (what arrived, whole or cut short) of an attempt
// whose state is `state`.
CallbackDecision decide_callback(std::string_view request, std::string_view state);

}  // namespace service::browserlogin
