// The report a user sends to support, and the two exports of the settings page.
//
// `diagnostics` answers one text: the application and system identity, the account's server,
// the device, a few settings, the service status, the number of items needing attention, the
// last web page opened and the tail of the log, every e-mail address in it masked. It never
// fails: each missing value has its stand-in ("-", "system", "null", "stable", an empty
// excerpt), and a log file that cannot be read is left out.
//
// `save_diagnostics` saves that text, built anew, and `save_log` the whole log (every file of
// `read_log`, oldest first, joined byte for byte, bytes that are not UTF-8 shown as U+FFFD,
// addresses masked), each to a file the user picks in the shell's save dialog. Both run as jobs
// of the task pool, since the dialog blocks until the user closes it, and answer true when the
// file was written, false when nothing was (a cancel, or a place that is not a local file), or
// the "local_folder" error when writing failed; the system's own error text names paths of this
// computer and is neither passed on nor logged. The log files are read without the log writer's
// lock, so lines written meanwhile may or may not be in the copy.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/core/app.h"
#include "service/error_view.h"

namespace app::commands {

// The names the save dialog proposes.
inline constexpr std::string_view kDiagnosticsFileName = "velucarta-diagnostica.txt";
inline constexpr std::string_view kLogExportFileName = "velucarta-registro.txt";

// How many pieces of the log, split at line feeds, the diagnostics text ends with.
inline constexpr std::size_t kLogExcerptPieces = 300;

// The log files that exist, oldest first: the current path with ".5" to ".1" appended, then the
// current path itself, each only when `stat` succeeds on it. Empty before the log has a path.
std::vector<std::string> read_log();
std::vector<std::string> read_log(const std::optional<std::string>& current_path);

// The files' texts joined in list order, nothing between them; a file that cannot be read, is
// not a regular file, or is not valid UTF-8 as a whole is left out.
std::string read_files_concatenated(std::span<const std::string> paths);

// The files' bytes joined in list order, a file that cannot be read left out, then every
// sequence that is not UTF-8 replaced by U+FFFD: the text `save_log` masks and saves.
std::string read_log_bytes(std::span<const std::string> paths);

// The last `kLogExcerptPieces` pieces of `log` split at line feeds, joined with line feeds. A
// final line feed leaves an empty last piece, which counts.
std::string_view log_excerpt(std::string_view log);

// Masks the local part of every e-mail address: "anna.rossi@example.it" becomes
// "a***@example.it". An "@" starts an address when the character after it is a letter or a
// digit and, over letters, digits, "-" and ".", a "." comes before any other character or the
// end. The local part is the run of letters, digits (both in the Unicode sense), ".", "_",
// "%", "+" and "-" just before the "@"; an empty one is left alone. The "@" and the domain are
// never changed, and a later address's local part never reaches back into an earlier domain.
// Bytes that are not UTF-8 are copied unchanged and never start or extend an address.
std::string redact_emails(std::string_view text);

// The diagnostics text, masked.
std::string diagnostics_text(const App& app);

// Shows the shell's save dialog proposing `proposed_name` and writes `text` to the chosen file
// in one piece, creating or truncating it. Blocks until the dialog closes: never on the main
// thread.
[[nodiscard]] std::expected<bool, service::ServiceErrorView> ask_save_path(
    const App& app, std::string_view proposed_name, std::string_view text);

// The command bodies.
void diagnostics(Call& call);
void save_diagnostics(Call& call);
void save_log(Call& call);

}  // namespace app::commands
