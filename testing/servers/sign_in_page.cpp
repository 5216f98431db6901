#include "testing/servers/sign_in_page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <expected>
#include <map>
#include <optional>

#include "service/browserlogin/callback_request.h"

namespace test_support {
namespace {

using service::browserlogin::form_encode;
using service::browserlogin::form_pairs;

// No script at all, no plug-in, no frame around it, no other page's styles or images; the form
// posts to this server and its answer may send the browser on to the client's loopback callback.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'self' http://127.0.0.1:*";

// The parameters the client's browser sign-in sends, in its order.
constexpr std::array<std::string_view, 5> kSignInParams = {
    "code_challenge", "code_challenge_method", "state", "redirect_uri", "device_name"};

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

PageAnswer page_of(int status, std::string_view title, std::string_view content) {
  PageAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Security-Policy", std::string(kPagePolicy)},
                    {"X-Frame-Options", "DENY"},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Referrer-Policy", "no-referrer"},
                    {"Cache-Control", "no-store"}};
  answer.body = "<!doctype html><html lang=\"it\"><head><meta charset=\"utf-8\"><title>" +
                std::string(title) +
                "</title><style>body{font-family:sans-serif;max-width:40em;margin:2em auto}"
                "label{display:block;margin:.6em 0}input{display:block;width:100%}"
                ".errore{color:#a00}td,th{padding:.2em .8em;text-align:left}</style></head><body>" +
                std::string(content) + "</body></html>";
  return answer;
}

// A refusal: nothing drawn, nothing of the request written back.
PageAnswer refused(std::string_view why) {
  return page_of(400, "Richiesta non valida",
                 "<h1>Richiesta di accesso non valida</h1><p>" + std::string(why) +
                     "</p><p>Riprova dall'app.</p>");
}

PageAnswer see_other(std::string location) {
  PageAnswer answer = page_of(303, "Velucarta", "");
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

// "http://127.0.0.1:{port}/callback" with a port from 1 to 65535 written without leading zeros:
// the only form the client's loopback listener has.
bool is_loopback_callback(std::string_view uri) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  constexpr std::string_view kPath = "/callback";
  if (!uri.starts_with(kPrefix) || !uri.ends_with(kPath)) return false;
  const std::string_view port =
      uri.substr(kPrefix.size(), uri.size() - kPrefix.size() - kPath.size());
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

struct SignInRequest {
  std::map<std::string, std::string, std::less<>> params;  // the five of the client
  std::map<std::string, std::string, std::less<>> fields;  // what the form adds
};

// The request's pairs split into the client's parameters and the form's fields; the refusal's
// reason when a parameter is missing, repeated or not what the client sends.
std::expected<SignInRequest, std::string_view> read_sign_in(std::string_view encoded) {
  SignInRequest request;
  for (auto& [name, value] : form_pairs(encoded)) {
    const bool param =
        std::find(kSignInParams.begin(), kSignInParams.end(), name) != kSignInParams.end();
    auto& into = param ? request.params : request.fields;
    if (!into.emplace(name, std::move(value)).second) return std::unexpected("parametro ripetuto.");
  }
  for (std::string_view name : kSignInParams) {
    auto it = request.params.find(name);
    if (it == request.params.end() || (name != "device_name" && it->second.empty())) {
      return std::unexpected("parametro mancante.");
    }
  }
  if (request.params.at("code_challenge_method") != "S256") {
    return std::unexpected("metodo di verifica non ammesso.");
  }
  if (!is_loopback_callback(request.params.at("redirect_uri"))) {
    return std::unexpected("indirizzo di ritorno non ammesso.");
  }
  return request;
}

// The form, carrying the client's parameters; `email` is shown again after a refusal.
PageAnswer sign_in_form(const SignInRequest& request, std::string_view email, bool with_code,
                        std::string_view message) {
  std::string content = "<h1>Accesso a Velucarta</h1>";
  const std::string& device = request.params.at("device_name");
  if (!device.empty()) {
    content += "<p>Collega il dispositivo <strong>" + html_escaped(device) + "</strong>.</p>";
  }
  if (!message.empty()) content += "<p class=\"errore\">" + std::string(message) + "</p>";
  content += "<form method=\"post\">";
  for (std::string_view name : kSignInParams) {
    content += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
               html_escaped(request.params.find(name)->second) + "\">";
  }
  content +=
      "<label>E-mail<input type=\"email\" name=\"email\" autocomplete=\"username\" value=\"" +
      html_escaped(email) + "\" required></label>";
  content +=
      "<label>Password<input type=\"password\" name=\"password\" "
      "autocomplete=\"current-password\" required></label>";
  if (with_code) {
    content +=
        "<label>Codice di verifica<input type=\"text\" name=\"code\" inputmode=\"numeric\" "
        "autocomplete=\"one-time-code\" required></label>";
  }
  content +=
      "<p><button type=\"submit\" name=\"azione\" value=\"accedi\">Accedi</button> "
      "<button type=\"submit\" name=\"azione\" value=\"annulla\" formnovalidate>Annulla</button>"
      "</p></form>";
  return page_of(200, "Accesso a Velucarta", content);
}

std::string field(const SignInRequest& request, std::string_view name) {
  auto it = request.fields.find(name);
  return it == request.fields.end() ? std::string() : it->second;
}

std::string callback_with(const SignInRequest& request, std::string_view name,
                          std::string_view value) {
  return request.params.at("redirect_uri") + "?" + std::string(name) + "=" + form_encode(value) +
         "&state=" + form_encode(request.params.at("state"));
}

}  // namespace

PageAnswer sign_in_page_get(std::string_view query) {
  auto request = read_sign_in(query);
  if (!request) return refused(request.error());
  return sign_in_form(*request, "", false, "");
}

PageAnswer sign_in_page_post(std::string_view form, SignInModel& sign_in) {
  auto request = read_sign_in(form);
  if (!request) return refused(request.error());
  if (field(*request, "azione") == "annulla") {
    return see_other(callback_with(*request, "error", "access_denied"));
  }
  const std::string email = field(*request, "email");
  using Check = SignInModel::PasswordCheck;
  const Check check = sign_in.check_password(email, field(*request, "password"));
  if (check == Check::Wrong) {
    return sign_in_form(*request, email, false, "E-mail o password non corretti.");
  }
  if (check == Check::NeedsSecondStep) {
    if (!request->fields.contains("code")) {
      return sign_in_form(*request, email, true,
                          "Inserisci di nuovo la password e il codice di verifica.");
    }
    if (!sign_in.check_second_step(email, field(*request, "code"))) {
      return sign_in_form(*request, email, true, "Codice di verifica non corretto.");
    }
  }
  const std::string code = sign_in.issue_exchange_code(email, request->params.at("code_challenge"));
  return see_other(callback_with(*request, "code", code));
}

PageAnswer archive_listing_page(const ArchiveModel& model) {
  std::string rows;
  for (const protocol::Entry& entry : model.entries(http::Space::personal())) {
    if (entry.path.empty() || entry.path == "/") continue;
    const bool folder = entry.kind == protocol::NodeKind::Folder;
    rows += "<tr><td>" + html_escaped(entry.path) + (folder ? "/" : "") + "</td><td>" +
            (folder ? std::string() : std::to_string(entry.size)) + "</td><td>" +
            html_escaped(entry.revision.text()) + "</td></tr>";
  }
  PageAnswer answer = page_of(
      200, "Archivio dimostrativo",
      "<h1>Archivio dimostrativo</h1><p>Sola lettura; la pagina si aggiorna da sé.</p>"
      "<table><thead><tr><th>Percorso</th><th>Byte</th><th>Revisione</th></tr></thead><tbody>" +
          rows + "</tbody></table>");
  // Reloaded by the browser itself, as the page runs no script.
  answer.headers.emplace_back("Refresh", "3");
  return answer;
}

}  // namespace test_support
