#include "app/links/links.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/settings/settings.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"

namespace app::links {
namespace {
namespace links_links_test {

using testing_support::IsOk;

// The built-in domains as the table gives them, and a host under each.
std::string domain(std::size_t i) { return std::string(product::kBuiltInDomains[i]); }

TEST(HostInAllowList, MatchesADomainOrASubdomainByteForByte) {
  constexpr std::array<std::string_view, 1> kOne{"example.it"};
  struct Case {
    std::string_view host;
    bool allowed;
  };
  for (const Case& c :
       {Case{"example.it", true}, Case{"www.example.it", true}, Case{"a.b.example.it", true},
        Case{"badexample.it", false}, Case{"example.it.evil.test", false}, Case{"xample.it", false},
        Case{".example.it", true}, Case{"EXAMPLE.it", false}, Case{"", false}}) {
    EXPECT_EQ(host_in_allow_list(c.host, kOne), c.allowed) << c.host;
  }
  EXPECT_FALSE(host_in_allow_list("example.it", std::span<const std::string_view>{}));
}

TEST(HostInAllowList, TheBuiltInListHoldsEachOfItsDomains) {
  for (std::size_t i = 0; i < product::kBuiltInDomains.size(); ++i) {
    EXPECT_TRUE(host_in_allow_list(domain(i))) << domain(i);
    EXPECT_TRUE(host_in_allow_list("app." + domain(i))) << domain(i);
    EXPECT_FALSE(host_in_allow_list("x" + domain(i))) << domain(i);
  }
}

TEST(IsAllowedLink, TakesOnlyHttpsWithoutUserToABuiltInDomainOrAnExtraHost) {
  const std::string d = domain(0);
  const std::vector<std::string> extra{"archivio.cliente.test"};
  struct Case {
    std::string url;
    bool allowed;
  };
  for (const Case& c : {
           Case{"https://" + d + "/prezzi", true},
           Case{"https://www." + d + "/prezzi", true},
           Case{"https://" + d + ":8443/prezzi", true},
           Case{"https://WWW." + domain(1) + "/", true},
           Case{"https://" + domain(2) + "/chi-siamo", true},
           Case{"http://" + d + "/prezzi", false},
           Case{"ftp://" + d + "/file", false},
           Case{"https://utente@" + d + "/", false},
           Case{"https://utente:segreto@" + d + "/", false},
           Case{"https://evil" + d + "/", false},
           Case{"https://" + d + ".evil.test/", false},
           Case{"https://archivio.cliente.test/drive", true},
           Case{"https://ARCHIVIO.Cliente.test/drive", true},
           Case{"https://www.archivio.cliente.test/drive", false},
           Case{"https://altro.test/", false},
           Case{"non un indirizzo", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_allowed_link(c.url, extra), c.allowed) << c.url;
  }
}

TEST(ParseHttpUrl, IsHttpsWithAHostAndNoUser) {
  struct Case {
    std::string_view text;
    bool passes;
  };
  for (const Case& c : {Case{"https://altro.test/pagina?a=1", true}, Case{"https://10.0.0.1", true},
                        Case{"http://altro.test/", false}, Case{"https://u@altro.test/", false},
                        Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
                        Case{"altro.test", false}}) {
    EXPECT_EQ(parse_http_url(c.text), c.passes) << c.text;
  }
}

TEST(NormalizeServerUrl, TrimsDropsTrailingSlashesAndAddsHttpsWithoutAScheme) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  for (const Case& c :
       {Case{"  archivio.test//  ", "https://archivio.test"},
        Case{"\tarchivio.test/base/\n", "https://archivio.test/base"},
        Case{"http://archivio.test/", "http://archivio.test"},
        Case{"https://archivio.test///", "https://archivio.test"},
        Case{"ftp://archivio.test", "ftp://archivio.test"},
        Case{"archivio.test/a://b", "archivio.test/a://b"}, Case{"", "https://"},
        Case{"   ", "https://"}, Case{"\u00a0archivio.test\u2003", "https://archivio.test"},
        Case{"https://archivio.test/?q=1", "https://archivio.test/?q=1"}}) {
    EXPECT_EQ(normalize_server_url(c.in), c.out) << "'" << c.in << "'";
  }
}

TEST(WebAppUrl, PlacesThePageOnTheServersPath) {
  struct Case {
    std::string_view server;
    std::string_view page;
    std::optional<std::string> out;
  };
  const std::optional<std::string> none;
  for (const Case& c : {
           Case{"https://10.1.2.3/base//", "/guida/app-desktop",
                "https://10.1.2.3/base/guida/app-desktop"},
           Case{" archivio.test/ ", "/drive", "https://archivio.test/drive"},
           Case{"https://Archivio.TEST/Base", "/drive", "https://archivio.test/Base/drive"},
           Case{"https://archivio.test:8443", "/drive", "https://archivio.test:8443/drive"},
           Case{"https://archivio.test/base?x=1#frammento", "/drive",
                "https://archivio.test/base/drive"},
           Case{"https://archivio.test/base/", "", "https://archivio.test/base"},
           Case{"https://archivio.test", "", "https://archivio.test/"},
           Case{"https://[::1]:8443/", "/drive", "https://[::1]:8443/drive"},
           Case{"https://localhost/", "/drive", none},
           Case{"localhost", "/drive", none},
           Case{"https://.archivio.test/", "/drive", none},
           Case{"https://archivio.test./", "/drive", none},
           Case{"http://archivio.test/", "/drive", none},
           Case{"https://utente@archivio.test/", "/drive", none},
           Case{"", "/drive", none},
       }) {
    EXPECT_EQ(web_app_url(c.server, c.page), c.out) << c.server << " " << c.page;
  }
}

TEST(PageKey, KeepsPathQueryAndFragmentAndCutsTheSection) {
  struct Case {
    std::string_view url;
    std::string_view key;
    std::string_view section;
  };
  for (const Case& c :
       {Case{"https://a.test/drive/trash", "/drive/trash", "/drive"},
        Case{"https://a.test/account-settings", "/account-settings", "/account-settings"},
        Case{"https://a.test", "/", "/"},
        Case{"https://a.test/drive/folders/x?t=1#in", "/drive/folders/x?t=1#in", "/drive"}}) {
    const std::optional<PageKey> got = page_key(c.url);
    ASSERT_TRUE(got.has_value()) << c.url;
    EXPECT_EQ(got->key, c.key);
    EXPECT_EQ(got->section, c.section);
  }
  EXPECT_FALSE(page_key("non un indirizzo").has_value());
}

class LinksWithApp : public testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(service::logfile::init(logs()), IsOk()); }
  std::string logs() const { return world_.home.path() + "/logs"; }
  std::vector<std::string> log_lines() const { return test_support::log_lines_in(logs()); }
  void store(const Settings& settings) {
    ASSERT_THAT(Settings::save(world_.app, settings), IsOk());
  }

