/*
 * Pins the exact matching of command-line options and the full text of the self-report. The
 * refused arguments differ from the real options by case, dashes, length, an attached value or a
 * space.
 */
#include "app/gtk/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app::main {
namespace {
namespace gtk_options_test {

TEST(Options, SelfReportOnlyForTheWholeExactArgument) {
  struct Case {
    std::vector<std::string> arguments;
    bool report;
  };
  const Case cases[] = {
      {{"velucarta", "--diagnostica"}, true},
      {{"velucarta", "--diagnostics"}, true},
      {{"velucarta", "--minimized", "x", "--diagnostics"}, true},
      {{"--diagnostica"}, true},  // the program's own path is an argument too
      {{"velucarta"}, false},
      {{"velucarta", "--Diagnostica"}, false},
      {{"velucarta", "--DIAGNOSTICS"}, false},
      {{"velucarta", "--diag"}, false},
      {{"velucarta", "-diagnostica"}, false},
      {{"velucarta", "diagnostics"}, false},
      {{"velucarta", "--diagnostica=1"}, false},
      {{"velucarta", "--diagnostics="}, false},
      {{"velucarta", " --diagnostica"}, false},
      {{"velucarta", "--diagnostica "}, false},
  };
  // The arguments are printed on failure, since the cases carry no label.
  for (const Case& c : cases) {
    EXPECT_EQ(wants_self_report(c.arguments), c.report) << ::testing::PrintToString(c.arguments);
  }
}

TEST(Options, MinimizedIsMatchedTheSameWay) {
  const std::vector<std::string> yes = {"velucarta", "--minimized"};
  EXPECT_TRUE(has_option(yes, kMinimizedOption));
  // The first element names its type so the braced list can be deduced; the others convert to it.
  for (const std::vector<std::string>& no : {std::vector<std::string>{"velucarta", "--Minimized"},
                                             {"velucarta", "-minimized"},
                                             {"velucarta", "--minimized=true"},
                                             {"velucarta", "--minimize"},
                                             {"velucarta"}}) {
    EXPECT_FALSE(has_option(no, kMinimizedOption)) << ::testing::PrintToString(no);
  }
}

TEST(Options, SelfReportIsFiveLinesOfThisBuild) {
  // The whole text is compared, so a new product version must be entered here too. The escaped
  // bytes are the UTF-8 form of "ì", which keeps the expectation independent of this source's
  // encoding.
  EXPECT_EQ(self_report(),
            "Velucarta 1.7.3\n"
            "sistema: linux\n"
            "pacchetto: non indicato\n"
            "portachiavi: pronto\n"
            "area di notifica: s\xc3\xac\n");
}

}  // namespace gtk_options_test
}  // namespace
}  // namespace app::main
