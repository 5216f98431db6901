/*
 * Builds the HTML page shown at the end of a browser sign-in, wraps it in a complete HTTP answer
 * and writes that to a socket. The body is put together first, from the caller's texts in one
 * language, because the header lines need its size. Separately, the request's header lines are
 * searched for Accept-Language, and its entries are weighed to choose between Italian and English.
 * Nothing is kept between calls, so the chosen language has to be handed from one step to the next
 * by the caller.
 */
#include "service/browserlogin/result_page.h"

#include <cerrno>
#include <charconv>
#include <cstddef>

#include <sys/socket.h>

#include "platform/encoding/base64.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode.h"

namespace service::browserlogin {
namespace {

// Both logos are always in the page when there are any, and the media query decides which one is
// displayed. The colours are variables for the same reason: dark mode only redefines them.
constexpr std::string_view kStyle =
    ":root{--bg:#f5f6f8;--surface:#fff;--text:#252b36;--border:#e3e5ea;--ok:#1f7a4d;"
    "--danger:#b42318}"
    "@media (prefers-color-scheme:dark){:root{--bg:#171a20;--surface:#20242c;--text:#e8eaee;"
    "--border:#353b47;--ok:#4cc38a;--danger:#ff6b5e}}"
    "*{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "padding:24px 16px;background:var(--bg);color:var(--text);"
    "font-family:Nunito,system-ui,-apple-system,'Segoe UI',Arial,sans-serif;font-size:15px;"
    "line-height:1.5}"
    "main{width:100%;max-width:440px;background:var(--surface);border:1px solid var(--border);"
    "border-radius:16px;padding:32px 28px;text-align:center;"
    "box-shadow:0 8px 28px rgba(15,23,42,.08)}"
    ".logo{height:40px;width:auto;max-width:100%;object-fit:contain;margin:0 auto 24px}"
    ".logo.light{display:block}.logo.dark{display:none}"
    "@media (prefers-color-scheme:dark){.logo.light{display:none}.logo.dark{display:block}}"
    ".icon{width:48px;height:48px;display:block;margin:0 auto 14px}"
    ".icon circle{fill:none;stroke-width:3}"
    ".icon.ok circle,.icon.ok path{stroke:var(--ok)}"
    ".icon.ko circle,.icon.ko path{stroke:var(--danger)}"
    "p{margin:0;font-size:17px;font-weight:600}";

// The drawing names no stroke colour; the class "ok" picks it through the style sheet. It is
// hidden from screen readers, as the message below it says the same in words.
constexpr std::string_view kIconOk =
    "<svg class=\"icon ok\" viewBox=\"0 0 48 48\" aria-hidden=\"true\">"
    "<circle cx=\"24\" cy=\"24\" r=\"22\"/>"
    "<path d=\"M14 25l7 7 13-15\" fill=\"none\" stroke-width=\"4\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"/></svg>";

constexpr std::string_view kIconKo =
    "<svg class=\"icon ko\" viewBox=\"0 0 48 48\" aria-hidden=\"true\">"
    "<circle cx=\"24\" cy=\"24\" r=\"22\"/>"
    "<path d=\"M24 13v14M24 34v1\" fill=\"none\" stroke-width=\"4\" stroke-linecap=\"round\"/>"
    "</svg>";

std::string_view reason_phrase(int status) {
  if (status == 200) return "OK";
  if (status == 400) return "Bad Request";
  return "Not Found";
}

// `alt` goes in as it is, so the caller must have escaped it. The image needs no escaping, because
// base64 text holds neither quotes nor angle brackets.
void append_logo(std::string& out, std::string_view which, std::string_view alt,
                 std::string_view png) {
  out += "<img class=\"logo ";
  out += which;
  out += "\" alt=\"";
  out += alt;
  out += "\" src=\"data:image/png;base64,";
  out += platform::base64_encode(png);
  out += "\">";
}

std::string body_of(const BrowserPageTexts& texts, std::string_view lang,
                    const std::array<std::string, 6>& block, ResultPageKind kind) {
  // Escaped once here and then used for the title and for both logos' alt texts; escaping it again
  // there would show "&amp;" to the reader.
  const std::string name = html_escape(block[0]);
  std::string out = "<!doctype html><html lang=\"";
  out += lang;
  out += "\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  out += name;
  out += "</title><style>";
  out += kStyle;
  out += "</style></head><body><main>";
  if (texts.logos) {
    append_logo(out, "light", name, texts.logos->light);
    append_logo(out, "dark", name, texts.logos->dark);
  }
  out += kind == ResultPageKind::Done ? kIconOk : kIconKo;
  out += "<p>";
  // Slot 0 of the block is the application name, so each message sits one after its kind's number:
  // Expired is 2 and reads block[3]. A new kind needs a larger array and a text in both languages.
  out += html_escape(block[static_cast<std::size_t>(kind) + 1]);
  out += "</p></main></body></html>";
  return out;
}

// The weight of one entry's parameters: the first "q=" that reads as a number, else 1.
double weight_of(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    // Without a further ";" the position is npos and substr takes all that is left; the next line
    // then empties `parameters`, which ends the loop.
    const std::string_view part = platform::unicode::trim_white_space(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
    if (part.substr(0, 2) != "q=") continue;
    const std::string_view number = part.substr(2);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The number must fill the whole part. For "q=bad;q=0.2" the first part fails and the loop
    // goes on to return 0.2. from_chars ignores the locale, so the decimal point is a dot on every
    // system.
    if (error == std::errc{} && end == number.data() + number.size()) return value;
  }
  return 1.0;
}

// Walks the entries from left to right and keeps the best known language so far. For
// "en;q=0.3,it;x=1;q=0.4" it takes "en" at 0.3, then replaces it with "it" at 0.4.
PageLanguage language_of_header(std::string_view value) {
  std::optional<std::string> chosen;
  double chosen_weight = 0;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view entry = value.substr(0, comma);
    const std::size_t semicolon = entry.find(';');
    const std::string tag =
        platform::ascii::to_lower(platform::unicode::trim_white_space(entry.substr(0, semicolon)));
    // Without a "-" the search gives npos and the whole tag is kept, so "it-ch" becomes "it" but
    // "italian" stays and is not matched.
    const std::string primary = tag.substr(0, tag.find('-'));
    if (primary == "it" || primary == "en") {
      const double weight =
          semicolon == std::string_view::npos ? 1.0 : weight_of(entry.substr(semicolon + 1));
      // The first known language is taken whatever its weight, even 0. After that only a strictly
      // greater weight replaces it, so on a tie the earlier entry stays.
      if (!chosen || weight > chosen_weight) {
        chosen = primary;
        chosen_weight = weight;
      }
    }
    // Leaving here and not at the top lets the last entry, which has no comma after it, be read
    // too. An empty value makes one pass and chooses nothing.
    if (comma == std::string_view::npos) break;
    value = value.substr(comma + 1);
  }
  // An empty optional never equals "it", so a header without a known language falls to English.
  return chosen == "it" ? PageLanguage::Italian : PageLanguage::English;
}

}  // namespace

