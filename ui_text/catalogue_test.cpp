// The catalogue files against the key list they must hold: both parse and are in canonical
// form, hold exactly the listed keys in the listed order and nesting with texts as the only
// leaves, keep each key's placeholders in both languages, and carry the fixed wordings byte for
// byte. Deleting one text from either file, or renaming a placeholder, fails here.
#include "ui_text/catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui_text/ui_text.h"

namespace ui_text {
namespace {
namespace catalogue_test {

using nlohmann::ordered_json;

// The order matters: FixedWordingsStandByteForByte reads its text columns by this index, Italian
// first.
constexpr UiLanguage kLanguages[] = {UiLanguage::Italian, UiLanguage::English};

std::string read_file(const std::string& path) {
  // Binary mode keeps line ends as they are on disk, which the byte comparison and the search for
  // carriage returns depend on.
  std::ifstream in(path, std::ios::binary);
  // An ASSERT would not compile in a function that returns a value, so an unreadable file is
  // reported and then read as empty text.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string source_path(const std::string& relative) {
  const char* root = std::getenv("VELUCARTA_SOURCE_DIR");
  EXPECT_NE(root, nullptr) << "VELUCARTA_SOURCE_DIR names the source tree";
  // Building a string from a null pointer is undefined, so an unset variable falls back to the
  // current directory after the failure is reported.
  return std::string(root == nullptr ? "." : root) + "/" + relative;
}

struct ListedKey {
  std::string key;
  // A set, so neither the order of placeholders nor a repeated one counts, and a translation may
  // arrange them differently.
  std::set<std::string> placeholders;
};

struct KeyList {
  std::vector<std::pair<std::string, std::size_t>> sections;  // name, number of keys
  std::vector<ListedKey> keys;
};

// Capitals are allowed in placeholder names but not in member names, hence the switch.
bool is_name_char(char c, bool upper_too) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         (upper_too && c >= 'A' && c <= 'Z');
}

bool is_member_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_name_char(c, false); });
}

// "[section count]", or "key" with an optional " {name, name}".
KeyList read_key_list() {
  KeyList list;
  std::istringstream lines(read_file(source_path("ui_text/testdata/key_list.txt")));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.starts_with("#")) continue;
    if (line.starts_with("[") && line.ends_with("]")) {
      const std::size_t blank = line.find(' ');
      EXPECT_NE(blank, std::string::npos) << line;
      // In "[app 12]" the blank is at 4 and the size is 8, so the name is the 3 characters from 1,
      // "app", and the count the 2 characters from 5, "12".
      list.sections.emplace_back(line.substr(1, blank - 1),
                                 std::stoul(line.substr(blank + 1, line.size() - blank - 2)));
      continue;
    }
    const std::size_t blank = line.find(' ');
    ListedKey listed{line.substr(0, blank), {}};
    if (blank != std::string::npos) {
      EXPECT_TRUE(line.substr(blank).starts_with(" {") && line.ends_with("}")) << line;
      // In "app.hi {a, b}" the blank is at 6 and the size is 13, so the 4 characters from 8 are
      // "a, b". Splitting at the comma leaves " b", whose leading blank is cut below.
      std::istringstream names(line.substr(blank + 2, line.size() - blank - 3));
      std::string name;
      while (std::getline(names, name, ',')) {
        listed.placeholders.insert(name.substr(name.find_first_not_of(' ')));
      }
    }
    list.keys.push_back(std::move(listed));
  }
  return list;
}

// The catalogue's texts in document order, by dotted key; a leaf that is not a text, or a
// member name outside [a-z0-9_], is reported.
void flatten(const ordered_json& node, const std::string& prefix,
             std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& [name, value] : node.items()) {
    EXPECT_TRUE(is_member_name(name)) << prefix << name;
    const std::string key = prefix + name;
    if (value.is_object()) {
      // The dot is added on the way down, so {"app": {"name": "X"}} yields "app.name". An empty
      // group adds no entry and shows up only through the canonical and key checks that see its
      // parent.
      flatten(value, key + ".", out);
    } else {
      EXPECT_TRUE(value.is_string()) << key << " is not a text: " << value.dump();
      if (value.is_string()) out.emplace_back(key, value.get<std::string>());
    }
  }
}

// The names of every "{name}" in `text`, a name being letters, digits and "_".
std::set<std::string> placeholders_of(const std::string& text) {
  std::set<std::string> names;
  for (std::size_t open = text.find('{'); open != std::string::npos;
       open = text.find('{', open + 1)) {
    std::size_t end = open + 1;
    while (end < text.size() && is_name_char(text[end], true)) ++end;
    // The name must be non-empty and closed, so "{}", "{name" and "{a b}" give nothing. In
    // "{{name}}" the first brace fails and the search resumes at the second, which gives "name".
    if (end > open + 1 && end < text.size() && text[end] == '}') {
      names.insert(text.substr(open + 1, end - open - 1));
    }
  }
  return names;
}

std::string name_of(UiLanguage language) { return std::string(catalogue::file_name(language)); }

