// A text as its list of Unicode characters, for matchers that compare two texts character by
// character (the proxy bypass list matches host patterns this way).
#pragma once

#include <string_view>
#include <vector>

namespace engine {

// The code points of `text` in order; the empty text gives the empty list. Never fails: a byte
// that starts no well-formed UTF-8 sequence becomes one character of its own, U+DC00 plus the
// byte's value. Those lone surrogates never come out of valid UTF-8, so a stray byte equals
// neither a real character nor a different stray byte.
std::vector<char32_t> to_chars(std::string_view text);

}  // namespace engine
