/*
 * Writes and reads the small part of the Desktop Entry format that autostart needs. Writing quotes
 * the program as a command-line argument and then escapes it as a string value; exec_program
 * undoes the two layers in the opposite order. read_desktop_entry leaves the Exec value in its
 * escaped form, so callers pass it to exec_program when they want the path.
 */
#include "app/autostart/desktop_entry.h"

#include <vector>

namespace app::autostart {
namespace {

// The string-value layer of the file.
std::string escape_value(std::string_view text) {
  // A line feed left as it is would end the value and start a new line of the file, so "a\nb" with
  // a real line feed is stored on one line with a backslash and an "n".
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> unescape_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash at the very end has nothing to escape, so the whole value is refused.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // An unknown escape fails the value instead of being kept as text, so no program name is
        // guessed from it.
        return std::nullopt;
    }
  }
  return out;
}

// exec_argument and exec_program share this set; changing it alters what is written and what is
// accepted together.
bool quoted_escape(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// "%%" stands for one "%"; the other field codes are not part of a program's name.
std::string without_field_escapes(std::string_view argument) {
  std::string out;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    out += argument[i];
    // Skips the second sign of a pair, so "50%%" gives "50%" and "%%f" gives "%f". A single "%f"
    // stays as it is.
    if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    // The path /a$b becomes "/a\$b" in quotes here, and escape_value then doubles the backslash,
    // so the file holds "/a\\$b". A percent sign takes no backslash but is doubled.
    if (quoted_escape(c)) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return escape_value(quoted);
}

std::optional<std::string> exec_program(std::string_view value) {
  // The string layer comes off first: "/a\\$b" in the file becomes "/a\$b", and the quote handling
  // below turns that into /a$b.
  const std::optional<std::string> line = unescape_value(value);
  if (!line) return std::nullopt;
  std::size_t i = 0;
  while (i < line->size() && blank((*line)[i])) ++i;
  if (i == line->size()) return std::nullopt;
  std::string program;
  if ((*line)[i] == '"') {
    for (++i;; ++i) {
      if (i == line->size()) return std::nullopt;  // no closing quote
      const char c = (*line)[i];
      if (c == '"') break;
      if (c == '\\') {
        // Inside quotes a backslash may only precede one of the four reserved characters; anything
        // else, or the end of the line, fails the value.
        if (++i == line->size() || !quoted_escape((*line)[i])) return std::nullopt;
      }
      program += (*line)[i];
    }
    ++i;
    // The closing quote must end the argument, so "/opt/a"b is refused rather than joined.
    if (i < line->size() && !blank((*line)[i])) return std::nullopt;
  } else {
    for (; i < line->size() && !blank((*line)[i]); ++i) {
      const char c = (*line)[i];
      // These may stand only inside quotes.
      if (c == '"' || c == '\'' || c == '\\') return std::nullopt;
      program += c;
    }
  }
  // Reached with nothing collected when the value is an empty pair of quotes.
  if (program.empty()) return std::nullopt;
  return without_field_escapes(program);
}

std::optional<EntryFacts> read_desktop_entry(std::string_view text) {
  EntryFacts facts;
  bool in_group = false;
  bool seen_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line feed; then the rest of the text is consumed, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view bare = trimmed(line);
    if (bare.empty() || bare.front() == '#') continue;
    if (bare.front() == '[') {
      if (!seen_group && bare != "[Desktop Entry]") return std::nullopt;
      // Only the first group counts. Any later header switches reading off, even a second
      // "[Desktop Entry]", and lines under it are not checked for an equals sign.
      in_group = !seen_group;
      seen_group = true;
      continue;
    }
    if (!seen_group) return std::nullopt;
    if (!in_group) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    // Copied, because `value` is a view into the caller's text. When a key is repeated the last
    // line wins.
    if (key == "Exec") facts.exec = std::string(value);
    // Compared exactly: "True" or "1" does not hide the entry.
    if (key == "Hidden") facts.hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") facts.gnome_disabled = value == "false";
  }
  if (!seen_group) return std::nullopt;
  return facts;
}

std::string entry_text(std::string_view name, std::string_view comment, std::string_view program,
                       std::string_view argument) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + escape_value(name) + "\n";
  text += "Comment=" + escape_value(comment) + "\n";
  // The argument is escaped but not quoted, so it must contain no blank or other reserved
  // character; "--minimized" meets that.
  text += "Exec=" + exec_argument(program) + " " + escape_value(std::string(argument)) + "\n";
  return text;
}

}  // namespace app::autostart