class CatalogueFiles : public testing::TestWithParam<UiLanguage> {};

// GoogleTest allows only letters, digits and underscores in these names, so "it.json" is cut to
// "it".
INSTANTIATE_TEST_SUITE_P(Both, CatalogueFiles, testing::ValuesIn(kLanguages),
                         [](const auto& info) { return name_of(info.param).substr(0, 2); });

TEST_P(CatalogueFiles, CompiledInBytesAreTheFileInCanonicalForm) {
  const std::string_view compiled = catalogue::bytes(GetParam());
  // Fails when the program was built from an older state of the file than the one in the source
  // tree.
  EXPECT_EQ(compiled, read_file(source_path("ui_text/" + name_of(GetParam()))));
  // Stops the test here, because front() on an empty view is undefined.
  ASSERT_FALSE(compiled.empty());
  EXPECT_EQ(compiled.front(), '{') << "no byte-order mark, nothing before the object";
  EXPECT_EQ(compiled.find('\r'), std::string_view::npos) << "lines end with LF alone";
  // ordered_json keeps the file's member order; nlohmann::json would sort the keys and the dump
  // could not match.
  const ordered_json parsed = ordered_json::parse(compiled);
  EXPECT_EQ(parsed.dump(2) + "\n", compiled) << "two-space indentation, one final LF";
}

TEST_P(CatalogueFiles, HoldsExactlyTheListedKeysInOrderWithTheirPlaceholders) {
  const KeyList list = read_key_list();
  const ordered_json parsed = ordered_json::parse(catalogue::bytes(GetParam()));

  std::vector<std::pair<std::string, std::size_t>> sections;
  for (const auto& [name, section] : parsed.items()) {
    std::vector<std::pair<std::string, std::string>> texts;
    flatten(section, name + ".", texts);
    sections.emplace_back(name, texts.size());
  }
  EXPECT_EQ(sections, list.sections);

  std::vector<std::pair<std::string, std::string>> texts;
  flatten(parsed, "", texts);
  std::vector<std::string> keys;
  for (const auto& [key, text] : texts) keys.push_back(key);
  std::vector<std::string> listed;
  for (const ListedKey& entry : list.keys) listed.push_back(entry.key);
  // Must stop the test on a difference, since the loop below pairs texts[i] with list.keys[i] and
  // relies on equal lengths.
  ASSERT_EQ(keys, listed);

  std::map<std::size_t, std::size_t> per_depth;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& [key, text] = texts[i];
    // Depth is the number of dots plus one, so "app.name" counts at depth 2.
    ++per_depth[static_cast<std::size_t>(std::count(key.begin(), key.end(), '.')) + 1];
    EXPECT_EQ(placeholders_of(text), list.keys[i].placeholders) << key << ": " << text;
    EXPECT_FALSE(text.empty()) << key;
  }
  // The three counts add up to 820 keys. Adding, removing or regrouping a key means changing this
  // map as well as the key list.
  EXPECT_EQ(per_depth, (std::map<std::size_t, std::size_t>{{2, 651}, {3, 153}, {4, 16}}));
}

TEST(CatalogueTexts, FixedWordingsStandByteForByte) {
  std::istringstream lines(read_file(source_path("ui_text/testdata/fixed_texts.tsv")));
  std::string line;
  std::size_t rows = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line.starts_with("#")) continue;
    std::vector<std::string> columns;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) columns.push_back(field);
    // A row may end early: getline yields no field after a final tab, so missing columns become
    // empty strings and the indexing below stays in range.
    columns.resize(3);
    ++rows;
    for (std::size_t i = 0; i < 2; ++i) {
      // An empty column means that no wording is fixed for that language, not that the text is
      // empty.
      if (columns[i + 1].empty()) continue;
      EXPECT_EQ(lookup(kLanguages[i], columns[0]), std::optional<std::string_view>(columns[i + 1]))
          << name_of(kLanguages[i]) << " " << columns[0];
    }
  }
  // Without this, a file with no rows would pass with nothing compared.
  EXPECT_GT(rows, 0u);
}

TEST(CatalogueParse, FaultyBytesEndTheProcessNamingTheFile) {
  struct Case {
    std::string_view file;
    std::string_view bytes;
    std::string expected;
  };
  // The first two cases fail inside the JSON parser, on a cut-off object and on no input. The
  // third is valid JSON and reaches the separate test for an object at the top level.
  const Case cases[] = {
      {"it.json", R"({"app": {"name": )", "it\\.json valido: .*parse"},
      {"en.json", "", "en\\.json valido: .*parse"},
      {"en.json", R"(["app"])", "en\\.json valido: the top level is not an object"},
  };
  for (const Case& c : cases) {
    // EXPECT_DEATH runs the call in a child process and matches the pattern against its error
    // output, so the remaining cases still run.
    EXPECT_DEATH(catalogue::parse(c.file, c.bytes), c.expected) << c.bytes;
  }
}

}  // namespace catalogue_test
}  // namespace
}  // namespace ui_text
