#include "http/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace http {

void PrintTo(const UrlError& error, std::ostream* out) { *out << error.message; }

namespace {
namespace url_test {

using testing_support::IsOk;

struct Parsed {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> effective_port;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string origin;
};

TEST(Url, PartsTable) {
  const std::pair<std::string, Parsed> cases[] = {
      {"https://archive.example/api/sync/v1?x=1#top",
       {"https", "archive.example", std::nullopt, 443, std::nullopt, std::nullopt, "/api/sync/v1",
        "x=1", "top", "https://archive.example"}},
      {"HTTP://Archive.Example:8080",
       {"http", "Archive.Example", 8080, 8080, std::nullopt, std::nullopt, "/", std::nullopt,
        std::nullopt, "http://Archive.Example:8080"}},
      {"https://archive.example:443/",
       {"https", "archive.example", 443, 443, std::nullopt, std::nullopt, "/", std::nullopt,
        std::nullopt, "https://archive.example"}},
      {"http://[2001:db8::1]:3128/p",
       {"http", "2001:db8::1", 3128, 3128, std::nullopt, std::nullopt, "/p", std::nullopt,
        std::nullopt, "http://[2001:db8::1]:3128"}},
      {"http://us%40er:pa%3Ass@proxy:1",
       {"http", "proxy", 1, 1, "us%40er", "pa%3Ass", "/", std::nullopt, std::nullopt,
        "http://proxy:1"}},
      {"socks5://s1:1080",
       {"socks5", "s1", 1080, 1080, std::nullopt, std::nullopt, "/", std::nullopt, std::nullopt,
        "socks5://s1:1080"}},
      {"velucarta-x://h/a%20b",
       {"velucarta-x", "h", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/a%20b",
        std::nullopt, std::nullopt, "velucarta-x://h"}},
  };
  for (const auto& [text, expected] : cases) {
    const auto url = Url::parse(text);
    ASSERT_THAT(url, IsOk()) << text;
    EXPECT_EQ(url->scheme(), expected.scheme) << text;
    EXPECT_EQ(url->host(), expected.host) << text;
    EXPECT_EQ(url->port(), expected.port) << text;
    EXPECT_EQ(url->effective_port(), expected.effective_port) << text;
    EXPECT_EQ(url->user(), expected.user) << text;
    EXPECT_EQ(url->password(), expected.password) << text;
    EXPECT_EQ(url->path(), expected.path) << text;
    EXPECT_EQ(url->query(), expected.query) << text;
    EXPECT_EQ(url->fragment(), expected.fragment) << text;
    EXPECT_EQ(url->origin(), expected.origin) << text;
  }
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  using namespace std::string_literals;
  for (const std::string& text : {""s, "archive.example"s, "https://"s, "https://h:99999/"s,
                                  "https://h:x/"s, "https://a b/"s, "https://h/\0x"s}) {
    const auto url = Url::parse(text);
    EXPECT_FALSE(url.has_value()) << text;
    if (!url) {
      EXPECT_FALSE(url.error().message.empty());
    }
  }
}

TEST(Url, WithPathAndQueryReplacesBothAndDropsTheFragment) {
  struct Case {
    std::string from;
    std::string path;
    std::optional<std::string> query;
    std::string text;
  };
  const Case cases[] = {
      {"https://h.example:8443/a/b?x=1#f", "/a/b/c", "k=v%20w",
       "https://h.example:8443/a/b/c?k=v%20w"},
      {"https://u@h/?q#f", "/p", std::nullopt, "https://u@h/p"},
      {"https://[::1]/", "/x", "a=1&b=2", "https://[::1]/x?a=1&b=2"},
  };
  for (const Case& c : cases) {
    const auto from = Url::parse(c.from);
    ASSERT_THAT(from, IsOk());
    const auto url = from->with_path_and_query(
        c.path, c.query ? std::optional<std::string_view>(*c.query) : std::nullopt);
    ASSERT_THAT(url, IsOk()) << c.from;
    EXPECT_EQ(url->text(), c.text);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), std::nullopt);
  }
}

