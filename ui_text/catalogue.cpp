/*
 * Serves the two text catalogues linked into the program. bytes gives a view of one file, parse
 * turns such bytes into an object or ends the process, tree does this once per language and keeps
 * the result, and find_text follows a dotted key through a tree. The shared state is the array
 * behind parsed(), where each slot has its own once_flag, so parsing one language does not hold up
 * the other.
 */
#include "ui_text/catalogue.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/check.h"

// Laid down by the generated catalogue_files.S: each file's bytes between a begin and an end
// symbol.
extern "C" {
extern const char velucarta_ui_text_it_json_begin[];
extern const char velucarta_ui_text_it_json_end[];
extern const char velucarta_ui_text_en_json_begin[];
extern const char velucarta_ui_text_en_json_end[];
}

namespace ui_text::catalogue {
namespace {

constexpr std::size_t kLanguageCount = 2;

struct Parsed {
  std::once_flag once;
  nlohmann::json tree;
};

// Never destroyed: lookups may still run while the process exits.
std::array<Parsed, kLanguageCount>& parsed() {
  static auto* const all = new std::array<Parsed, kLanguageCount>;
  return *all;
}

std::string_view between(const char* begin, const char* end) {
  // The end symbol lies one past the last byte, so the difference is the length and no terminating
  // zero is needed.
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::string_view file_name(UiLanguage language) {
  return language == UiLanguage::Italian ? "it.json" : "en.json";
}

std::string_view bytes(UiLanguage language) {
  if (language == UiLanguage::Italian) {
    return between(velucarta_ui_text_it_json_begin, velucarta_ui_text_it_json_end);
  }
  return between(velucarta_ui_text_en_json_begin, velucarta_ui_text_en_json_end);
}

nlohmann::json parse(std::string_view file_name, std::string_view bytes) {
  const std::string what = std::string(file_name) + " valido";
  try {
    nlohmann::json tree = nlohmann::json::parse(bytes);
    if (!tree.is_object()) {
      platform::check_failed(what, "the top level is not an object", __FILE__, __LINE__);
    }
    return tree;
  } catch (const nlohmann::json::exception& fault) {
    platform::check_failed(what, fault.what(), __FILE__, __LINE__);
  }
}

const nlohmann::json& tree(UiLanguage language) {
  // The language's numeric value is the index, so it must stay below kLanguageCount.
  Parsed& slot = parsed()[static_cast<std::size_t>(language)];
  std::call_once(slot.once, [&] { slot.tree = parse(file_name(language), bytes(language)); });
  return slot.tree;
}

std::optional<std::string_view> find_text(const nlohmann::json& root, std::string_view key) {
  const nlohmann::json* node = &root;
  std::size_t start = 0;
  while (true) {
    // For "app.name" the first round takes "app" and the second, finding no further dot, takes
    // "name" and stops. "a..b" looks up an empty member name in between.
    const std::size_t dot = key.find('.', start);
    const std::string_view component =
        key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!node->is_object()) return std::nullopt;
    const auto member = node->find(component);
    if (member == node->end()) return std::nullopt;
    node = &*member;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!node->is_string()) return std::nullopt;
  // The view points into the tree's own string, so it is valid only while root lives unchanged.
  return std::string_view(node->get_ref<const std::string&>());
}

}  // namespace ui_text::catalogue
