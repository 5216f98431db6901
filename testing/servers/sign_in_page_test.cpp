// The loopback archive server's browser sign-in page, as a browser meets it: the client's own
// browser sign-in starts, an HTTPS client of the test plays the browser (it reads the form,
// posts it and follows the answer to the client's loopback callback), and the client's wait
// takes what came back.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/clock.h"
#include "service/browserlogin/browser_login.h"
#include "service/browserlogin/browser_test_support.h"
#include "service/browserlogin/callback_request.h"
#include "testing/model/archive_model.h"
#include "testing/servers/archive_server.h"
#include "testing/manual_clock.h"
#include "testing/model/sign_in_model.h"
#include "testing/test_ca.h"

namespace test_support {
namespace {
namespace servers_sign_in_page_test {

using service::browserlogin::BrowserCallbackError;
using service::browserlogin::form_encode;
using service::browserlogin::form_pairs;
using service::browserlogin::PendingBrowserLogin;
using Params = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kEmail = "demo@velucarta.example";
constexpr const char* kPassword = "parola-giusta";
constexpr const char* kSecondEmail = "due@velucarta.example";

// Writes the pairs in their order and keeps duplicates, so a test can post the same name twice:
// {a, 1}, {a, 2} gives "a=1&a=2". An empty list gives an empty string.
std::string encoded(const Params& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += form_encode(name) + "=" + form_encode(value);
  }
  return out;
}

// "&amp;" has to come last: "&amp;lt;" stands for the text "&lt;", and undoing the ampersand first
// would turn it into "<". The search resumes one character past each replacement, so a "&" just
// written is not read again as the start of another entity.
std::string html_unescaped(std::string text) {
  for (auto [from, to] :
       {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string_view(from).size(), to);
    }
  }
  return text;
}

// The hidden fields of a form page, as a browser would post them back.
Params hidden_fields(const std::string& page) {
  Params out;
  // The pattern expects type, name and value in exactly this order and spacing; a field written
  // any other way is skipped without an error. The raw string needs its own delimiter because the
  // pattern itself contains a parenthesis followed by a quote.
  static const std::regex kHidden(R"re(<input type="hidden" name="([^"]*)" value="([^"]*)">)re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), kHidden);
       it != std::sregex_iterator(); ++it) {
    out.emplace_back((*it)[1].str(), html_unescaped((*it)[2].str()));
  }
  return out;
}

// Without a "?" find returns npos, npos + 1 wraps to 0 and the whole text comes back.
std::string query_of(const std::string& url) { return url.substr(url.find('?') + 1); }

// Returns the first pair of that name. A missing name and an empty value both give an empty
// string, so a caller cannot tell them apart.
std::string value_of(const Params& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

// Drops every pair of that name and then appends the new one, so the parameter moves to the end;
// nullopt only drops it. The list is taken by value, which leaves the caller's own untouched.
Params with(Params params, std::string_view name, std::optional<std::string> value) {
  std::erase_if(params, [&](const auto& pair) { return pair.first == name; });
  if (value) params.emplace_back(std::string(name), *value);
  return params;
}

class SignInPageTest : public ::testing::Test {
 protected:
  SignInPageTest() {
    sign_in_.add_account(kEmail, kPassword);
    sign_in_.add_account(kSecondEmail, kPassword, SecondStep{"424242"});
    // The browser verifies the server against the test CA, so a page fetched here also shows that
    // the server presents a certificate of that CA.
    browser_.set_ca_cert_path(ca().ca_file().c_str());
    browser_.enable_server_certificate_verification(true);
  }

  static const TestCa& ca() { return shared_test_ca(); }

  PendingBrowserLogin start() {
    auto pending = service::browserlogin::start_browser_login(server_.typed_url(), "Portatile");
    EXPECT_TRUE(pending.has_value());
    return std::move(*pending);
  }

  std::string page_path() const { return "/app-desktop/accesso"; }

  httplib::Result get_page(const std::string& query) {
    return browser_.Get(page_path() + "?" + query);
  }
  httplib::Result post_form(const Params& form) {
    return browser_.Post(page_path(), encoded(form), "application/x-www-form-urlencoded");
  }

  // Every page of the server runs no script and is answered with its policy.
  static void expect_scriptless(const httplib::Result& page) {
    ASSERT_TRUE(page);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
              std::string::npos);
    // With no script-src directive a browser falls back to default-src, whose 'none' forbids
    // scripts; a script-src in the policy would override that.
    EXPECT_EQ(page->get_header_value("Content-Security-Policy").find("script-src"),
              std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(page->body.find("<script"), std::string::npos);
  }

  // Follows a 303 to the client's callback on a raw connection, whose answer the client holds
  // back until the sign-in is through; the wait then ends with what the browser brought.
  std::expected<std::string, BrowserCallbackError> follow(
      PendingBrowserLogin& pending, const httplib::Result& answer,
      service::browserlogin::test::Browser& to) {
    EXPECT_EQ(answer->status, 303);
    const std::string location = answer->get_header_value("Location");
    // Including the "?" in the prefix pins the whole path: a Location that merely begins like the
    // callback, such as ".../callback/x?...", does not match.
    EXPECT_TRUE(location.starts_with(pending.redirect_uri() + "?")) << location;
    EXPECT_TRUE(
        to.send(service::browserlogin::test::get(location.substr(location.find("/callback")))));
    return service::browserlogin::accept_callback(
        pending, service::browserlogin::test::catalogue_texts(),
        {std::chrono::seconds(20), std::chrono::seconds(5)});
  }

  // The declaration order matters: the models take the clock, the server takes both models, and
  // the browser needs the port of a server that already exists. Destruction runs the other way, so
  // the browser goes before the server and the server before the models.
  ManualClock clock_;
  ArchiveModel model_{clock_};
  SignInModel sign_in_{clock_};
  ArchiveServer server_{model_, sign_in_, ca()};
  httplib::SSLClient browser_{"127.0.0.1", server_.port()};
};

TEST_F(SignInPageTest, ThePasswordSignsTheBrowserInOnceAndTheCodeWorksOnce) {
  PendingBrowserLogin pending = start();
  // The query comes from the client's own sign-in URL, so the page is tested with the parameters
  // the client really sends.
  const auto form_page = get_page(query_of(pending.sign_in_url()));
  expect_scriptless(form_page);
  ASSERT_EQ(form_page->status, 200);
  const Params hidden = hidden_fields(form_page->body);
  EXPECT_EQ(value_of(hidden, "state"), pending.state());
  EXPECT_EQ(value_of(hidden, "redirect_uri"), pending.redirect_uri());

  // The hidden fields are posted back unchanged together with the typed ones; they carry the
  // client's state and callback address through the form.
  Params form = hidden;
  form.insert(form.end(), {{"email", kEmail}, {"password", kPassword}, {"azione", "accedi"}});
  const auto answer = post_form(form);
  ASSERT_TRUE(answer);
  // Opened on the port the client listens on, and kept in the test because the reply is read from
  // this same connection after the exchange.
  service::browserlogin::test::Browser callback(pending.port());
  auto code = follow(pending, answer, callback);
  ASSERT_TRUE(code.has_value());
  // The state in the redirect has to be the one the client started with, since that is how it ties
  // the answer to its own request.
  EXPECT_EQ(value_of(form_pairs(query_of(answer->get_header_value("Location"))), "state"),
            pending.state());

  // The code alone is not enough: the verifier, which stayed with the client, goes along with it
  // to match the challenge sent in the sign-in URL.
  protocol::ExchangeRequest exchange{*code, pending.code_verifier(), "Portatile", std::nullopt};
  const auto tokens = sign_in_.exchange(exchange);
  ASSERT_TRUE(tokens.has_value());
  EXPECT_TRUE(sign_in_.authorize(tokens->access_token).has_value());
  // The reply has to come before the read below, which would otherwise wait for an answer the
  // client is still holding back.
  service::browserlogin::reply_to_browser(pending, service::browserlogin::ResultPageKind::Done);
  EXPECT_EQ(callback.read().status(), 200);
  // The very same request is repeated, so the spent code is the only thing that differs from the
  // exchange that succeeded.
  EXPECT_FALSE(sign_in_.exchange(exchange).has_value()) << "a code is spent by its first use";
  EXPECT_EQ(sign_in_.exchange_codes_issued(), 1u);
}

// Only the hidden fields and the cancel button are posted, with no e-mail or password. The refusal
// still travels by a 303 to the callback, so the waiting client ends with an error instead of
// running into its time limit.
TEST_F(SignInPageTest, CancelBringsTheRefusalBackToTheWaitingClient) {
  PendingBrowserLogin pending = start();
  Params form = hidden_fields(get_page(query_of(pending.sign_in_url()))->body);
  form.emplace_back("azione", "annulla");
  const auto answer = post_form(form);
  ASSERT_TRUE(answer);
  service::browserlogin::test::Browser callback(pending.port());
  const auto outcome = follow(pending, answer, callback);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), BrowserCallbackError{BrowserCallbackError::Refused{"access_denied"}});
  EXPECT_EQ(sign_in_.exchange_codes_issued(), 0u);
}

