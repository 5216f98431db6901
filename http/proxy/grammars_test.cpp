#include "http/proxy/grammars.h"

#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/url.h"
#include "testing/expected_matchers.h"
#include "testing/run_counts.h"

namespace http::proxy {
namespace {
namespace proxy_grammars_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

ProxyEntry plain(std::string host, std::uint16_t port) {
  return ProxyEntry::proxy(std::move(host), port, false);
}
ProxyEntry tls(std::string host, std::uint16_t port) {
  return ProxyEntry::proxy(std::move(host), port, true);
}

TEST(ParseHostPort, Table) {
  struct Case {
    std::string text;
    std::optional<HostPort> expected;
  };
  const Case cases[] = {
      {"p1", HostPort{"p1", 80}},
      {"  p1:3128  ", HostPort{"p1", 3128}},
      {"p1:3128//", HostPort{"p1", 3128}},
      {"p1:+8080", HostPort{"p1", 8080}},
      {"p1:65535", HostPort{"p1", 65535}},
      {"[fe80::1]:8080", HostPort{"fe80::1", 8080}},
      {"[fe80::1]", HostPort{"fe80::1", 80}},
      {"fe80::1", HostPort{"fe80::1", 80}},
      {"proxy_1.corp-net%eth0", HostPort{"proxy_1.corp-net%eth0", 80}},
      {"p1:0", std::nullopt},
      {"p1:65536", std::nullopt},
      {"p1:99999999999999999999", std::nullopt},
      {"p1:", std::nullopt},
      {"p1:+", std::nullopt},
      {"p1:80a", std::nullopt},
      {":8080", std::nullopt},
      {"", std::nullopt},
      {"[fe80::1", std::nullopt},
      {"[fe80::1]x", std::nullopt},
      {"[fe80::1]:", std::nullopt},
      {"p 1", std::nullopt},
      {"user@p1", std::nullopt},
      {"pròxy", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_host_port(c.text, 80), c.expected) << c.text;
  }
}

TEST(ParseProxyList, Table) {
  struct Case {
    std::string text;
    std::string scheme;
    std::vector<ProxyEntry> expected;
  };
  const Case cases[] = {
      {"http=p1:8080;https=p2:8443", "https", {plain("p2", 8443)}},
      {"http=p1:8080;https=p2:8443", "http", {plain("p1", 8080)}},
      {"ftp=p3:21", "https", {ProxyEntry::direct()}},
      {"p1:3128 DIRECT", "https", {plain("p1", 3128), ProxyEntry::direct()}},
      {"  ;; p1  ;direct;", "http", {plain("p1", 80), ProxyEntry::direct()}},
      {"https://p1", "http", {tls("p1", 443)}},
      {"HTTP://p1:81", "http", {plain("p1", 81)}},
      {"HTTPS=p2:1", "https", {plain("p2", 1)}},
      {"[2001:db8::5]:3128", "http", {plain("2001:db8::5", 3128)}},
      {"fe80::1", "http", {plain("fe80::1", 80)}},
      {"socks=s1:1080", "https", {ProxyEntry::unsupported("socks=s1:1080")}},
      {"socks5://s1:1080", "https", {ProxyEntry::unsupported("socks5://s1:1080")}},
      // A keyed socks entry belongs to every scheme's list, ahead of the unkeyed entries.
      {"p1:1 socks=s1:1080", "http", {ProxyEntry::unsupported("socks=s1:1080")}},
      {"p1:0", "http", {ProxyEntry::unsupported("p1:0")}},
      {"ftp=p3:21 p1:2", "https", {plain("p1", 2)}},
      {"", "https", {}},
      {" ; ", "https", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_proxy_list(c.text, c.scheme), c.expected) << c.text << " for " << c.scheme;
  }
}

TEST(ParseProxyList, UnusablePiecesLoseTheirUserInformation) {
  EXPECT_THAT(parse_proxy_list("socks=user:secret@s1:1080", "https"),
              ElementsAre(ProxyEntry::unsupported("socks=s1:1080")));
  EXPECT_THAT(parse_proxy_list("socks5://user:pa@ss@s1:1080/x@y", "http"),
              ElementsAre(ProxyEntry::unsupported("socks5://s1:1080/x@y")));
  // An address that is not a host: the credentials are dropped from the text too.
  EXPECT_THAT(parse_proxy_list("user:secret@p1:8080", "http"),
              ElementsAre(ProxyEntry::unsupported("p1:8080")));
}

TEST(WithoutUserInfo, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"socks=user:secret@s1:1080", "socks=s1:1080"},
      {"socks5://u:p@s1", "socks5://s1"},
      {"socks=socks5://u:p@s1", "socks=socks5://s1"},
      {"u@s1", "s1"},
      {"s1:1080", "s1:1080"},
      {"http://s1/path@x", "http://s1/path@x"},
      {"ftp://a@b@c?d@e", "ftp://c?d@e"},
  };
  for (const auto& [piece, expected] : cases) EXPECT_EQ(without_user_info(piece), expected);
}

