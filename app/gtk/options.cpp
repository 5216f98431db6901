/*
 * Looks for whole-argument options on the command line and builds the fixed self-report; either
 * spelling of the report option is enough.
 */
#include "app/gtk/options.h"

#include <algorithm>

#include "app/core/product.h"

namespace app::main {

bool has_option(std::span<const std::string> arguments, std::string_view option) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [&](const std::string& argument) { return argument == option; });
}

bool wants_self_report(std::span<const std::string> arguments) {
  return has_option(arguments, kSelfReportOption) ||
         has_option(arguments, kSelfReportOptionEnglish);
}

// Only the version and system family come from constants; the remaining lines are literal text.
std::string self_report() {
  std::string report;
  report += "Velucarta ";
  report += product::kVersion;
  report += "\nsistema: ";
  report += kSystemFamily;
  report += "\npacchetto: non indicato\nportachiavi: pronto\narea di notifica: sì\n";
  return report;
}

}  // namespace app::main
