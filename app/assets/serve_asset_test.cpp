/*
 * Exercises asset serving, content types, the table checks and the embedded policy. Serving runs
 * against a small hand-made table whose valid streams are compressed at run time; some entries
 * have wrong bytes or a wrong size, so that the 200, 404 and 500 answers can each be reached. The
 * table checks start from the same fixture and spoil one thing at a time. The last test turns to
 * the table compiled into the program and compares its policy with the embedded configuration.
 */
#include "app/assets/serve_asset.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/assets/content_type.h"
#include "app/assets/front_end_assets.h"
#include "app/core/embedded_config.h"

namespace app::assets {
namespace {
namespace assets_serve_asset_test {

using ::testing::Contains;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the buffer's capacity and comes out as the length written, to which the buffer is
  // then cut down.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

constexpr std::string_view kHash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";

// A small table of its own, with entries a build would never write.
struct Fixture {
  // Members are initialised in the order they are declared, so the streams have to stand before
  // entries, and entries, hashes and pages before assets.
  std::vector<std::uint8_t> page = brotli("<p>page</p>");
  std::vector<std::uint8_t> script = brotli("run()");
  std::vector<std::uint8_t> empty = brotli("");
  std::vector<std::uint8_t> garbage{0xff, 0x00, 0x13, 0x37, 0x42};
  // Sorted by path, as the lookup's binary search needs. The page is 11 bytes long: recorded as
  // 10, the decoder has output left over; recorded as 12, the buffer is not filled. Both count as
  // failures.
  std::vector<AssetEntry> entries{
      {"/a.txt", empty, 0, "text/plain; charset=utf-8"},
      {"/assets/index-AAAAAAAA.js", script, 5, "text/javascript; charset=utf-8"},
      {"/broken.txt", garbage, 5, "text/plain; charset=utf-8"},
      {"/index.html", page, 11, "text/html; charset=utf-8"},
      {"/longer.txt", page, 10, "text/plain; charset=utf-8"},
      {"/shorter.txt", page, 12, "text/plain; charset=utf-8"},
  };
  std::array<std::string_view, 1> script_hashes{kHash};
  std::array<std::string_view, 1> inline_hashes{"'sha256-inline'"};
  std::array<PageHashes, 1> pages{{{"/index.html", inline_hashes}}};
  FrontEndAssets assets{entries, script_hashes, pages};
};

TEST(ServeAsset, ServesTheDecompressedFileWithItsType) {
  Fixture f;
  const auto page = serve_asset(f.assets, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>page</p>");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  // The script's hash comes first and the page's inline hash after it, in the order
  // content_security_policy appends them.
  EXPECT_THAT(page.headers, Contains(Pair("Content-Security-Policy",
                                          "default-src 'self'; img-src 'self' data:; "
                                          "connect-src 'self'; script-src 'self' " +
                                              std::string(kHash) + " 'sha256-inline'")));
  const auto script = serve_asset(f.assets, "/assets/index-AAAAAAAA.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, "run()");
  EXPECT_THAT(script.headers, Not(Contains(Key("Content-Security-Policy"))));
  EXPECT_THAT(script.headers, Contains(Pair("X-Content-Type-Options", "nosniff")));
  const auto empty = serve_asset(f.assets, "/a.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
}

// A stored entry that does not give back exactly its recorded size is a broken build: the
// request fails as the server's fault, with nothing of the bytes sent.
TEST(ServeAsset, AnEntryThatDoesNotDecodeToItsSizeIsAServerError) {
  Fixture f;
  // The output buffer is sized before decoding, so serve_asset has to clear it on failure; the
  // check for an empty body holds it to that.
  for (const auto* path : {"/broken.txt", "/longer.txt", "/shorter.txt"}) {
    const auto response = serve_asset(f.assets, path);
    EXPECT_EQ(response.status, 500) << path;
    EXPECT_EQ(response.body, "") << path;
    EXPECT_EQ(response.content_type, "") << path;
  }
}

TEST(ServeAsset, LooksUpTheExactPathOnly) {
  Fixture f;
  for (const auto* path : {"/INDEX.HTML", "index.html", "/index.htm", "/index.html ", "/",
                           "/assets/index-aaaaaaaa.js", "/a.txt/", "//index.html"}) {
    const auto response = serve_asset(f.assets, path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body, "") << path;
    EXPECT_TRUE(response.headers.empty()) << path;
  }
}

TEST(ContentType, ByExtension) {
  // The cases without a type cover a wrong letter case, an unlisted extension, a bare extension,
  // no dot at all, a dot only in the folder, and an empty path.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-267RmWoV.js", "text/javascript; charset=utf-8"},
      {"/assets/index-Du7EXHwn.css", "text/css; charset=utf-8"},
      {"/assets/nunito-latin-400-normal-r8SDr6Up.woff2", "font/woff2"},
      {"/assets/nunito-latin-400-normal-DKg4f3fz.woff", "font/woff"},
      {"/assets/simbolo-n_OTp04n.png", "image/png"},
      {"/assets/logo-ferrovane-r0hJsguG.svg", "image/svg+xml"},
      {"/avvisi-terze-parti.txt", "text/plain; charset=utf-8"},
      {"/index.HTML", std::nullopt},
      {"/favicon.ico", std::nullopt},
      {"/assets/.js", std::nullopt},
      {"/js", std::nullopt},
      {"/assets.css/file", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(FrontEndAssets, WellFormedRefusesBrokenTables) {
  struct Case {
    const char* what;
    void (*spoil)(Fixture&);
  };
  // "no index" removes entry 3, "/index.html", while pages still names it, so it is the final
  // lookup in well_formed that fails. "short digest" keeps the prefix and the quote and fails on
  // its length.
  const Case cases[] = {
      {"unsorted", [](Fixture& f) { std::swap(f.entries[0], f.entries[1]); }},
      {"duplicate", [](Fixture& f) { f.entries[1].path = f.entries[0].path; }},
      {"relative path", [](Fixture& f) { f.entries[0].path = "a.txt"; }},
      {"wrong type", [](Fixture& f) { f.entries[0].content_type = "text/html; charset=utf-8"; }},
      {"short digest", [](Fixture& f) { f.script_hashes[0] = "'sha256-AAAA='"; }},
      {"no index", [](Fixture& f) { f.entries.erase(f.entries.begin() + 3); }},
  };
  // The untouched fixture must pass first, or the refusals below would prove nothing.
  Fixture intact;
  EXPECT_TRUE(well_formed(intact.assets));
  for (const auto& c : cases) {
    Fixture f;
    c.spoil(f);
    // Built again after the change, because erasing an entry alters the length of the vector the
    // table was made from.
    f.assets = FrontEndAssets{f.entries, f.script_hashes, f.pages};
    EXPECT_FALSE(well_formed(f.assets)) << c.what;
  }
}

TEST(EmbeddedConfig, PolicyIsTheOneThePagesAreServedUnder) {
  const std::string policy =
      nlohmann::json::parse(config::embedded_config())["app"]["security"]["csp"];
  const std::string served = content_security_policy(front_end_assets(), "/index.html");
  // The served policy goes on with its script-src part, so the configured one has to be its
  // beginning, ended by a separator.
  EXPECT_TRUE(served.starts_with(policy + "; ")) << served;
  EXPECT_EQ(policy, "default-src 'self'; img-src 'self' data:; connect-src 'self'");
}

}  // namespace assets_serve_asset_test
}  // namespace
}  // namespace app::assets
