// The pages the loopback listener of the browser sign-in answers with: one small HTML document,
// complete in itself (its style sheet inline, its logos as data URLs), so the browser loads
// nothing else from anywhere, and headers that keep it out of caches, referrers and frames.
// Which language a page speaks is read from the request's Accept-Language.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service::browserlogin {

enum class ResultPageKind : std::uint8_t { Done = 0, Cancelled = 1, Expired = 2, Invalid = 3, Failed = 4 };

enum class PageLanguage : std::uint8_t { Italian, English };

// The caller's texts: per language the application name and the messages of the five kinds,
// in the order of ResultPageKind; optionally the product logo for light and dark backgrounds
// as PNG bytes.
struct BrowserPageTexts {
  struct Logos {
    std::string light;
    std::string dark;
  };
  std::array<std::string, 6> italian;
  std::array<std::string, 6> english;
  std::optional<Logos> logos;
};

// "&" to "&amp;", then "<", ">" and the double quote; the apostrophe stays.
std::string html_escape(std::string_view text);

// The whole HTTP answer, status line to the end of the body. Status 200 reads "OK", 400 "Bad
// Request", any other "Not Found".
std::string render_result_page(int status, const BrowserPageTexts& texts, PageLanguage language,
                               ResultPageKind kind);

// Writes the answer to the connection in one go. A browser that went away meanwhile cannot end
// the process, and a write error is ignored: the page is a courtesy, the outcome is the caller's.
void result_page(int connection, int status, const BrowserPageTexts& texts,
                 PageLanguage language, ResultPageKind kind);

// The language of the page for a request head (its lines after the request line): Italian only
// when the first Accept-Language header prefers "it" over "en".
PageLanguage page_language(std::string_view head);

}  // namespace service::browserlogin
