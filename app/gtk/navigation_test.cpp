/*
 * Checks the navigation verdicts through a table of requests, then the scheme reader on its own.
 * The table pairs accepted requests with near misses, so that loosening one condition in the
 * judgement turns a refusal into a failure here.
 */
#include "app/gtk/navigation.h"

#include <gtest/gtest.h>

namespace app::shell {
namespace {
namespace gtk_navigation_test {

TEST(Navigation, OwnPagesLoadAndUserAskedLinksGoOutside) {
  using V = NavigationVerdict;
  // Builds a primary-button click on a link. Alt and Meta keep their default of false, so the
  // cases that need them set the field afterwards.
  const auto click = [](std::string uri, bool new_window, bool ctrl = false, bool shift = false) {
    return NavigationRequest{.uri = std::move(uri),
                             .new_window = new_window,
                             .link_clicked = true,
                             .button = 1,
                             .ctrl = ctrl,
                             .shift = shift};
  };
  struct Case {
    const char* what;
    NavigationRequest request;
    NavigationVerdict verdict;
  };
  // This request and the two after it would be opened outside but for the one field changed by
  // hand: Alt, Meta or the button. The Meta case passes Ctrl for that reason, since it asks for no
  // new window.
  NavigationRequest alt = click("https://example.org/", true);
  alt.alt = true;
  NavigationRequest meta = click("https://example.org/", false, true);
  meta.meta = true;
  NavigationRequest middle = click("https://example.org/", true);
  middle.button = 2;
  // Entries written without the click helper keep link_clicked false and button 0, as when a
  // script navigates.
  const Case cases[] = {
      {"start page", {.uri = "velucarta://app/index.html"}, V::Load},
      {"own page clicked", click("velucarta://app/index.html#/settings", false), V::Load},
      {"own page in a new window", click("velucarta://app/index.html", true), V::Refuse},
      {"lookalike host", {.uri = "velucarta://app.example/index.html"}, V::Refuse},
      {"no slash after host", {.uri = "velucarta://app"}, V::Refuse},
      {"script navigates away", {.uri = "https://example.org/"}, V::Refuse},
      {"plain click on a web link", click("https://example.org/", false), V::Refuse},
      {"new-window web link", click("https://example.org/", true), V::OpenOutside},
      {"ctrl-click", click("http://example.org/", false, true), V::OpenOutside},
      {"shift-click", click("mailto:a@example.org", false, false, true), V::OpenOutside},
      {"telephone", click("tel:+390000000", true), V::OpenOutside},
      {"scheme in capitals", click("HTTPS://example.org/", true), V::OpenOutside},
      {"file address", click("file:///etc/passwd", true), V::Refuse},
      {"script address", click("javascript:alert(1)", true), V::Refuse},
      {"data address", click("data:text/html,x", true), V::Refuse},
      {"no scheme", click("//example.org/", true), V::Refuse},
      {"with alt", alt, V::Refuse},
      {"with meta", meta, V::Refuse},
      {"middle button", middle, V::Refuse},
      {"new window opened by script",
       {.uri = "https://example.org/", .new_window = true},
       V::Refuse},
  };
  // The label is printed on failure, as the loop alone would not tell which case broke.
  for (const Case& c : cases) EXPECT_EQ(judge_navigation(c.request), c.verdict) << c.what;
}

// An empty result covers a colon in first place, a leading digit, a missing colon and a space
// inside the scheme.
TEST(Navigation, SchemeIsReadByTheAddressGrammar) {
  EXPECT_EQ(scheme_of("HTTPS://x"), "https");
  EXPECT_EQ(scheme_of("web+app:x"), "web+app");
  EXPECT_EQ(scheme_of(":x"), "");
  EXPECT_EQ(scheme_of("1http:x"), "");
  EXPECT_EQ(scheme_of("no-colon"), "");
  EXPECT_EQ(scheme_of("a b:x"), "");
}

}  // namespace gtk_navigation_test
}  // namespace
}  // namespace app::shell
