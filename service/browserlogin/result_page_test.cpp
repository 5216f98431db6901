/*
 * Compares the rendered sign-in pages with text written out in full, then sends them through a
 * real socket pair. One page is checked byte for byte, headers and logos included; the other kinds
 * are checked by the parts that differ. The socket test relies on the renderer, as it expects to
 * read back exactly what rendering the same arguments gives.
 */
#include "service/browserlogin/result_page.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace service::browserlogin {
namespace {
namespace browserlogin_result_page_test {

using ::testing::HasSubstr;
using ::testing::Not;

// The entries are the name and then the messages in the order of ResultPageKind. The English name
// and Done message contain every character that is escaped, plus an apostrophe that is not, while
// the Italian texts are plain and can be searched for as they stand.
BrowserPageTexts texts() {
  BrowserPageTexts t;
  t.italian = {"Velucarta", "Fatto.", "Annullato.", "Scaduto.", "Non valido.", "Fallito."};
  t.english = {"Velu<carta>", "Done & \"dusted\" it's", "Cancelled.", "Expired.", "Invalid.",
               "Failed."};
  return t;
}

// A second copy of the page's style sheet, here with its style tags. The page's own constant
// cannot be reached from this file, so a change to the style has to be made in both places.
constexpr std::string_view kStyle =
    "<style>:root{--bg:#f5f6f8;--surface:#fff;--text:#252b36;--border:#e3e5ea;--ok:#1f7a4d;"
    "--danger:#b42318}@media (prefers-color-scheme:dark){:root{--bg:#171a20;--surface:#20242c;"
    "--text:#e8eaee;--border:#353b47;--ok:#4cc38a;--danger:#ff6b5e}}*{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "padding:24px 16px;background:var(--bg);color:var(--text);font-family:Nunito,system-ui,"
    "-apple-system,'Segoe UI',Arial,sans-serif;font-size:15px;line-height:1.5}main{width:100%;"
    "max-width:440px;background:var(--surface);border:1px solid var(--border);"
    "border-radius:16px;padding:32px 28px;text-align:center;box-shadow:0 8px 28px "
    "rgba(15,23,42,.08)}.logo{height:40px;width:auto;max-width:100%;object-fit:contain;"
    "margin:0 auto 24px}.logo.light{display:block}.logo.dark{display:none}@media "
    "(prefers-color-scheme:dark){.logo.light{display:none}.logo.dark{display:block}}"
    ".icon{width:48px;height:48px;display:block;margin:0 auto 14px}.icon circle{fill:none;"
    "stroke-width:3}.icon.ok circle,.icon.ok path{stroke:var(--ok)}.icon.ko circle,.icon.ko "
    "path{stroke:var(--danger)}p{margin:0;font-size:17px;font-weight:600}</style>";

TEST(HtmlEscape, InItsOrderLeavingTheApostrophe) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  // Text that already looks like an entity is not recognised as one: its "&" is escaped like any
  // other, so the reader sees "&lt;" literally.
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(html_escape(""), "");
}

TEST(ResultPage, DonePageInEnglishWithLogosByteForByte) {
  BrowserPageTexts t = texts();
  // The length 3 keeps the zero byte at the end, so the dark logo encodes to "YWIA"; without it
  // the two letters would give "YWI=". This shows that logos are handled as bytes and not as C
  // strings.
  t.logos = BrowserPageTexts::Logos{"\x89PNG", std::string("ab\0", 3)};
  const std::string body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>Velu&lt;carta&gt;</title>" +
      std::string(kStyle) +
      "</head><body><main><img class=\"logo light\" alt=\"Velu&lt;carta&gt;\" "
      "src=\"data:image/png;base64,iVBORw==\"><img class=\"logo dark\" alt=\"Velu&lt;carta&gt;\" "
      "src=\"data:image/png;base64,YWIA\"><svg class=\"icon ok\" viewBox=\"0 0 48 48\" "
      "aria-hidden=\"true\"><circle cx=\"24\" cy=\"24\" r=\"22\"/><path d=\"M14 25l7 7 13-15\" "
      "fill=\"none\" stroke-width=\"4\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>"
      "</svg><p>Done &amp; &quot;dusted&quot; it's</p></main></body></html>";
  // The length is taken from the expected body, not from the page under test, so a wrong
  // Content-Length fails too.
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) +
      "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Language: en\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" +
      body;
  EXPECT_EQ(render_result_page(200, t, PageLanguage::English, ResultPageKind::Done), expected);
}

