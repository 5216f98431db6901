/*
 * Checks that the embedded document and the typed record agree, that the updater key is read from
 * one place only, and that the placeholder yields no key. The first and last tests use the
 * configuration of this build. The middle one writes small documents of its own around a test key,
 * so it does not depend on the build's key setting.
 */
#include "app/core/embedded_config.h"

#include <nlohmann/json.hpp>
#include <string>

#include <gtest/gtest.h>

#include "app/core/product.h"
#include "testing/minisign_signer.h"

namespace app::config {
namespace {
namespace core_embedded_config_test {

using nlohmann::json;

TEST(EmbeddedConfig, DocumentCarriesTheRecordsValues) {
  const std::string_view text = embedded_config();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  // Brace, line feed and two blanks: this pins the two-blank indentation from the first member on.
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  const json document = json::parse(text);
  const AppConfig record = app_config();

  EXPECT_FALSE(document.contains("$schema"));
  EXPECT_EQ(document["productName"], "Velucarta");
  EXPECT_EQ(document["version"], "1.7.3");
  EXPECT_EQ(document["version"], record.version);
  EXPECT_EQ(document["identifier"], product::kAppId);
  // Stops the test unless there is exactly one window, since the next line indexes element 0 of a
  // const array, which is not range-checked.
  ASSERT_EQ(document["app"]["windows"].size(), 1u);
  const json& window = document["app"]["windows"][0];
  EXPECT_EQ(window["label"], "main");
  EXPECT_EQ(window["title"], "Velucarta");
  // The record holds doubles, so the number is written as 940.0. The JSON library compares
  // integers and floating-point numbers by value, so 940 still matches.
  EXPECT_EQ(window["width"], 940);
  EXPECT_EQ(window["height"], 640);
  EXPECT_EQ(window["minWidth"], 720);
  EXPECT_EQ(window["minHeight"], 440);
  EXPECT_EQ(window["center"], true);
  EXPECT_EQ(window["url"], "index.html");
  EXPECT_EQ(record.main_window.width, 940);
  EXPECT_EQ(record.main_window.min_height, 440);

  const json& updater = document["plugins"]["updater"];
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/stable/latest.json")) << endpoint;
  EXPECT_EQ(updater["requireSignedVersion"], true);
  EXPECT_EQ(updater["pubkey"], record.updater.pubkey);
}

TEST(EmbeddedConfig, UpdaterKeyIsReadOnlyFromItsOnePlace) {
  const test_support::MinisignKey key;
  // The same good key is used in the misplaced rows and in the accepted document, so those rows
  // can fail only because of where the key sits.
  const std::string good = key.public_key_base64();
  // Takes a JSON value rather than a text, so that a number or null can be put in the key's place
  // too.
  const auto with_key = [](const json& pubkey) {
    return json{{"plugins", {{"updater", {{"pubkey", pubkey}}}}}}.dump();
  };
  struct Case {
    const char* what;
    std::string document;
  };
  // The rows up to "updater not an object" break the path to the key; the later ones keep the path
  // intact and vary the value found there.
  const Case refused[] = {
      {"not JSON", "{\"plugins\":"},
      {"no plugins", json{{"updater", {{"pubkey", good}}}}.dump()},
      {"no updater", json{{"plugins", {{"other", {{"pubkey", good}}}}}}.dump()},
      {"no pubkey", json{{"plugins", {{"updater", {{"endpoints", json::array()}}}}}}.dump()},
      {"updater not an object", json{{"plugins", {{"updater", json::array({good})}}}}.dump()},
      {"pubkey a number", with_key(152)},
      {"pubkey null", with_key(nullptr)},
      {"pubkey empty", with_key("")},
      {"placeholder", with_key("DA_IMPOSTARE_CHIAVE_PUBBLICA_UPDATER")},
      {"placeholder with blanks", with_key("  DA_IMPOSTARE_CHIAVE_PUBBLICA_UPDATER \n")},
      {"not a key", with_key("bm90IGEga2V5")},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(updater_pubkey_of(c.document).has_value()) << c.what;
  }
  // The counterpart of the refusals: the same helper with a good key must give a key, which shows
  // that its document has the right shape.
  const auto parsed = updater_pubkey_of(with_key(good));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->key, key.public_key());
}

TEST(EmbeddedConfig, ThisBuildsPlaceholderKeepsUpdatesOff) {
  if (app_config().updater.pubkey != updates::kKeyPlaceholder) {
    GTEST_SKIP() << "this build was given an updater key";
  }
  EXPECT_FALSE(main::updater_pubkey().has_value());
}

}  // namespace core_embedded_config_test
}  // namespace
}  // namespace app::config
