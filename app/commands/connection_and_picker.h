// Two commands the wizard and the settings use beside the folder commands: the test of the
// configured server, and the desktop's folder picker. Both run as jobs of the task pool, since
// each blocks: the test on the server, the picker on the user.
//
// The test probes the address the settings hold (server_url, else the last one) exactly as
// stored, with the client environment of the application's seams, and keeps, logs and emits
// nothing. The picker hands the chosen folder to the page unaltered: a location the desktop
// gives in URL form is turned into a local path by the file-URL rules, and anything that is not
// a local file counts as no choice.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.h"
#include "app/core/app.h"
#include "service/error_view.h"

namespace app::commands {

// The address the connection test probes: server_url, else last_server_url; none without either.
std::optional<std::string> connection_test_address(const App& app);

// Null when the configured server answers as an archive server should (what it says of itself
// is not looked at); InvalidUrl without an address, with no request made; else the probe's error.
[[nodiscard]] std::expected<void, service::ServiceErrorView> test_connection(const App& app);

// The local path of a picker's answer: an absolute path as it is; a "file:" URL whose host is
// empty or "localhost", without query or fragment, with its path's escapes decoded (an escaped
// NUL refuses it); none for every other answer (another scheme, a relative text, nothing).
std::optional<std::string> picked_local_path(std::string_view answer);

// Blocks until the user closes the shell's folder picker; never on the main thread.
std::optional<std::string> pick_folder(const App& app);

// The command bodies.
void test_connection(Call& call);
void pick_folder(Call& call);

}  // namespace app::commands