TEST(ResultPage, OtherKindsShowTheirMessageAndTheKoIconWithoutLogos) {
  const std::string page =
      render_result_page(400, texts(), PageLanguage::Italian, ResultPageKind::Expired);
  EXPECT_THAT(page, ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_THAT(page, HasSubstr("\r\nContent-Language: it\r\n"));
  EXPECT_THAT(page, HasSubstr("<html lang=\"it\">"));
  EXPECT_THAT(page, HasSubstr("<title>Velucarta</title>"));
  EXPECT_THAT(page,
              HasSubstr("<svg class=\"icon ko\" viewBox=\"0 0 48 48\" aria-hidden=\"true\">"
                        "<circle cx=\"24\" cy=\"24\" r=\"22\"/><path d=\"M24 13v14M24 34v1\" "
                        "fill=\"none\" stroke-width=\"4\" stroke-linecap=\"round\"/></svg>"
                        "<p>Scaduto.</p></main>"));
  // texts() sets no logos, and then the page must hold no image element at all, not one with an
  // empty source.
  EXPECT_THAT(page, Not(HasSubstr("<img")));
  const std::size_t head = page.find("\r\n\r\n");
  // The 4 skips the blank line's "\r\n\r\n" itself; what follows is the body, which is a single
  // line.
  EXPECT_THAT(page.substr(head + 4), Not(HasSubstr("\n")));

  // Done is left out because it alone has the other icon, and Expired because it was checked
  // above.
  const std::pair<ResultPageKind, std::string> kinds[] = {{ResultPageKind::Cancelled, "Annullato."},
                                                           {ResultPageKind::Invalid, "Non valido."},
                                                           {ResultPageKind::Failed, "Fallito."}};
  for (const auto& [kind, message] : kinds) {
    const std::string other = render_result_page(400, texts(), PageLanguage::Italian, kind);
    EXPECT_THAT(other, HasSubstr("<p>" + message + "</p>"));
    EXPECT_THAT(other, HasSubstr("icon ko"));
  }
  EXPECT_THAT(render_result_page(404, texts(), PageLanguage::Italian, ResultPageKind::Invalid),
              ::testing::StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

// Uses a connected pair of sockets in one thread, first with a reader and then with the reading
// end closed.
TEST(ResultPage, IsWrittenWholeAndAClosedPeerEndsNothing) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Nobody reads until this call returns, so the whole page has to fit into the socket's buffer; a
  // much larger page would block here for good.
  result_page(pair[0], 200, texts(), PageLanguage::English, ResultPageKind::Done);
  ::shutdown(pair[0], SHUT_WR);
  std::string got;
  char buffer[4096];
  // read returns 0 only because the writing side was shut down before; without that the loop would
  // wait for more after the last byte.
  for (ssize_t n; (n = ::read(pair[1], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  EXPECT_EQ(got, render_result_page(200, texts(), PageLanguage::English, ResultPageKind::Done));

  // The reader is gone: without MSG_NOSIGNAL this would raise SIGPIPE and end the test.
  ::close(pair[1]);
  // No expectation follows, since coming back from the call is the check: the failed send must be
  // swallowed.
  result_page(pair[0], 400, texts(), PageLanguage::English, ResultPageKind::Failed);
  ::close(pair[0]);
}

}  // namespace browserlogin_result_page_test
}  // namespace
}  // namespace service::browserlogin