// Each character of the input is looked at once, so the "&" of an entity just written is not
// escaped again. As the apostrophe stays, the result fits element text and attributes in double
// quotes, not those in single quotes.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string render_result_page(int status, const BrowserPageTexts& texts, PageLanguage language,
                               ResultPageKind kind) {
  const bool italian = language == PageLanguage::Italian;
  const std::string_view lang = italian ? "it" : "en";
  const std::string body = body_of(texts, lang, italian ? texts.italian : texts.english, kind);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out += reason_phrase(status);
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // The size counts bytes, as Content-Length demands, not characters; an accented letter in UTF-8
  // counts twice.
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Language: ";
  out += lang;
  // The policy allows just what the page uses, inline style and data: images. Anything else added
  // to the page, such as a script or a font file, would be blocked until it is named here.
  out += "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
         "img-src data:\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

void result_page(int connection, int status, const BrowserPageTexts& texts,
                 PageLanguage language, ResultPageKind kind) {
  const std::string answer = render_result_page(status, texts, language, kind);
  std::size_t sent = 0;
  while (sent < answer.size()) {
    // send may take only part of the text, so each round goes on from `sent`. MSG_NOSIGNAL turns a
    // write to a closed peer into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    // A signal interrupted the call before any byte went out, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads line by line and does not stop at a blank line, so anything passed after the head would be
// searched as headers too. A line may end in "\r\n" or just "\n".
PageLanguage page_language(std::string_view head) {
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!platform::ascii::iequals(platform::unicode::trim_white_space(line.substr(0, colon)),
                                  "Accept-Language")) {
      continue;
    }
    // Returning at the first match means a second Accept-Language header is never looked at, even
    // if the first names no known language.
    return language_of_header(platform::unicode::trim_white_space(line.substr(colon + 1)));
  }
  return PageLanguage::English;
}

}  // namespace service::browserlogin
