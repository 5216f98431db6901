// The table compiled into this build against the page folder it was made from.
#include "app/assets/front_end_assets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/assets/serve_asset.h"
#include "platform/encoding/base64.h"
#include "platform/encoding/sha256.h"

namespace app::assets {
namespace {
namespace assets_front_end_assets_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path kDist = VELUCARTA_PAGE_DIST;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so it shows up as a mismatch in the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// EXPECT rather than ASSERT, which only works in functions returning void: a failed request is
// reported and the caller goes on with an empty body.
std::string served(std::string_view path) {
  auto response = serve_asset(path);
  EXPECT_EQ(response.status, 200) << path;
  return response.body;
}

// "/assets/<stem>-<8 characters>.<extension>": the hash may itself hold "-", so it is the last
// eight characters before the extension. (No std::regex: g++ 12 warns inside it under the
// sanitizers.)
struct HashedName {
  std::string stem;
  std::string extension;
};
bool all_of(std::string_view text, bool (*allowed)(char)) {
  // std::all_of is true for an empty range, so emptiness is refused here; a name with no stem or
  // no extension must not match.
  return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}
bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool stem_char(char c) { return lower_or_digit(c) || c == '-'; }
bool hash_char(char c) {
  return lower_or_digit(c) || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}
bool name_char(char c) { return hash_char(c) || c == '.'; }
// Takes the name apart backwards from the last dot. In "index-AAAAAAAA.js" the dot is at 14, so
// the hash is characters 6 to 13, the dash sits at 5 and the stem is the first 5 characters,
// "index".
std::optional<HashedName> hashed_name(std::string_view path) {
  constexpr std::string_view kFolder = "/assets/";
  if (!path.starts_with(kFolder)) return std::nullopt;
  const auto name = path.substr(kFolder.size());
  const auto dot = name.rfind('.');
  // The shortest name has one stem character, a dash and eight of hash, which puts the dot at 10;
  // with less, dot - 9 would be zero or wrap around.
  if (dot == std::string_view::npos || dot < 10) return std::nullopt;
  const auto extension = name.substr(dot + 1);
  const auto hash = name.substr(dot - 8, 8);
  const auto stem = name.substr(0, dot - 9);
  if (name[dot - 9] != '-' || !all_of(extension, lower_or_digit) || !all_of(hash, hash_char) ||
      !all_of(stem, stem_char)) {
    return std::nullopt;
  }
  return HashedName{std::string(stem), std::string(extension)};
}

// Finds the one hashed file with this stem and extension, so tests need not know its hash. None or
// several is reported as a failure, and the caller then gets an empty string or the last match.
std::string only_path_with(std::string_view stem, std::string_view extension) {
  std::string found;
  for (const auto& entry : front_end_assets().entries) {
    const auto name = hashed_name(entry.path);
    if (name && name->stem == stem && name->extension == extension) {
      EXPECT_TRUE(found.empty()) << "two files " << stem << "." << extension;
      found = std::string(entry.path);
    }
  }
  EXPECT_FALSE(found.empty()) << "no file " << stem << "." << extension;
  return found;
}

TEST(FrontEndAssets, HoldsExactlyThePagesFiles) {
  const auto& assets = front_end_assets();
  ASSERT_TRUE(well_formed(assets));
  // A multiset keeps repeats, so one file present under two different hashes would count twice and
  // break the comparison.
  std::multiset<std::string> names;
  for (const auto& entry : assets.entries) {
    if (entry.path == "/index.html" || entry.path == "/avvisi-terze-parti.txt") {
      names.insert(std::string(entry.path));
      continue;
    }
    const auto name = hashed_name(entry.path);
    ASSERT_TRUE(name) << entry.path << " is not named stem-hash.extension under /assets/";
    names.insert(name->stem + "." + name->extension);
  }
  // Ten files by name, then 5 subsets times 4 weights times 2 formats, 40 fonts, which gives the
  // 50 checked at the end.
  std::multiset<std::string> expected = {
      "/index.html",       "/avvisi-terze-parti.txt", "index.js",
      "index.css",         "logo-dark.png",           "logo-light.png",
      "simbolo.png",       "logo-brontel.svg",        "logo-brontel-scuro.svg",
      "logo-ferrovane.svg"};
  for (const auto* subset : {"cyrillic", "cyrillic-ext", "latin", "latin-ext", "vietnamese"}) {
    for (const auto* weight : {"400", "600", "700", "800"}) {
      for (const auto* format : {"woff2", "woff"}) {
        expected.insert(std::string("nunito-") + subset + "-" + weight + "-normal." + format);
      }
    }
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(assets.entries.size(), 50u);
}

TEST(FrontEndAssets, EveryEntryServesItsBuiltFile) {
  // Collected for the second loop, which goes the other way, from the folder to the table, and
  // finds built files the table lacks.
  std::set<std::string> in_table;
  for (const auto& entry : front_end_assets().entries) {
    in_table.insert(std::string(entry.path));
    // The leading slash has to go: joining a path with an absolute one discards the left side,
    // here kDist.
    const auto file = kDist / std::string(entry.path.substr(1));
    const auto response = serve_asset(entry.path);
    ASSERT_EQ(response.status, 200) << entry.path;
    EXPECT_EQ(response.body.size(), entry.original_size) << entry.path;
    EXPECT_TRUE(response.body == read_file(file)) << entry.path << " differs from " << file;
    EXPECT_EQ(response.content_type, entry.content_type);
    // Stored compressed on its own, even where that is no shorter.
    EXPECT_NE(entry.stored.size(), 0u);
  }
  for (const auto& item : fs::recursive_directory_iterator(kDist)) {
    if (!item.is_regular_file()) continue;
    std::string path = "/";
    // generic_string writes forward slashes on every platform, as the table's paths have them.
    path += fs::relative(item.path(), kDist).generic_string();
    EXPECT_TRUE(in_table.contains(path)) << path << " was built but is not in the table";
  }
}

TEST(FrontEndAssets, ScriptDigestIsTheServedScripts) {
  // The digest is taken anew from the bytes served, so a recorded hash that belongs to another
  // script fails here.
  const auto script = served(only_path_with("index", "js"));
  const auto digest = platform::sha256_bytes(script);
  const auto expected =
      "'sha256-" + platform::base64_encode(std::span<const std::uint8_t>(digest)) + "'";
  ASSERT_EQ(front_end_assets().script_hashes.size(), 1u);
  EXPECT_EQ(front_end_assets().script_hashes[0], expected);
  const auto page = serve_asset("/index.html");
  // The whole header value is compared, so this also requires that the page have no inline hashes,
  // which would follow the script's.
  EXPECT_THAT(page.headers, ::testing::Contains(::testing::Pair(
                                "Content-Security-Policy",
                                "default-src 'self'; img-src 'self' data:; connect-src 'self'; "
                                "script-src 'self' " +
                                    expected)));
}

TEST(FrontEndAssets, PageIsTheSkeleton) {
  // The two hashed names are looked up in the table; the rest of the page is compared byte for
  // byte, final newline included.
  const auto script = only_path_with("index", "js");
  const auto sheet = only_path_with("index", "css");
  const auto expected =
      "<!doctype html>\n<html>\n  <head>\n    <meta charset=\"UTF-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1.0\" />\n    <title></title>\n"
      "    <script type=\"module\" crossorigin src=\"" +
      script + "\"></script>\n    <link rel=\"stylesheet\" crossorigin href=\"" + sheet +
      "\">\n  </head>\n  <body>\n    <div id=\"root\"></div>\n  </body>\n"
      "</html>\n";
  EXPECT_EQ(served("/index.html"), expected);
}

// Every file is reached: the page names the script and the sheet, the sheet every font, the
// script every image and the notices; and every name of ours they use is in the table.
TEST(FrontEndAssets, EveryReferenceResolves) {
  const auto sheet = served(only_path_with("index", "css"));
  const auto script = served(only_path_with("index", "js"));
  std::set<std::string> referenced;
  for (const auto* text : {&sheet, &script}) {
    for (auto at = text->find("/assets/"); at != std::string::npos;
         at = text->find("/assets/", at + 1)) {
      // 8 is the length of "/assets/". From there the path runs on until a character outside
      // name_char, such as a quote or a closing bracket.
      auto end = at + 8;
      while (end < text->size() && name_char((*text)[end])) ++end;
      referenced.insert(text->substr(at, end - at));
    }
  }
  for (const auto& path : referenced) {
    EXPECT_NE(front_end_assets().find(path), nullptr) << path << " is referred to but missing";
  }
  for (const auto& entry : front_end_assets().entries) {
    const auto name = hashed_name(entry.path);
    if (!name) continue;
    const std::string path(entry.path);
    if (name->extension == "woff2" || name->extension == "woff") {
      EXPECT_TRUE(sheet.find(path) != std::string::npos) << "the sheet never names " << path;
    } else if (name->extension == "png" || name->extension == "svg") {
      EXPECT_TRUE(script.find(path) != std::string::npos) << "the script never names " << path;
    }
  }
  EXPECT_THAT(script, HasSubstr("\"avvisi-terze-parti.txt\""));
}

TEST(FrontEndAssets, UnknownPathsAreNotFound) {
  // No path is tidied up before the lookup: "/" does not stand for the index page, and a query
  // string or a trailing slash counts as part of the name.
  for (const auto* path :
       {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/assets/", "/assets/index.js",
        "/../index.html", "/index.html?x=1", "/assets/avvisi-terze-parti.txt", "/favicon.ico"}) {
    const auto response = serve_asset(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body, "") << path;
    EXPECT_EQ(response.content_type, "") << path;
  }
}

// The notices name what ships: the bundled npm packages and the code compiled into the program,
// each licence text once, in blocks that name who uses them.
TEST(FrontEndAssets, NoticesListWhatShips) {
  const auto text = served("/avvisi-terze-parti.txt");
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline adds no empty line after a final newline, so the last element is the last written
  // line, which the closing check relies on.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 20u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("Velucarta 1.7.3 "));
  EXPECT_EQ(lines[1], std::string(72, '='));
  const std::string dashes(72, '-');
  const auto components = std::find(lines.begin(), lines.end(), "COMPONENTS");
  const auto texts = std::find(lines.begin(), lines.end(), "LICENSE TEXTS");
  ASSERT_NE(components, lines.end());
  ASSERT_NE(texts, lines.end());
  EXPECT_EQ(*(components + 1), dashes);
  EXPECT_EQ(*(texts + 1), dashes);
  // "- <name> <version> — <licence>" with " (declared: <expression>)" where that differs.
  std::set<std::string> names;
  // Starts past the heading and its rule of dashes; empty lines and lines indented by four spaces
  // are not entries.
  for (auto it = components + 2; it != texts; ++it) {
    if (it->empty() || it->starts_with("    ")) continue;
    ASSERT_TRUE(it->starts_with("- ")) << *it;
    const auto dash = it->find(" — ");
    ASSERT_NE(dash, std::string::npos) << *it;
    // In "- x 1.0 — MIT" the separator is found at 7, so 5 characters from position 2 give "x
    // 1.0", and what follows the separator is "MIT". Its length is taken from the string because
    // the long dash is more than one byte in UTF-8.
    const auto left = it->substr(2, dash - 2);
    auto licence = it->substr(dash + std::string_view(" — ").size());
    ASSERT_EQ(std::count(left.begin(), left.end(), ' '), 1) << *it;
    if (const auto declared = licence.find(" (declared: "); declared != std::string::npos) {
      EXPECT_TRUE(licence.ends_with(")")) << *it;
      licence.resize(declared);
    }
    // What remains once the declared part is cut off must be one word; "MIT OR Apache-2.0" would
    // fail here.
    EXPECT_TRUE(!licence.empty() && licence.find(' ') == std::string::npos) << *it;
    names.insert(left.substr(0, left.find(' ')));
  }
  for (const auto* shipped :
       {"react", "react-dom", "scheduler", "@fontsource/nunito", "nlohmann-json"}) {
    EXPECT_TRUE(names.contains(shipped)) << shipped;
  }
  // Nothing that only builds or tests the page ships.
  for (const auto* tool : {"vite", "vitest", "typescript", "playwright-core", "jsdom"}) {
    EXPECT_FALSE(names.contains(tool)) << tool;
  }
  int blocks = 0;
  for (auto it = texts + 2; it != lines.end(); ++it) {
    std::string head = "[";
    head += std::to_string(blocks + 1);
    head += "] Used by: ";
    // Only the next number in sequence counts, so after [1] a block numbered [3] is passed over
    // until [2] has come.
    if (it->starts_with(head)) ++blocks;
  }
  EXPECT_GE(blocks, 2);
  EXPECT_EQ(lines.back(), dashes);
}

}  // namespace assets_front_end_assets_test
}  // namespace
}  // namespace app::assets
