// The program's one way to trust another certificate authority, for the demonstration archive
// (scripts/run): when VELUCARTA_DEMO_CA_FILE names a PEM certificate, every client of the
// process trusts that authority alone, in place of the system's roots. A file that cannot be
// read or holds no certificate ends the program: never a silent fall-back to the system's
// roots. Without the variable (or with it empty) the system's trust holds, as in production.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace app::shell {

inline constexpr const char* kDemoCaVariable = "VELUCARTA_DEMO_CA_FILE";

struct DemoAuthority {
  std::string path;
  std::string pem;  // the file's certificates, as they were read
};

// `value` is the variable's value (null when unset). The error is the message to end with.
std::expected<std::optional<DemoAuthority>, std::string> demo_authority(const char* value);

// The warning the log and the terminal show while it is in use.
std::string demo_authority_warning(const DemoAuthority& authority);

}  // namespace app::shell
