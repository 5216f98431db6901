// The lookup and the language choice, on the real catalogues (and, for the fallbacks that the
// real catalogues never need, on a small one that lacks a key in Italian).
#include "ui_text/ui_text.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui_text/text_detail.h"

namespace ui_text {
namespace {
namespace ui_text_test {

constexpr auto It = UiLanguage::Italian;
constexpr auto En = UiLanguage::English;

using MapEnv = platform::MapEnvReader;

std::string language_name(UiLanguage language) { return language == It ? "Italian" : "English"; }

TEST(SystemLanguage, FirstPreferenceOfTheEnvironmentDecides) {
  struct Case {
    std::map<std::string, std::string> env;
    UiLanguage language;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {{}, En, "en"},
      {{{"LANG", "it_IT.UTF-8"}}, It, "it-IT"},
      {{{"LANG", "it"}}, It, "it"},
      {{{"LANG", "IT-it"}}, It, "IT-it"},
      {{{"LANG", "en_GB.UTF-8"}}, En, "en-GB"},
      {{{"LANG", "de_DE.UTF-8"}}, En, "de-DE"},
      {{{"LANG", "i"}}, En, "en"},
      {{{"LANG", "C"}}, En, "en"},
      {{{"LANG", "C.UTF-8"}}, En, "en"},
      {{{"LANG", ""}}, En, "en"},
      // The list's first non-empty entry wins over every locale variable.
      {{{"LANGUAGE", "it_IT:en_US"}, {"LC_ALL", "en_US.UTF-8"}}, It, "it-IT"},
      {{{"LANGUAGE", "::it_CH"}, {"LANG", "en_US.UTF-8"}}, It, "it-CH"},
      {{{"LANGUAGE", "en"}, {"LANG", "it_IT.UTF-8"}}, En, "en"},
      // An empty list, or one of empty entries, says nothing.
      {{{"LANGUAGE", ""}, {"LANG", "it_IT.UTF-8"}}, It, "it-IT"},
      {{{"LANGUAGE", ":"}, {"LC_MESSAGES", "it_IT@euro"}}, It, "it-IT"},
      // The locale variables in their order; an empty one is passed over, "C" is not.
      {{{"LC_ALL", "POSIX"}, {"LANG", "it_IT.UTF-8"}}, En, "en"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "it_IT.UTF-8"}, {"LANG", "en_US"}}, It, "it-IT"},
      {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "it_IT.UTF-8"}}, En, "en-US"},
      // A name that is no locale name keeps the judgement in its tag.
      {{{"LANG", "it_IT_rare"}}, It, "it"},
      {{{"LANG", "x"}}, En, "en"},
  };
  for (const Case& c : cases) {
    const MapEnv env(c.env);
    std::string described;
    for (const auto& [name, value] : c.env) described += name + "=" + value + " ";
    EXPECT_EQ(language_name(system_language(env)), language_name(c.language)) << described;
    EXPECT_EQ(system_language_tag(env), c.tag) << described;
  }
}

TEST(LanguageFromSetting, OnlyExactCodesOverrideTheSystem) {
  const MapEnv italian_system(std::map<std::string, std::string>{{"LANG", "it_IT.UTF-8"}});
  const MapEnv c_system(std::map<std::string, std::string>{{"LANG", "C"}});
  struct Case {
    std::optional<std::string> setting;
    UiLanguage with_italian_system;
    UiLanguage with_c_system;
  };
  const std::vector<Case> cases = {
      {"it", It, It},     {"en", En, En}, {std::nullopt, It, En},
      {"", It, En},       {"IT", It, En}, {"it-IT", It, En},
      {"system", It, En}, {"EN", It, En}, {std::string("it\0", 3), It, En},
  };
  for (const Case& c : cases) {
    const std::string shown = c.setting ? "\"" + *c.setting + "\"" : "none";
    EXPECT_EQ(language_name(language_from_setting(c.setting, italian_system)),
              language_name(c.with_italian_system))
        << shown;
    EXPECT_EQ(language_name(language_from_setting(c.setting, c_system)),
              language_name(c.with_c_system))
        << shown;
  }
}

TEST(Lookup, WalksOneMemberPerComponentAndEndsOnlyOnTexts) {
  struct Case {
    UiLanguage language;
    std::string key;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {En, "state.idle", "Up to date"},
      {It, "state.idle", "Tutto aggiornato"},
      {It, "state.paused.user", "Sincronizzazione in pausa"},
      {En, "state", std::nullopt},
      {En, "state.paused", std::nullopt},
      {En, "state.idle.more", std::nullopt},
      {En, "", std::nullopt},
      {En, ".state.idle", std::nullopt},
      {En, "state.idle.", std::nullopt},
      {En, "state..idle", std::nullopt},
      {En, "state.paused..user", std::nullopt},
      {En, "no_such_section.idle", std::nullopt},
      {It, "State.idle", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> found = lookup(c.language, c.key);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.expected)
        << language_name(c.language) << " \"" << c.key << "\"";
  }
}

