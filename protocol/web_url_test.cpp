/*
 * Runs the link check and the base address check over tables of inputs, each with the text that
 * must come back or none for a refusal. The helpers build addresses of an exact byte length, so
 * both size limits are tested at the last accepted and the first refused value. The two tables
 * differ where the functions do: trailing slashes, the length limit, and what ends the host.
 */
#include "protocol/web_url.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace web_url_test {

struct Case {
  std::string label;
  std::string input;
  // None means the input is refused; otherwise this is the text after trimming, which may differ
  // from the input.
  std::optional<std::string> expected;
};

// "https://" plus a host and a path filled up to exactly `bytes` bytes.
std::string link_of_bytes(std::size_t bytes, std::string_view host = "a.example") {
  std::string link = "https://" + std::string(host) + "/";
  // `bytes` must be at least the length built so far, or the unsigned subtraction wraps. With the
  // default host the start takes 18 bytes, so 1024 adds 1006 letters.
  link.append(bytes - link.size(), 'p');
  return link;
}

// Fills with host letters, not slashes, because trailing slashes are removed before the length is
// checked. For 255 it adds 247 letters after the 8-byte scheme.
std::string base_of_bytes(std::size_t bytes) {
  std::string base = "https://";
  base.append(bytes - base.size(), 'h');
  return base;
}

TEST(CheckedWebUrl, AcceptsAndRefusesAtTheBoundaries) {
  // The scheme is compared byte for byte, so capitals fail. The limit counts the trimmed text:
  // 1024 bytes with four blanks around them still pass. An at sign is refused only in the host,
  // not in the path or query. The NUL case gives its length, 27, because a string built from the
  // literal alone would stop at the NUL and lose the part under test.
  const std::vector<Case> cases = {
      {"plain link", "https://archive.example/a/b?c=d#e", "https://archive.example/a/b?c=d#e"},
      {"host only", "https://archive.example", "https://archive.example"},
      {"blanks around are trimmed", "  https://archive.example/x \n", "https://archive.example/x"},
      {"non-ASCII white space around is trimmed", "\u00a0\u3000https://a.example/\u2028",
       "https://a.example/"},
      {"capital scheme", "HTTPS://archive.example/", std::nullopt},
      {"mixed-case scheme", "Https://archive.example/", std::nullopt},
      {"plain http", "http://archive.example/", std::nullopt},
      {"other scheme", "javascript://archive.example/", std::nullopt},
      {"no scheme", "archive.example/path", std::nullopt},
      {"empty", "", std::nullopt},
      {"scheme alone", "https://", std::nullopt},
      {"empty host before a path", "https:///path", std::nullopt},
      {"empty host before a query", "https://?q", std::nullopt},
      {"empty host before a fragment", "https://#f", std::nullopt},
      {"1024 bytes", link_of_bytes(1024), link_of_bytes(1024)},
      {"1025 bytes", link_of_bytes(1025), std::nullopt},
      {"1024 bytes after trimming", "  " + link_of_bytes(1024) + "  ", link_of_bytes(1024)},
      {"user information", "https://user@archive.example/", std::nullopt},
      {"user and password", "https://user:pw@archive.example/", std::nullopt},
      {"at sign in the path", "https://archive.example/people/@someone",
       "https://archive.example/people/@someone"},
      {"at sign in the query", "https://archive.example/?to=a@b",
       "https://archive.example/?to=a@b"},
      {"blank in the path", "https://archive.example/a b", std::nullopt},
      {"tab in the path", "https://archive.example/a\tb", std::nullopt},
      {"line break in the query", "https://archive.example/?a=\nb", std::nullopt},
      {"non-breaking space inside", "https://archive.example/a\u00a0b", std::nullopt},
      {"DEL inside", "https://archive.example/a\x7f", std::nullopt},
      {"C1 control inside", "https://archive.example/a\u0085b", std::nullopt},
      {"NUL inside", std::string("https://archive.example/a\0b", 27), std::nullopt},
      {"port", "https://archive.example:8443/x", "https://archive.example:8443/x"},
      {"IPv4 and port", "https://192.0.2.7:443", "https://192.0.2.7:443"},
      {"bracketed IPv6", "https://[2001:db8::1]:8443/x", "https://[2001:db8::1]:8443/x"},
      {"hyphenated host", "https://my-archive.example/", "https://my-archive.example/"},
      {"underscore in host", "https://my_archive.example/", std::nullopt},
      {"accented host", "https://archivé.example/", std::nullopt},
      {"percent in host", "https://archive%2eexample/", std::nullopt},
      {"backslash in host", "https://archive.example\\evil/", std::nullopt},
      {"accented path is fine", "https://archive.example/caffè", "https://archive.example/caffè"},
      {"bytes that are not UTF-8", "https://archive.example/\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checked_web_url(c.input), c.expected) << c.label;
  }
}

TEST(CheckedWebBaseUrl, AcceptsAndRefusesAtTheBoundaries) {
  const std::vector<Case> cases = {
      {"plain", "https://archive.example", "https://archive.example"},
      {"with a path", "https://archive.example/org/", "https://archive.example/org"},
      {"several trailing slashes", "https://archive.example///", "https://archive.example"},
      {"blanks then slashes", "  https://archive.example/ \t", "https://archive.example"},
      {"slash alone", "/", std::nullopt},
      {"slashes alone", "///", std::nullopt},
      {"blank alone", "   ", std::nullopt},
      {"scheme alone", "https://", std::nullopt},
      {"scheme with slashes", "https:////", std::nullopt},
      {"plain http", "http://archive.example", std::nullopt},
      {"capital scheme", "HTTPS://archive.example", std::nullopt},
      {"255 bytes", base_of_bytes(255), base_of_bytes(255)},
      {"256 bytes", base_of_bytes(256), std::nullopt},
      {"255 bytes once the slashes are gone", base_of_bytes(255) + "//", base_of_bytes(255)},
      {"query before the path", "https://archive.example?x=1/path", std::nullopt},
      {"fragment before the path", "https://archive.example#x/path", std::nullopt},
      {"query after the path", "https://archive.example/p?x=1", "https://archive.example/p?x=1"},
      {"user information", "https://u@archive.example", std::nullopt},
      {"port and IPv6", "https://[::1]:8443/", "https://[::1]:8443"},
      {"underscore in host", "https://a_b.example", std::nullopt},
      {"blank inside", "https://archive.example/a b", std::nullopt},
      {"line break inside", "https://archive.example/a\nb/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checked_web_base_url(c.input), c.expected) << c.label;
  }
}

}  // namespace web_url_test
}  // namespace
}  // namespace protocol
