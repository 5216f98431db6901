// The Unicode forms in which the planner compares names: NFC for loose keys and remote names,
// and the form the `decomposed` flag chooses (NFD when set, NFC otherwise) for local siblings.
// Both forms decide canonical equivalence alike; they differ only in the bytes kept.
#pragma once

#include <string>
#include <string_view>

namespace engine::plan::unicode {

std::string nfc(std::string_view text);
// NFD when `decomposed`, NFC otherwise.
std::string normalize(std::string_view text, bool decomposed);
// Byte-equal, or equal in NFC.
bool same_nfc(std::string_view a, std::string_view b);
// Whether the server could hold `name` (taken in NFC): not empty or only spaces, not "." or
// "..", at most 255 characters, no "/", "\" or control character (U+0000..U+001F,
// U+007F..U+009F).
bool is_valid_remote_name(std::string_view name);

}  // namespace engine::plan::unicode
