/*
 * Decides what a single HTTP request to the loopback listener means for the sign-in, and holds the
 * form encoding and decoding that go with it. The raw bytes pass through ever narrower checks:
 * size and encoding, request line, target, path, state, and only then the error or the code. The
 * result is a plain value that tells the caller what to do; nothing here touches a socket or keeps
 * state, so the functions may run on several threads at once.
 */
#include "service/browserlogin/callback_request.h"

#include <cstring>

#include <netinet/in.h>
#include <openssl/crypto.h>

#include "http/url.h"
#include "platform/text/unicode.h"

namespace service::browserlogin {
namespace {

constexpr std::string_view kCallbackPath = "/callback";
constexpr std::size_t kErrorTextLimit = 64;

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The value of a hex digit in either case, or -1, which form_decode uses to tell a real escape
// from a stray "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Equal texts compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because CRYPTO_memcmp reads the same number of bytes from
  // both. Only the length can show in the timing.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

CallbackDecision answer(int status, ResultPageKind kind, PageLanguage language) {
  CallbackDecision decision;
  decision.action = CallbackDecision::Action::Answer;
  decision.status = status;
  decision.kind = kind;
  decision.language = language;
  return decision;
}

}  // namespace

// Works byte by byte, so a character of several bytes becomes several escapes: "è" in UTF-8 gives
// "%C3%A8".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Without the unsigned type, a byte above 0x7F could be negative and index outside the
      // digits. 0xE8 gives 14 and 8, so "%E8".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Never fails: an incomplete or wrong escape such as "%2" or "%zz" stays as it is. The result can
// hold any byte, so it need not be valid UTF-8.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an escaped "&" or "=" stays inside its value. "a=1&&b" gives ("a",
// "1") and ("b", ""), and "a=b=c" has the value "b=c". Duplicates are kept in order.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      pairs.emplace_back(form_decode(pair.substr(0, equals)),
                         equals == std::string_view::npos ? std::string()
                                                          : form_decode(pair.substr(equals + 1)));
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return pairs;
}

// The limit counts the characters kept, not those read.
std::string clean_param(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= limit) break;
    if (is_ascii_alnum(c) || c == '_') out += c;
  }
  return out;
}

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return std::memcmp(&v6.sin6_addr, &in6addr_loopback, sizeof(in6_addr)) == 0;
  }
  return false;
}

// The order of the checks is the rule to keep: nothing that a request carries can end the wait
// before its state has matched.
CallbackDecision decide_callback(std::string_view request, std::string_view state) {
  using Action = CallbackDecision::Action;
  // With a blank line only the head in front of it counts towards the limit, not a body. Without
  // one, all the bytes count, and a short head is still judged.
  const std::size_t blank_line = request.find("\r\n\r\n");
  if (blank_line == std::string_view::npos ? request.size() > kMaxRequestHead
                                           : blank_line > kMaxRequestHead) {
    return {};
  }
  if (!platform::unicode::is_valid_utf8(request)) return {};
  // Read before the first answer, so that refusals too come in the browser's language.
  const PageLanguage language = page_language(request);

  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {};
  const std::string_view method = line.substr(0, blank);
  const std::string_view rest = line.substr(blank + 1);
  // Without a second blank, the whole rest of the line is the target.
  const std::string_view target = rest.substr(0, rest.find(' '));

  // Only an origin-form target: anything else put after the host could move it ("@evil/…").
  if (target.empty() || target.front() != '/') {
    return answer(400, ResultPageKind::Invalid, language);
  }
  const auto url = http::Url::parse(std::string("http://127.0.0.1").append(target));
  if (!url || url->host() != "127.0.0.1") return answer(400, ResultPageKind::Invalid, language);
  if (method != "GET" || url->path() != kCallbackPath) {
    return answer(404, ResultPageKind::Invalid, language);
  }

  const auto pairs = form_pairs(url->query().value_or(""));
  // The first pair of that name wins. The pointer leads into `pairs`, which must not change while
  // it is used.
  const auto find = [&](std::string_view name) -> const std::string* {
    for (const auto& [key, value] : pairs) {
      if (key == name) return &value;
    }
    return nullptr;
  };
  const std::string* got_state = find("state");
  if (got_state == nullptr || !same_secret(*got_state, state)) {
    CallbackDecision decision = answer(400, ResultPageKind::Invalid, language);
    // Sets this case apart from the other 400 answers for the caller.
    decision.bad_state = true;
    return decision;
  }
  // Looked for before the code, so a request carrying both counts as refused.
  if (const std::string* error = find("error")) {
    CallbackDecision decision;
    decision.action = Action::Refused;
    decision.status = 200;
    decision.value = clean_param(*error, kErrorTextLimit);
    decision.kind =
        decision.value == "access_denied" ? ResultPageKind::Cancelled : ResultPageKind::Failed;
    decision.language = language;
    return decision;
  }
  const std::string* code = find("code");
  // A code that is not UTF-8 would reach the exchange's JSON body altered: it cannot be good.
  if (code == nullptr || code->empty() || !platform::unicode::is_valid_utf8(*code)) {
    return answer(400, ResultPageKind::Invalid, language);
  }
  // No status or page is chosen here, because the browser is answered only after the code's
  // exchange.
  CallbackDecision decision;
  decision.action = Action::Code;
  decision.language = language;
  decision.value = *code;
  return decision;
}

}  // namespace service::browserlogin