// Every text an entry can show: its reason and its display text.
std::string shown(const std::vector<ProxyEntry>& entries) {
  std::string out;
  for (const ProxyEntry& entry : entries) out += entry.reason + "\n" + entry.display_text() + "\n";
  return out;
}

TEST(WithoutUserInfo, ThePasswordNeverStaysWhateverTheEntrysShape) {
  const std::string cases[] = {
      // A "://" after the credentials, in the path or in the password itself.
      "socks=user:s3cr3t@host:1080/path://x",
      "socks=user:s3cr3t@host:1080/path://other@x",
      "socks5://user:s3cr3t@host/a://b",
      "user:s3cr3t@host:1080/p://q",
      "ftp=user:s3cr3t@host",
      // An "=" in the password, with and without a key.
      "user:s3cr3t=x@host",
      "socks=user:s3cr3t=x@host",
      "socks5://user:s3cr3t=x@host",
      // '/', '?' or '#' written raw in the password.
      "socks=user:s3cr3t/x@host",
      "socks=user:s3cr3t?x@host:1",
      "socks5://user:s3cr3t#x@host",
      "socks=u:s3cr3t://x@host",
      // Several '@', an empty user, a key with blanks around it.
      "socks=a@b:s3cr3t@host",
      "socks5://:s3cr3t@host",
      "gopher://user:s3cr3t@host",
  };
  for (const std::string& entry : cases) {
    EXPECT_EQ(without_user_info(entry).find("s3cr3t"), std::string::npos) << entry;
    for (const char* scheme : {"http", "https"}) {
      EXPECT_EQ(shown(parse_proxy_list(entry, scheme)).find("s3cr3t"), std::string::npos)
          << entry << " for " << scheme;
    }
    EXPECT_EQ(shown({parse_proxy_url(entry)}).find("s3cr3t"), std::string::npos) << entry;
  }
  EXPECT_EQ(without_user_info("socks=user:s3cr3t@host:1080/path://x"), "socks=host:1080/path://x");
  EXPECT_EQ(without_user_info("socks=user:s3cr3t/x@host"), "socks=host");
}

// Random entries of every shape, the credentials drawn from what a user information may hold
// ('@', ':' and '=' included): no failure text ever shows the password. (A raw '/', '?' or '#'
// in a password ends the authority by the grammar; the table above holds the shapes of those
// that are recognised as cut short.)
TEST(ProxyTexts, RandomEntriesNeverShowTheirPassword) {
  const auto count = testing_support::runs_from_env("VELUCARTA_PROPERTY_RUNS", 20000);
  std::mt19937 random(67890);
  const auto pick = [&](std::initializer_list<std::string_view> from) {
    return std::string(*(from.begin() + random() % from.size()));
  };
  const std::string secret_chars = "abcXYZ019-._~!$&'()*+,=:@%";
  for (std::size_t i = 0; i < count; ++i) {
    // The password starts and ends with a marker no other part holds.
    std::string password = "Q";
    for (std::size_t n = random() % 8; n > 0; --n)
      password += secret_chars[random() % secret_chars.size()];
    password += "Q";
    std::string entry = pick({"", "", "http=", "https=", "socks=", "ftp=", "SOCKS = "});
    entry += pick({"", "", "http://", "https://", "socks5://", "ftp://", "x-y+z.1://"});
    entry += pick({"", "user", "a@b", "us=er"}) + ":" + password + "@";
    entry += pick({"host", "h.example:8080", "[::1]:3128", "10.0.0.1", "p1:0", "h:x"});
    entry += pick({"", "", "/", "/path", "/p://x", "/a@b", "?q=1", "#f", "/x@y://z"});
    // No other part holds a 'Q': a text that keeps either end of the password shows one.
    const auto leaks = [](const std::string& text) { return text.find('Q') != std::string::npos; };
    ASSERT_FALSE(leaks(without_user_info(entry))) << "case " << i << ": " << entry;
    for (const char* scheme : {"http", "https"}) {
      ASSERT_FALSE(leaks(shown(parse_proxy_list(entry, scheme)))) << "case " << i << ": " << entry;
    }
    ASSERT_FALSE(leaks(shown({parse_proxy_url(entry)}))) << "case " << i << ": " << entry;
  }
}

