// The few pieces of the Desktop Entry format that the autostart entry needs: writing our own
// entry, and reading back, from any entry of the autostart folder, the program its `Exec` line
// starts and whether it is switched off.
//
// An `Exec` value is escaped twice over: first as a command line (an argument with a blank or
// another reserved character goes in double quotes, inside which `"`, `` ` ``, `$` and `\` take a
// backslash, and a literal `%` is written `%%`), then as any string value of the file (`\` becomes
// `\\`, a line feed `\n`, a tab `\t`, a carriage return `\r`). Reading undoes both, strictly: a
// value that breaks either layer's rules does not read, and the entry it stands in is then left
// alone by everything that judges entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app::autostart {

// One argument of an `Exec` value, always in double quotes, both layers escaped.
std::string exec_argument(std::string_view argument);

// The program (first argument) of an `Exec` value as it stands in the file; none when the value
// does not unquote or names no program.
std::optional<std::string> exec_program(std::string_view value);

// What an entry says of itself.
struct EntryFacts {
  std::optional<std::string> exec;  // the `Exec` value as written in the file
  bool hidden = false;              // `Hidden=true`
  bool gnome_disabled = false;      // `X-GNOME-Autostart-enabled=false`

  // Whether a session would start it.
  bool enabled() const { return !hidden && !gnome_disabled; }
};

// The facts of a file's text: none when it is not a Desktop Entry (its first group is not
// "[Desktop Entry]", or a line of that group is neither a comment, blank nor `key=value`).
std::optional<EntryFacts> read_desktop_entry(std::string_view text);

// The text of our entry: an application named `name` that starts `program` with `argument`.
std::string entry_text(std::string_view name, std::string_view comment, std::string_view program,
                       std::string_view argument);

}  // namespace app::autostart