TEST(HasKey, TrueOnlyWhereBothCataloguesHoldAText) {
  EXPECT_TRUE(has_key("state.paused.user"));
  EXPECT_TRUE(has_key("tray.tooltip"));
  EXPECT_FALSE(has_key("state.paused"));
  EXPECT_FALSE(has_key("state"));
  EXPECT_FALSE(has_key(""));
  EXPECT_FALSE(has_key("fs_error.not_a_kind"));
}

TEST(Text, FillsParametersInOrderThenTheKeychainWord) {
  struct Case {
    UiLanguage language;
    std::string key;
    std::vector<TextParam> params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {En, "state.idle", {}, "Up to date"},
      {En,
       "tray.tooltip",
       {{"app", "Velucarta"}, {"state", "Up to date"}},
       "Velucarta: Up to date"},
      {It, "tray.tooltip", {}, "{app}: {state}"},
      {It, "state.keychain_unavailable", {}, "Accesso al portachiavi non disponibile"},
      {En, "state.keychain_unavailable", {}, "System keychain not available"},
      {It,
       "service_error.keychain_unavailable",
       {},
       "Il portachiavi del sistema non è disponibile: sblocca il portachiavi e riprova."},
      // A parameter named like the built-in placeholder comes first, so its value wins.
      {En, "state.keychain_unavailable", {{"keychain", "wallet"}}, "System wallet not available"},
      // A value holding "{keychain}" gets the requested language's word.
      {It, "tray.tooltip", {{"app", "A"}, {"state", "{keychain} chiuso"}}, "A: portachiavi chiuso"},
      // A value is not scanned again for its own name, but later parameters see it.
      {En, "tray.tooltip", {{"app", "{app}"}, {"state", "s"}}, "{app}: s"},
      {En, "tray.tooltip", {{"app", "{state}"}, {"state", "x"}}, "x: x"},
      // A parameter whose placeholder does not occur changes nothing.
      {En, "state.idle", {{"path", "/a"}}, "Up to date"},
      {It,
       "item_error.retries_exhausted",
       {{"attempts", "5"}},
       "l'archivio ha risposto con un errore a ogni tentativo (5 tentativi, sempre più "
       "distanziati), quindi non riprovo da solo. Riproverò quando il file cambia, al riavvio "
       "dell'app o con «Riprova»."},
      {It,
       "event.item_error",
       {{"path", "Documenti/a.txt"}, {"reason", "il file è aperto in un altro programma"}},
       "Problema con Documenti/a.txt: il file è aperto in un altro programma"},
      // Every occurrence is replaced.
      {En, "account.more_groups", {{"first", "{count}"}, {"count", "2"}}, "2 (+2)"},
      // Keys that end on no text come back as themselves, placeholders filled.
      {En, "state", {}, "state"},
      {En, "state.paused", {}, "state.paused"},
      {It, "", {}, ""},
      {En, "fs_error.{kind}", {{"kind", "odd"}}, "fs_error.odd"},
      {It, "x.{keychain}", {}, "x.portachiavi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.language, c.key, c.params), c.expected)
        << language_name(c.language) << " " << c.key;
  }
}

TEST(Text, InitializerListFormMatchesTheSpanForm) {
  const std::vector<TextParam> params = {{"app", "Velucarta"}, {"state", "Idle"}};
  EXPECT_EQ(text(En, "tray.tooltip", {{"app", "Velucarta"}, {"state", "Idle"}}),
            text(En, "tray.tooltip", params));
  EXPECT_EQ(text(It, "tray.pause"), "Metti in pausa");
}

// A catalogue pair in which Italian lacks one key, for the fallback the real files never need.
std::optional<std::string_view> partial_lookup(UiLanguage language, std::string_view key) {
  static const std::map<std::pair<UiLanguage, std::string>, std::string> texts = {
      {{En, "only.english"}, "Locked {keychain}, {n}"},
      {{En, "both.text"}, "English"},
      {{It, "both.text"}, "Italiano"},
  };
  const auto found = texts.find({language, std::string(key)});
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

TEST(Text, FallsBackToEnglishThenToTheKeyWithTheRequestedLanguagesKeychainWord) {
  const std::vector<TextParam> n = {{"n", "3"}};
  EXPECT_EQ(detail::compose(It, "only.english", n, partial_lookup), "Locked portachiavi, 3");
  EXPECT_EQ(detail::compose(En, "only.english", n, partial_lookup), "Locked keychain, 3");
  EXPECT_EQ(detail::compose(It, "both.text", n, partial_lookup), "Italiano");
  EXPECT_EQ(detail::compose(It, "none.{keychain}", n, partial_lookup), "none.portachiavi");
}

}  // namespace ui_text_test
}  // namespace
}  // namespace ui_text
