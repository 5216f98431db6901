/*
 * Picks Italian or English from a setting or the environment, and turns a dotted key into the
 * finished text. The language and the web view's tag both start from first_preference, so they
 * rest on the same variable. Text requests run through detail::compose, which takes lookup as its
 * catalogue and calls back into fill_placeholder for each parameter and then for the keychain
 * word.
 */
#include "ui_text/ui_text.h"

#include <array>
#include <cstddef>

#include "platform/text/unicode.h"
#include "ui_text/catalogue.h"
#include "ui_text/text_detail.h"

namespace ui_text {
namespace {

// Where the environment states the user's language, in the order that decides.
constexpr std::array<std::string_view, 3> kLocaleVariables{"LC_ALL", "LC_MESSAGES", "LANG"};

std::optional<std::string> first_preference(const platform::EnvReader& env) {
  if (const std::optional<std::string> list = env.get("LANGUAGE")) {
    // A colon-separated list of preferences; empty entries say nothing.
    std::size_t start = 0;
    // Equality matters for a trailing colon: with ":" the second pass starts at 1, the list's
    // size, finds no further colon and an empty entry, and breaks out to the locale variables.
    while (start <= list->size()) {
      const std::size_t colon = list->find(':', start);
      const std::size_t end = colon == std::string::npos ? list->size() : colon;
      if (end > start) return list->substr(start, end - start);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const std::string_view name : kLocaleVariables) {
    std::optional<std::string> value = env.get(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

UiLanguage judge(const std::optional<std::string>& preference) {
  if (!preference) return UiLanguage::English;
  const std::string lower = platform::unicode::to_lower(*preference);
  return lower.size() >= 2 && lower.starts_with("it") ? UiLanguage::Italian : UiLanguage::English;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view text, std::size_t min, std::size_t max, bool digits_too) {
  if (text.size() < min || text.size() > max) return false;
  for (const char c : text) {
    if (!is_ascii_letter(c) && !(digits_too && is_ascii_digit(c))) return false;
  }
  return true;
}

// "it_IT.UTF-8@euro" -> "it-IT"; none when the name is no such locale name.
std::optional<std::string> tag_of_locale_name(std::string_view name) {
  const std::size_t cut = name.find_first_of(".@");
  const std::string_view head = name.substr(0, cut);
  const std::size_t split = head.find_first_of("_-");
  const std::string_view language = head.substr(0, split);
  if (!all_of(language, 2, 8, false)) return std::nullopt;
  if (split == std::string_view::npos) return std::string(language);
  const std::string_view territory = head.substr(split + 1);
  // "it_IT_rare" splits at the first underscore, leaving "IT_rare", seven characters and so no
  // territory. Digits are allowed for codes such as "419".
  if (!all_of(territory, 2, 3, true)) return std::nullopt;
  return std::string(language) + "-" + std::string(territory);
}

bool is_c_locale(std::string_view name) {
  const std::string_view head = name.substr(0, name.find_first_of(".@"));
  return head == "C" || head == "POSIX";
}

}  // namespace

namespace detail {
namespace {

// Appends `text` with every `pattern` replaced by `value`, left to right, without overlaps.
// False, with nothing appended, when `pattern` does not occur.
bool replace_all(std::string& out, std::string_view text, std::string_view pattern,
                 std::string_view value) {
  // The pattern must not be empty, or the search would match at the same position forever; the
  // braces added by fill_placeholder guarantee that.
  std::size_t at = text.find(pattern);
  if (at == std::string_view::npos) return false;
  std::size_t from = 0;
  do {
    out.append(text.substr(from, at - from));
    out.append(value);
    // Continues behind the match in the source, not in the output. For "{n}, {n}" and "3", `from`
    // becomes 3 and then 8, the text's size, where substr still gives an empty tail.
    from = at + pattern.size();
    at = text.find(pattern, from);
  } while (at != std::string_view::npos);
  out.append(text.substr(from));
  return true;
}

}  // namespace

void fill_placeholder(std::string& text, std::string_view name, std::string_view value) {
  std::string pattern;
  pattern.reserve(name.size() + 2);
  pattern.push_back('{');
  pattern.append(name);
  pattern.push_back('}');
  std::string replaced;
  // The source is read while the result grows, so the result needs its own string; without a match
  // the text keeps its contents.
  if (replace_all(replaced, text, pattern, value)) text = std::move(replaced);
}

std::string_view keychain_word(UiLanguage language) {
  return language == UiLanguage::Italian ? "portachiavi" : "keychain";
}

}  // namespace detail

UiLanguage language_from_setting(const std::optional<std::string>& setting) {
  return language_from_setting(setting, platform::ProcessEnvReader());
}

UiLanguage language_from_setting(const std::optional<std::string>& setting,
                                 const platform::EnvReader& env) {
  // An empty optional equals no string, so a missing setting needs no check of its own and reaches
  // system_language.
  if (setting == "it") return UiLanguage::Italian;
  if (setting == "en") return UiLanguage::English;
  return system_language(env);
}

UiLanguage system_language() { return system_language(platform::ProcessEnvReader()); }

UiLanguage system_language(const platform::EnvReader& env) { return judge(first_preference(env)); }

std::string system_language_tag() { return system_language_tag(platform::ProcessEnvReader()); }

std::string system_language_tag(const platform::EnvReader& env) {
  const std::optional<std::string> preference = first_preference(env);
  // Must precede the tag conversion: "POSIX" is five letters and would pass there as a language.
  if (!preference || is_c_locale(*preference)) return "en";
  if (std::optional<std::string> tag = tag_of_locale_name(*preference)) return *std::move(tag);
  return judge(preference) == UiLanguage::Italian ? "it" : "en";
}

std::optional<std::string_view> lookup(UiLanguage language, std::string_view key) {
  return catalogue::find_text(catalogue::tree(language), key);
}

std::string text(UiLanguage language, std::string_view key, std::span<const TextParam> params) {
  // compose copies the template into its own string before filling it, so the catalogue's text
  // stays unchanged.
  return detail::compose(language, key, params, lookup);
}

std::string text(UiLanguage language, std::string_view key,
                 std::initializer_list<TextParam> params) {
  return text(language, key, std::span<const TextParam>(params.begin(), params.size()));
}

bool has_key(std::string_view key) {
  // Asks lookup rather than text, whose fallbacks would hide a key lacking in one language.
  return lookup(UiLanguage::Italian, key) && lookup(UiLanguage::English, key);
}

}  // namespace ui_text
