// The steps of ui_text::text over any lookup, so that its fallbacks can be tried on catalogues
// that lack a key in one language; the real catalogues never do.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui_text/ui_text.h"

namespace ui_text::detail {

// Replaces every "{name}" of `text` by `value`, left to right, without overlaps; the inserted
// value is not scanned again.
void fill_placeholder(std::string& text, std::string_view name, std::string_view value);

// The requested language's word for the system keyring.
std::string_view keychain_word(UiLanguage language);

// `lookup(language, key)` gives the catalogue text or none.
template <typename Lookup>
std::string compose(UiLanguage language, std::string_view key, std::span<const TextParam> params,
                    const Lookup& lookup) {
  std::optional<std::string_view> found = lookup(language, key);
  if (!found && language != UiLanguage::English) found = lookup(UiLanguage::English, key);
  std::string result(found.value_or(key));
  for (const auto& [name, value] : params) fill_placeholder(result, name, value);
  fill_placeholder(result, "keychain", keychain_word(language));
  return result;
}

}  // namespace ui_text::detail
