// The upload guard's seen map: every sign the guard has counted, under its key ("M:", "S:",
// "R:" or "C:" followed by the item's path), with its kind and the monotonic time it was first
// seen. It lives in the store's meta table as text, one line per entry in key order:
//   kind, a tab, the time in decimal, a tab, the key
// joined with line feeds, no line feed after the last; the empty map is the empty text.
//
// A path may hold any byte but NUL, carriage returns and line feeds included, and no key may end
// a line early or lose a byte to the reader. A key holding a carriage return or a line feed is
// therefore written escaped, and its line says so with a backslash between the kind and the
// first tab: in such a key a backslash followed by "n" stands for a line feed, by "r" for a
// carriage return, by another backslash for one backslash. Every other key is written raw, as
// it always was, so a text written before escaping existed reads exactly as it did: the kind is
// one character, so no line written raw ever had a backslash after it.
//
// Reading is lenient, since the text outlives program versions: a carriage return before a line
// feed is dropped, a line is kept only when it has a first tab after at least one character and
// a second tab with an unsigned decimal number (digits, one leading "+" allowed, within 64 bits)
// between the two; the kind is the line's first character, the key everything after the second
// tab (tabs included, possibly empty), unescaped when the line is marked escaped. Other lines,
// and marked lines whose key holds a backslash before anything but "n", "r" or a backslash,
// are dropped, never guessed at; a later line wins over an earlier one with the same key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace engine {

struct GuardSeenEntry {
  // One character: 'M' modified, 'S' suspicious name, 'R' ransomware name, 'C' encrypted
  // content, 'A' acknowledged by the user (kept, not counted). Held as text so that a line
  // written by another version survives a rewrite unchanged.
  std::string kind;
  std::uint64_t at_ms = 0;  // monotonic milliseconds when first seen

  friend bool operator==(const GuardSeenEntry&, const GuardSeenEntry&) = default;
};

// Keys ordered by bytes.
using GuardSeen = std::map<std::string, GuardSeenEntry>;

GuardSeen parse_guard_seen(std::string_view text);

// The stored text of the map.
std::string lines_text(const GuardSeen& seen);

}  // namespace engine
