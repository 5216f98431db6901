/*
 * Pins down, on literal texts and addresses and without a listener, how the sign-in callback is
 * read. The first tests cover the building blocks: form encoding, parameter cleaning and the
 * loopback peer check. The decision tests then feed whole requests, put together by two small
 * helpers around one fixed state, to the decision function and compare the outcome. The last test
 * checks the choice of page language, alone and as part of a decision.
 */
#include "service/browserlogin/callback_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace service::browserlogin {
namespace {
namespace browserlogin_callback_request_test {

using Action = CallbackDecision::Action;

// Made only of letters, digits, "-" and "_", which form encoding leaves alone, so the tests can
// paste it into a query as it is.
constexpr std::string_view kState = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

// Each header passed in must bring its own "\r\n", because only the blank line that ends the head
// is added here.
std::string get(std::string_view target, std::string_view headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "\r\n";
}

// The query already holds the state, so `rest` has to start with "&" to add a further pair.
std::string with_state(std::string_view rest) {
  return "/callback?state=" + std::string(kState) + std::string(rest);
}

TEST(FormEncoding, KeepsTheFormsCharactersAndEscapesEveryOtherByte) {
  EXPECT_EQ(form_encode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_encode("a b"), "a+b");
  EXPECT_EQ(form_encode("http://127.0.0.1:5/callback"), "http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
  // "~" is escaped although many URL encoders keep it, and "è" becomes two escapes, one for each
  // of its UTF-8 bytes C3 A8.
  EXPECT_EQ(form_encode("PC di Anna ~è+&="), "PC+di+Anna+%7E%C3%A8%2B%26%3D");
  // The explicit length 2 keeps the zero byte; built from the bare literal, the string would end
  // before it and be empty.
  EXPECT_EQ(form_encode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(FormEncoding, DecodesPlusPercentAndLeavesBrokenEscapes) {
  // Hexadecimal digits count in either case, and the "+" that comes out of %2B is not turned into
  // a blank in a second step.
  EXPECT_EQ(form_decode("a+b%20c%2B%c3%A8"), "a b c+è");
  EXPECT_EQ(form_decode("100%"), "100%");
  // "%zz" has no hexadecimal digits and "%4" has only one before the text ends, so both stay.
  EXPECT_EQ(form_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(form_decode(form_encode("PC di Anna ~è+&=")), "PC di Anna ~è+&=");
}

TEST(FormEncoding, PairsSplitAtAmpersandThenAtTheFirstEquals) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Splitting comes before decoding: the %26 in the last pair becomes "&" only once the pairs are
  // apart. The empty piece between the two "&" gives no pair, while "c" gives one with an empty
  // value.
  EXPECT_EQ(form_pairs("a=1&b=x=y&c&&d=%26"),
            (Pairs{{"a", "1"}, {"b", "x=y"}, {"c", ""}, {"d", "&"}}));
  EXPECT_EQ(form_pairs(""), Pairs{});
}

TEST(CleanParam, KeepsLettersDigitsAndUnderscoreUpToTheLimit) {
  // Bytes are judged one by one, so both UTF-8 bytes of "à" drop out and the rest of the word
  // stays. The row of 70 letters is cut at the limit of 64.
  const std::pair<std::string, std::string> cases[] = {
      {"access_denied", "access_denied"},
      {"access-denied", "accessdenied"},
      {"àccess_denied", "ccess_denied"},
      {std::string(70, 'x'), std::string(64, 'x')},
      {"a b_c", "ab_c"},
      {"", ""},
      {"-- !", ""},
  };
  for (const auto& [value, cleaned] : cases) EXPECT_EQ(clean_param(value, 64), cleaned) << value;
  // The limit counts kept characters, not characters read.
  EXPECT_EQ(clean_param("a-b-c-d", 3), "abc");
}

// The address family is set by hand because inet_pton fills in only the address. The check is an
// EXPECT, since an ASSERT cannot be used in a function that returns a value.
sockaddr_storage v4(const char* text) {
  sockaddr_storage storage{};
  auto& address = reinterpret_cast<sockaddr_in&>(storage);
  address.sin_family = AF_INET;
  EXPECT_EQ(::inet_pton(AF_INET, text, &address.sin_addr), 1);
  return storage;
}

sockaddr_storage v6(const char* text) {
  sockaddr_storage storage{};
  auto& address = reinterpret_cast<sockaddr_in6&>(storage);
  address.sin6_family = AF_INET6;
  EXPECT_EQ(::inet_pton(AF_INET6, text, &address.sin6_addr), 1);
  return storage;
}

TEST(LoopbackPeer, OnlyTheLoopbackAddresses) {
  EXPECT_TRUE(is_loopback_peer(v4("127.0.0.1")));
  EXPECT_TRUE(is_loopback_peer(v4("127.255.3.4")));
  EXPECT_FALSE(is_loopback_peer(v4("128.0.0.1")));
  // The 127 stands in the last byte here, which catches a test that reads the address in the wrong
  // byte order.
  EXPECT_FALSE(is_loopback_peer(v4("10.0.0.127")));
  EXPECT_FALSE(is_loopback_peer(v4("0.0.0.0")));
  EXPECT_TRUE(is_loopback_peer(v6("::1")));
  EXPECT_FALSE(is_loopback_peer(v6("::ffff:127.0.0.1")));
  EXPECT_FALSE(is_loopback_peer(v6("::2")));
  EXPECT_FALSE(is_loopback_peer(v6("fe80::1")));
  sockaddr_storage unix_peer{};
  unix_peer.ss_family = AF_UNIX;
  EXPECT_FALSE(is_loopback_peer(unix_peer));
}

// One row for each way a request can fail, in groups by outcome. The order of the checks shows in
// the rows: a missing state wins over an error, and an error wins over a code wherever it stands
// in the query.
TEST(DecideCallback, FailureTable) {
  struct Case {
    std::string request;
    Action action;
    int status;
    ResultPageKind kind;
    bool bad_state;
  };
  // One byte above the limit and without any blank line, so the head never ends.
  const std::string too_long(kMaxRequestHead + 1, 'a');
  // Some rows differ only slightly. Raw bytes that are not UTF-8 close the connection, but the
  // same kind of bytes written as %ff%fe are plain ASCII in the request and get a 400. With two
  // states the first one counts, so a wrong one before the right one fails. substr(9) cuts off
  // "/callback", which leaves the path "/callback/" with a valid query. Only "access_denied"
  // spelled exactly so gives the Cancelled page; "access-denied" and an empty error give Failed.
  const Case cases[] = {
      // Closed without an answer.
      {too_long, Action::Close, 0, ResultPageKind::Invalid, false},
      {"GET " + std::string(kMaxRequestHead, 'a') + "\r\n\r\n", Action::Close, 0,
       ResultPageKind::Invalid, false},
      {get(with_state("&code=\xff")) + "\xc3", Action::Close, 0, ResultPageKind::Invalid, false},
      {"GET\r\n\r\n", Action::Close, 0, ResultPageKind::Invalid, false},
      {"", Action::Close, 0, ResultPageKind::Invalid, false},
      // Targets that are no origin form, or that do not parse.
      {get("@evil.example/callback"), Action::Answer, 400, ResultPageKind::Invalid, false},
      {get("http://127.0.0.1/callback"), Action::Answer, 400, ResultPageKind::Invalid, false},
      {"GET  HTTP/1.1\r\n\r\n", Action::Answer, 400, ResultPageKind::Invalid, false},
      {get("/call\x7f" "back"), Action::Answer, 400, ResultPageKind::Invalid, false},
      // Another method or path.
      {get("/"), Action::Answer, 404, ResultPageKind::Invalid, false},
      {get("/favicon.ico"), Action::Answer, 404, ResultPageKind::Invalid, false},
      {get("/callback/" + with_state("&code=c").substr(9)), Action::Answer, 404,
       ResultPageKind::Invalid, false},
      {"POST " + with_state("&code=c") + " HTTP/1.1\r\n\r\n", Action::Answer, 404,
       ResultPageKind::Invalid, false},
      {"get " + with_state("&code=c") + " HTTP/1.1\r\n\r\n", Action::Answer, 404,
       ResultPageKind::Invalid, false},
      // The state.
      {get("/callback?code=c"), Action::Answer, 400, ResultPageKind::Invalid, true},
      {get("/callback?code=c&state=wrong"), Action::Answer, 400, ResultPageKind::Invalid, true},
      {get("/callback?code=c&state=" + std::string(kState) + "x"), Action::Answer, 400,
       ResultPageKind::Invalid, true},
      {get("/callback?state=wrong&state=" + std::string(kState) + "&code=c"), Action::Answer, 400,
       ResultPageKind::Invalid, true},
      {get("/callback?error=access_denied"), Action::Answer, 400, ResultPageKind::Invalid, true},
      // The code.
      {get(with_state("")), Action::Answer, 400, ResultPageKind::Invalid, false},
      {get(with_state("&code=")), Action::Answer, 400, ResultPageKind::Invalid, false},
      {get(with_state("&code=%ff%fe")), Action::Answer, 400, ResultPageKind::Invalid, false},
      // An error brought back, with or without a code.
      {get(with_state("&error=access_denied")), Action::Refused, 200, ResultPageKind::Cancelled,
       false},
      {get(with_state("&code=c&error=access_denied")), Action::Refused, 200,
       ResultPageKind::Cancelled, false},
      {get(with_state("&error=server_error&code=c")), Action::Refused, 200, ResultPageKind::Failed,
       false},
      {get(with_state("&error=")), Action::Refused, 200, ResultPageKind::Failed, false},
      {get(with_state("&error=access-denied")), Action::Refused, 200, ResultPageKind::Failed,
       false},
  };
  for (const Case& c : cases) {
    const CallbackDecision decision = decide_callback(c.request, kState);
    // The message shows only the first 80 bytes, as the longest requests here exceed 16384.
    EXPECT_EQ(decision.action, c.action) << c.request.substr(0, 80);
    EXPECT_EQ(decision.status, c.status) << c.request.substr(0, 80);
    EXPECT_EQ(decision.kind, c.kind) << c.request.substr(0, 80);
    EXPECT_EQ(decision.bad_state, c.bad_state) << c.request.substr(0, 80);
  }
}

TEST(DecideCallback, TheCodeComesFormDecodedAndTheErrorCleaned) {
  // %2B gives a real plus and the bare "+" a blank, so the value shows that decoding happened
  // exactly once. The unknown pair x=1 is ignored.
  const CallbackDecision code = decide_callback(get(with_state("&code=a%2Bb+c%C3%A8&x=1")), kState);
  EXPECT_EQ(code.action, Action::Code);
  EXPECT_EQ(code.value, "a+b cè");
  EXPECT_FALSE(code.bad_state);

  // The error is decoded first and cleaned after: %0A becomes a line break and is dropped with "<"
  // and ">", while the letter "b" between them stays.
  const CallbackDecision refused =
      decide_callback(get(with_state("&error=access_denied%0A<b>")), kState);
  EXPECT_EQ(refused.action, Action::Refused);
  EXPECT_EQ(refused.value, "access_deniedb");
}

TEST(DecideCallback, ARequestCutShortIsHandledWithWhatArrived) {
  // No blank line: the request line alone still decides.
  EXPECT_EQ(decide_callback("GET /favicon.ico HTTP/1.1\r\nHost: x", kState).status, 404);
  // The text stops right after the code, without a protocol version, so the target runs to the end
  // of what arrived.
  EXPECT_EQ(decide_callback("GET " + with_state("&code=c"), kState).action, Action::Code);
  // The request line itself cut before its blank.
  EXPECT_EQ(decide_callback("GET", kState).action, Action::Close);
}

TEST(PageLanguage, AcceptLanguageTable) {
  // A tie goes to the language named first, and a weight that is no number counts as 1.
  // "de,it;q=0" is Italian because it is the only known language in the list. "italian" and
  // "english" match nothing, as the part before the first "-" must be exactly "it" or "en".
  const std::pair<std::optional<std::string>, PageLanguage> cases[] = {
      {"en-US,en;q=0.9,it;q=0.8", PageLanguage::English},
      {"it-IT,it;q=0.9,en;q=0.8", PageLanguage::Italian},
      {"fr-FR,fr", PageLanguage::English},
      {"en;q=0.5,it;q=0.5", PageLanguage::English},
      {"de,it;q=0", PageLanguage::Italian},
      {"it;q=abc", PageLanguage::Italian},
      {std::nullopt, PageLanguage::English},
      {"", PageLanguage::English},
      {" IT-ch ; q=0.2 , en;q=0.1", PageLanguage::Italian},
      {"en;q=0.3,it;x=1;q=0.4", PageLanguage::Italian},
      {"en;q=0.3,it;q=bad;q=0.2", PageLanguage::English},
      {"it-IT;q=0.2,en-GB;q=0.7", PageLanguage::English},
      {"italian,english", PageLanguage::English},
  };
  for (const auto& [value, language] : cases) {
    // nullopt sends no header at all, whereas the empty text sends one with an empty value; both
    // must end in English.
    const std::string headers = value ? "Accept-Language: " + *value + "\r\n" : "";
    // The whole request is passed, request line included; "GET / HTTP/1.1" has no colon and so is
    // passed over like any line that is no header.
    EXPECT_EQ(page_language(get("/", headers)), language) << value.value_or("(none)");
  }
  // The header's name in any case, with blanks around it; only the first such header counts.
  EXPECT_EQ(page_language(get("/", " aCCEPT-language :it\r\n")), PageLanguage::Italian);
  EXPECT_EQ(page_language(get("/", "Accept-Language: en\r\nAccept-Language: it\r\n")),
            PageLanguage::English);
  // The language reaches the decision.
  EXPECT_EQ(decide_callback(get("/", "Accept-Language: it\r\n"), kState).language,
            PageLanguage::Italian);
}

}  // namespace browserlogin_callback_request_test
}  // namespace
}  // namespace service::browserlogin
