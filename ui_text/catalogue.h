// The two catalogue files as the program carries them: their bytes, compiled in by an assembler
// file that includes them whole (nothing is read from the disk at run time), and their parsed
// trees. A catalogue is one object of sections whose members are texts or nested groups; texts
// are the only leaves. Each tree is built at most once per process, by whichever thread needs it
// first, and is never changed afterwards, so readers take no lock.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "ui_text/ui_text.h"

namespace ui_text::catalogue {

// "it.json" or "en.json".
std::string_view file_name(UiLanguage language);

// The file's bytes exactly as they stand in ui_text/.
std::string_view bytes(UiLanguage language);

// The tree of one catalogue file. Bytes that do not parse are a broken build: the process ends
// with "<file> valido" followed by the parser's description of the fault.
nlohmann::json parse(std::string_view file_name, std::string_view bytes);

// The parsed catalogue of `language`, parsed on first use; concurrent first users wait for the
// one parse.
const nlohmann::json& tree(UiLanguage language);

// The text at the dotted `key` below `root`: one member per component, empty components kept;
// none when a component is missing or the key ends on an object.
std::optional<std::string_view> find_text(const nlohmann::json& root, std::string_view key);

}  // namespace ui_text::catalogue