TEST(ParseProxyUrl, Table) {
  const std::pair<std::string, ProxyEntry> cases[] = {
      {"p1:3128", plain("p1", 3128)},
      {"  http://p1  ", plain("p1", 80)},
      {"https://p1", tls("p1", 443)},
      {"HTTPS://p1:8443/", tls("p1", 8443)},
      {"http://[2001:db8::1]:3128", plain("2001:db8::1", 3128)},
      {"http://user:pa%40ss@p1:8080", ProxyEntry::proxy("p1", 8080, false, "user:pa%40ss")},
      {"http://user@p1", ProxyEntry::proxy("p1", 80, false, "user")},
      {"http://:pw@p1", ProxyEntry::proxy("p1", 80, false, ":pw")},
      {"socks5://s1:1080", ProxyEntry::unsupported("schema socks5")},
      {"socks5://user:secret@s1:1080", ProxyEntry::unsupported("schema socks5")},
      {"http://p1:99999", ProxyEntry::unsupported("indirizzo del proxy non valido")},
      {"http://", ProxyEntry::unsupported("indirizzo del proxy non valido")},
      {"", ProxyEntry::unsupported("indirizzo del proxy non valido")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_proxy_url(text), expected) << text;
}

TEST(ProxyEntry, DisplayAndClientUrl) {
  const ProxyEntry with_credentials = ProxyEntry::proxy("::1", 3128, true, "u:secret");
  EXPECT_EQ(with_credentials.display_text(), "HTTPS [::1]:3128 (con credenziali)");
  EXPECT_EQ(with_credentials.client_url(), "https://u:secret@[::1]:3128");
  EXPECT_EQ(plain("p1", 80).display_text(), "PROXY p1:80");
  EXPECT_EQ(plain("p1", 80).client_url(), "http://p1:80");
  EXPECT_EQ(ProxyEntry::direct().display_text(), "DIRECT");
  EXPECT_EQ(ProxyEntry::unsupported("schema ftp").display_text(), "non supportato: schema ftp");
}

Target target(std::string scheme, std::string host, std::uint16_t port) {
  return Target{std::move(scheme), std::move(host), port};
}

TEST(NoProxyMatches, Table) {
  struct Case {
    std::string value;
    Target target;
    bool expected;
  };
  const Target corp = target("https", "files.corp.example", 443);
  const Case cases[] = {
      {"*", corp, true},
      {"other, *", corp, true},
      {"corp.example", corp, true},
      {".corp.example", corp, true},
      {"*.corp.example", corp, true},
      {"CORP.EXAMPLE.", corp, true},
      {"files.corp.example", corp, true},
      {"p.example", target("https", "p.example", 443), true},
      {"rp.example", corp, false},
      {".orp.example", corp, false},
      {"example.org", corp, false},
      {"corp.example:443", corp, true},
      {"corp.example:8443", corp, false},
      {"corp.example:bad", corp, false},
      {"a b\tcorp.example", corp, true},
      {" , ,", corp, false},
      {"*.", corp, false},
      {"10.0.0.0/8", target("http", "10.20.30.40", 80), true},
      {"10.0.0.0/+8", target("http", "10.20.30.40", 80), true},
      {"10.0.0.0/8", target("http", "11.0.0.1", 80), false},
      {"10.0.0.0/8", target("http", "host.in.ten", 80), false},
      {"10.1.2.3/32", target("http", "10.1.2.3", 80), true},
      {"10.1.2.3/33", target("http", "10.1.2.3", 80), false},
      {"0.0.0.0/0", target("http", "203.0.113.9", 80), true},
      {"0.0.0.0/0", target("http", "2001:db8::1", 80), false},
      {"2001:db8::/32", target("http", "2001:db8:ffff::1", 80), true},
      {"2001:db8::/33", target("http", "2001:db8:ffff::1", 80), false},
      {"::/0", target("http", "::1", 80), true},
      {"10.0.0.0/4294967295", target("http", "10.0.0.0", 80), false},
      // A length past 2^32-1 is no block, so the piece is matched as a name.
      {"10.0.0.0/4294967296", target("http", "10.0.0.0/4294967296", 80), true},
      {"[::1]:8080", target("http", "::1", 8080), true},
      {"[::1]:8080", target("http", "::1", 80), false},
      {"::1", target("http", "::1", 80), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(no_proxy_matches(c.value, c.target), c.expected)
        << c.value << " against " << c.target.host << ":" << c.target.port;
  }
}

TEST(BypassMatches, Table) {
  struct Case {
    std::string bypass;
    Target target;
    bool expected;
  };
  const Case cases[] = {
      {"*.corp;<local>", target("https", "intranet", 443), true},
      {"*.corp;<local>", target("https", "files.corp", 443), true},
      {"*.corp;<local>", target("https", "corp.example.org", 443), false},
      {"*.corp;<local>", target("https", "mycorp", 443), true},  // dot-free: local
      {"*.corp", target("https", "mycorp", 443), false},
      {"<LOCAL>", target("https", "", 443), true},
      {"<local>", target("https", "a.localhost", 443), true},
      {"<local>", target("https", "127.0.0.1", 443), true},
      {"<local>", target("https", "::1", 443), true},
      {"<local>", target("https", "fe80::1", 443), false},
      {"<local>", target("https", "example.org", 443), false},
      {"<-loopback>", target("https", "localhost", 443), false},
      {"https://*.example.org", target("https", "a.example.org", 443), true},
      {"HTTPS://*.example.org", target("https", "a.example.org", 443), true},
      {"https://*.example.org", target("http", "a.example.org", 80), false},
      {"*.example.org/", target("https", "a.example.org", 443), true},
      {"*.example.org:8443", target("https", "a.example.org", 443), false},
      {"*.example.org:8443", target("https", "a.example.org", 8443), true},
      {"A*B*C.Example", target("https", "axxbyyc.example", 443), true},
      {"a*b*c.example", target("https", "axxbyy.example", 443), false},
      {"*", target("https", "anything.at.all", 443), true},
      {"ex?mple.org", target("https", "example.org", 443), false},
      {"10.*", target("http", "10.1.2.3", 80), true},
      {"[::1]:443", target("https", "::1", 443), true},
      {"città.example", target("https", "città.example", 443), true},
      {"citt*.example", target("https", "città.example", 443), true},
      {"", target("https", "example.org", 443), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bypass_matches(c.bypass, c.target), c.expected)
        << c.bypass << " against " << c.target.scheme << "://" << c.target.host;
  }
}

// The plain definition of the wildcard match, exponential but obviously right.
bool recursive_match(std::u32string_view pattern, std::u32string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == U'*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (recursive_match(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() &&
         recursive_match(pattern.substr(1), text.substr(1));
}

TEST(WildcardMatches, AgreesWithTheRecursiveDefinition) {
  const auto count = testing_support::runs_from_env("VELUCARTA_PROPERTY_RUNS", 20000);
  std::mt19937 random(12345);
  const std::u32string pattern_chars = U"ab.*é";
  const std::u32string text_chars = U"ab.é";
  auto pick = [&](const std::u32string& from, std::size_t max_length) {
    std::u32string out(random() % (max_length + 1), U' ');
    for (char32_t& c : out) c = from[random() % from.size()];
    return out;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::u32string pattern = pick(pattern_chars, 7);
    const std::u32string text = pick(text_chars, 9);
    ASSERT_EQ(wildcard_matches(pattern, text), recursive_match(pattern, text)) << "case " << i;
  }
}

TEST(WildcardMatches, ManyStarsStayFast) {
  // Exponential backtracking would not finish this within the test's lifetime.
  const std::u32string pattern = std::u32string(40, U'*').append(U"b");
  const std::u32string text(5000, U'a');
  EXPECT_FALSE(wildcard_matches(pattern, text));
  EXPECT_TRUE(wildcard_matches(pattern, text + U"b"));
}

TEST(Target, FromUrl) {
  const auto url = Url::parse("HTTPS://[::1]/x");
  ASSERT_THAT(url, testing_support::IsOk());
  const Target t = target_of(*url);
  EXPECT_EQ(t.scheme, "https");
  EXPECT_EQ(t.host, "::1");
  EXPECT_EQ(t.port, 443);
  EXPECT_EQ(matching_host("LocalHost.."), "localhost");
  EXPECT_TRUE(is_loopback_name("a.b.localhost"));
  EXPECT_FALSE(is_loopback_name("notlocalhost"));
  EXPECT_TRUE(is_loopback_address("127.8.9.10"));
  EXPECT_FALSE(is_loopback_address("128.0.0.1"));
  EXPECT_TRUE(is_loopback_address("0:0::1"));
}

}  // namespace proxy_grammars_test
}  // namespace
}  // namespace http::proxy
