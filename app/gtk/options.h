// The program's command line. Options are whole arguments compared exactly, letter case
// included, in any position (the program's own path too); everything else is ignored.
//   "--diagnostica", "--diagnostics"  print the self-report and end with code 0
//   "--minimized"                     start with the main window hidden when an account is
//                                     configured; a second launch carrying it changes nothing
// The autostart entry launches the program with "--minimized" alone.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace app::main {

inline constexpr std::string_view kSelfReportOption = "--diagnostica";
inline constexpr std::string_view kSelfReportOptionEnglish = "--diagnostics";
inline constexpr std::string_view kMinimizedOption = "--minimized";

bool has_option(std::span<const std::string> arguments, std::string_view option);
bool wants_self_report(std::span<const std::string> arguments);

// The five lines of the self-report, each ending in a line feed alone. They are fixed texts of
// this build: producing them checks nothing.
std::string self_report();

// The operating-system family the program is built for, as the self-report and the start line
// name it.
inline constexpr std::string_view kSystemFamily = "linux";

}  // namespace app::main