  test_support::BridgeApp world_;
};

TEST_F(LinksWithApp, WebLinksAreTheHostsOfTheKnownServersInOrder) {
  EXPECT_THAT(web_links(world_.app), testing::IsEmpty());
  Settings settings;
  settings.server_url = "https://Archivio.Uno.test/base";
  settings.last_server_url = "non un indirizzo";
  store(settings);
  world_.app.state().pending_account.with([](std::optional<PendingAccount>& account) {
    account = PendingAccount{"https://due.test:8443", "utente@due.test"};
  });
  EXPECT_THAT(web_links(world_.app), testing::ElementsAre("archivio.uno.test", "due.test"));
  settings.last_server_url = "https://tre.test";
  store(settings);
  EXPECT_THAT(web_links(world_.app),
              testing::ElementsAre("archivio.uno.test", "tre.test", "due.test"));
}

TEST_F(LinksWithApp, OpenLinkOpensAnAllowedAddressAtOnce) {
  world_.shell->set_openers_succeed(false);
  std::optional<bool> answer;
  const std::string url = "https://www." + domain(0) + "/prezzi?piano=pro";
  open_link(world_.app, url, [&](bool opened) { answer = opened; });
  EXPECT_EQ(answer, false) << "the desktop's refusal is the answer";
  EXPECT_THAT(world_.shell->calls_of("open_url"),
              testing::ElementsAre(test_support::ShellCall{"open_url", {url}}));
  EXPECT_THAT(log_lines(), testing::IsEmpty());
}

TEST_F(LinksWithApp, OpenLinkRefusesWithOnlySchemeHostAndPathInTheLog) {
  struct Case {
    std::string url;
    std::string line;
  };
  const std::string d = domain(0);
  for (const Case& c : {
           Case{"ftp://" + d + "/file.zip",
                "AVVISO link non ammesso, non aperto: ftp://" + d + "/file.zip"},
           Case{"https://utente:segreto@altro.test:8443/p?token=abc#frammento",
                "AVVISO link non ammesso, non aperto: https://altro.test/p"},
           // Not an absolute "scheme://" address, so not one the parser takes.
           Case{"javascript:alert(1)",
                "AVVISO link non ammesso, non aperto: (indirizzo non valido)"},
           Case{"non un indirizzo", "AVVISO link non ammesso, non aperto: (indirizzo non valido)"},
       }) {
    std::optional<bool> answer;
    open_link(world_.app, c.url, [&](bool opened) { answer = opened; });
    EXPECT_EQ(answer, false) << c.url;
    ASSERT_FALSE(log_lines().empty());
    EXPECT_EQ(log_lines().back(), c.line);
  }
  EXPECT_THAT(world_.shell->calls_of("open_url"), testing::IsEmpty());
}

TEST_F(LinksWithApp, TheCheckedOpenerNeverHandsOnANonWebAddress) {
  for (std::string_view url :
       {"file:///etc/passwd", "javascript:alert(1)", "http://a.test/", "https://u@a.test/"}) {
    std::optional<bool> answer;
    open_checked(world_.app, url, [&](bool opened) { answer = opened; });
    EXPECT_EQ(answer, false) << url;
  }
  EXPECT_THAT(world_.shell->calls_of("open_url"), testing::IsEmpty());
  EXPECT_EQ(open_in_browser(world_.app, "file:///etc/passwd"),
            "il sistema non ha aperto il browser");
  EXPECT_EQ(open_in_browser(world_.app, "https://a.test/"), std::nullopt);
}

TEST_F(LinksWithApp, AWebPageWithoutAStoredServerOpensNothing) {
  EXPECT_FALSE(open_web_page(world_.app, "/"));
  Settings settings;
  settings.server_url = "non un indirizzo";
  store(settings);
  EXPECT_FALSE(open_web_page(world_.app, "/"));
  EXPECT_THAT(world_.shell->calls(), testing::IsEmpty());
}

TEST_F(LinksWithApp, AWebPageOfAServerThatIsNotHttpsIsRefused) {
  Settings settings;
  settings.server_url = "http://archivio.test/base";
  store(settings);
  EXPECT_FALSE(open_web_page(world_.app, "/drive"));
  EXPECT_THAT(
      log_lines(),
      testing::ElementsAre("AVVISO link non ammesso, non aperto: http://archivio.test/base/drive"));
  EXPECT_THAT(world_.shell->calls(), testing::IsEmpty());
}

}  // namespace links_links_test
}  // namespace
}  // namespace app::links