TEST(Url, WithPathAndQueryKeepsTheTextsExactlyAsGiven) {
  const auto from = Url::parse("https://U:P%41@H.example:8443/old?x=%2f#f");
  ASSERT_THAT(from, IsOk());
  struct Case {
    std::string path;
    std::optional<std::string> query;
    std::string text;
  };
  const Case cases[] = {
      {"/a%2Fb/%C3%A8", "r=http%3A%2F%2F127.0.0.1%3A5%2Fcb&n=PC+%C3%A8%7E",
       "/a%2Fb/%C3%A8?r=http%3A%2F%2F127.0.0.1%3A5%2Fcb&n=PC+%C3%A8%7E"},
      {"/mixed%2f%2F", "a=%aB", "/mixed%2f%2F?a=%aB"},
      {"no-slash", std::nullopt, "/no-slash"},
  };
  for (const Case& c : cases) {
    const auto url = from->with_path_and_query(
        c.path, c.query ? std::optional<std::string_view>(*c.query) : std::nullopt);
    ASSERT_THAT(url, IsOk()) << c.path;
    EXPECT_EQ(url->text(), "https://U:P%41@H.example:8443" + c.text);
    EXPECT_EQ(url->query(), c.query);
    // Read again, the text stays as it is.
    const auto again = Url::parse(url->text());
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again->text(), url->text());
  }
  // A path or query that would move where the other parts begin is refused.
  for (const auto& [path, query] :
       {std::pair<std::string, std::string>{"/a?b", "q"}, {"/a#b", "q"}, {"/a", "q#f"}}) {
    EXPECT_FALSE(from->with_path_and_query(path, query).has_value()) << path << " " << query;
  }
}

TEST(Url, WithLowerCaseHostLowersOnlyTheHost) {
  struct Case {
    std::string from;
    std::string text;
    std::string host;
  };
  const Case cases[] = {
      {"https://U:P%41@Archivio.TEST:8443/Base/%C3%A8?Q=%2F#Frammento",
       "https://U:P%41@archivio.test:8443/Base/%C3%A8?Q=%2F#Frammento", "archivio.test"},
      {"https://[2001:DB8::1]/P", "https://[2001:db8::1]/P", "2001:db8::1"},
      {"https://archivio.test/Base", "https://archivio.test/Base", "archivio.test"},
      {"https://0x7F.1/", "https://127.0.0.1/", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    const auto from = Url::parse(c.from);
    ASSERT_THAT(from, IsOk()) << c.from;
    const auto url = from->with_lower_case_host();
    ASSERT_THAT(url, IsOk()) << c.from;
    EXPECT_EQ(url->text(), c.text);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), from->port());
  }
}

TEST(Url, HostForUrl) {
  EXPECT_EQ(Url::host_for_url("::1"), "[::1]");
  EXPECT_EQ(Url::host_for_url("h"), "h");
}

TEST(Url, SameSiteComparesSchemeHostAndPortWithTheDefaultForAMissingOne) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://archivio.example/a", "https://archivio.example:443/b?x=1", true},
      {"https://archivio.example:8443/", "https://archivio.example:8443/z", true},
      {"https://archivio.example/", "http://archivio.example/", false},
      {"https://archivio.example/", "https://archivio.example:8443/", false},
      {"http://archivio.example/", "http://archivio.example:443/", false},
      {"https://archivio.example/", "https://altro.example/", false},
      {"https://archivio.example/", "https://user@archivio.example/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    const auto a = Url::parse(c.a);
    const auto b = Url::parse(c.b);
    ASSERT_THAT(a, IsOk());
    ASSERT_THAT(b, IsOk());
    EXPECT_EQ(same_site(*a, *b), c.same);
    EXPECT_EQ(same_site(*b, *a), c.same);
  }
}

}  // namespace url_test
}  // namespace
}  // namespace http