// Requests the page must refuse or answer with the form again; none of them draws a code.
struct Refusal {
  const char* name;
  // Takes its list by value, so each row starts from the same untouched parameters and bends only
  // its own copy.
  std::function<Params(Params)> bend;  // the client's parameters and the form's fields
  int status;                          // 400: refused; 200: the form again
  const char* shown;                   // a text the page shows
};

TEST_F(SignInPageTest, BadRequestsAndWrongSecretsIssueNothing) {
  // Rows expecting 400 spoil one parameter of the client's request and carry no form fields. Rows
  // expecting 200 leave those parameters alone and add the fields of a submitted form, so only the
  // secrets can be at fault.
  const std::vector<Refusal> refusals = {
      {"a foreign redirect_uri",
       [](Params p) { return with(p, "redirect_uri", "http://attacker.example:5000/callback"); },
       400, "indirizzo di ritorno"},
      {"a callback on another host name",
       [](Params p) { return with(p, "redirect_uri", "http://localhost:5000/callback"); }, 400,
       "indirizzo di ritorno"},
      {"a callback over https",
       [](Params p) { return with(p, "redirect_uri", "https://127.0.0.1:5000/callback"); }, 400,
       "indirizzo di ritorno"},
      {"a callback on another path",
       [](Params p) { return with(p, "redirect_uri", "http://127.0.0.1:5000/callback/x"); }, 400,
       "indirizzo di ritorno"},
      {"a port out of range",
       [](Params p) { return with(p, "redirect_uri", "http://127.0.0.1:70000/callback"); }, 400,
       "indirizzo di ritorno"},
      {"a port with a user part",
       [](Params p) { return with(p, "redirect_uri", "http://127.0.0.1:1@evil/callback"); }, 400,
       "indirizzo di ritorno"},
      {"another challenge method",
       [](Params p) { return with(p, "code_challenge_method", "plain"); }, 400,
       "metodo di verifica"},
      {"no state", [](Params p) { return with(p, "state", std::nullopt); }, 400,
       "parametro mancante"},
      {"no challenge", [](Params p) { return with(p, "code_challenge", std::nullopt); }, 400,
       "parametro mancante"},
      {"an empty challenge", [](Params p) { return with(p, "code_challenge", ""); }, 400,
       "parametro mancante"},
      {"a repeated state",
       [](Params p) {
         // Appended directly, because with() would remove the first state and leave a single one.
         p.emplace_back("state", "altro");
         return p;
       },
       400, "parametro ripetuto"},
      {"a wrong password",
       [](Params p) {
         p.insert(p.end(), {{"email", kEmail}, {"password", "sbagliata"}, {"azione", "accedi"}});
         return p;
       },
       200, "E-mail o password non corretti."},
      {"an unknown e-mail",
       [](Params p) {
         // The text shown is the same as for a wrong password, so the page does not reveal which
         // e-mails have an account.
         p.insert(p.end(),
                  {{"email", "nessuno@x.example"}, {"password", kPassword}, {"azione", "accedi"}});
         return p;
       },
       200, "E-mail o password non corretti."},
      {"a second step not yet given",
       [](Params p) {
         // The password is right but no code is posted: the form comes back with a field for the
         // code, and no sign-in happens yet.
         p.insert(p.end(),
                  {{"email", kSecondEmail}, {"password", kPassword}, {"azione", "accedi"}});
         return p;
       },
       200, "name=\"code\""},
      {"a wrong second step",
       [](Params p) {
         p.insert(p.end(), {{"email", kSecondEmail},
                            {"password", kPassword},
                            {"code", "000000"},
                            {"azione", "accedi"}});
         return p;
       },
       200, "Codice di verifica non corretto."},
      {"a right code behind a wrong password",
       [](Params p) {
         // The message is that of a plain wrong password, so nothing in the page tells that the
         // code was right.
         p.insert(p.end(), {{"email", kSecondEmail},
                            {"password", "sbagliata"},
                            {"code", "424242"},
                            {"azione", "accedi"}});
         return p;
       },
       200, "E-mail o password non corretti."},
  };
  // One pending sign-in serves all the rows; since none of them may draw a code, its callback is
  // never used.
  PendingBrowserLogin pending = start();
  const Params sent = form_pairs(query_of(pending.sign_in_url()));
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const Params bent = refusal.bend(sent);
    // Only rows that submit the form carry "azione". The others are also tried as a plain page
    // request, because a spoiled parameter has to be refused both when the form is opened and when
    // it is posted.
    const bool has_fields = value_of(bent, "azione") == "accedi";
    if (!has_fields) {
      const auto page = get_page(encoded(bent));
      expect_scriptless(page);
      EXPECT_EQ(page->status, 400);
      EXPECT_NE(page->body.find(refusal.shown), std::string::npos);
    }
    const auto answer = post_form(bent);
    expect_scriptless(answer);
    EXPECT_EQ(answer->status, refusal.status);
    // A refusal must stay on the page: a redirect would send the browser to the very address that
    // was just refused.
    EXPECT_FALSE(answer->has_header("Location"));
    EXPECT_NE(answer->body.find(refusal.shown), std::string::npos) << answer->body;
    // The password typed is never written back into the page.
    EXPECT_EQ(answer->body.find(kPassword), std::string::npos);
  }
  // Checked once after the loop, so it covers every row, whether requested by GET or by POST.
  EXPECT_EQ(sign_in_.exchange_codes_issued(), 0u);
}

// Password and code go in a single post, without first drawing the form that asks for the code.
// The final exchange shows that the code obtained this way works with the client's verifier.
TEST_F(SignInPageTest, AnAccountWithASecondStepSignsInWithItsCode) {
  PendingBrowserLogin pending = start();
  Params form = hidden_fields(get_page(query_of(pending.sign_in_url()))->body);
  form.insert(
      form.end(),
      {{"email", kSecondEmail}, {"password", kPassword}, {"code", "424242"}, {"azione", "accedi"}});
  const auto answer = post_form(form);
  ASSERT_TRUE(answer);
  service::browserlogin::test::Browser callback(pending.port());
  auto code = follow(pending, answer, callback);
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(sign_in_.exchange({*code, pending.code_verifier(), "Portatile", std::nullopt}));
}

}  // namespace servers_sign_in_page_test
}  // namespace
}  // namespace test_support
