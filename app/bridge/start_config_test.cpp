/*
 * Checks how settings and catalogue texts become a service configuration, and how the start's
 * answer travels back. The text tests need no application: they feed table_catalogue's maps to the
 * functions under test. The others each build their own BridgeApp, whose `start` member records
 * the configurations, store requests and callbacks it receives and gives the answer set with
 * `answer_with`. Recorded entries are read by position, so the order of the start attempts within
 * a test matters.
 */
#include "app/bridge/start_config.h"

#include <map>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/event_pump.h"
#include "app/core/app_state.h"
#include "app/settings/settings.h"
#include "platform/system_info.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::bridge {
namespace {
namespace bridge_start_config_test {

using service::ServiceErrorKind;
using test_support::BridgeApp;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using ui_text::UiLanguage;

// A catalogue of the given texts, the same in both languages but for the language's mark.
Catalogue table_catalogue(std::map<std::string, std::string> texts) {
  // Both functions share one map, so it lives as long as any copy of the catalogue. `at` throws
  // for a missing key, which makes a test fail if the text is fetched without asking `has_key`
  // first.
  auto held = std::make_shared<std::map<std::string, std::string>>(std::move(texts));
  return Catalogue{
      .has_key = [held](std::string_view key) { return held->contains(std::string(key)); },
      .text = [held](UiLanguage, std::string_view key) { return held->at(std::string(key)); },
  };
}

TEST(TextOrDefault, KeepsAUsableTextAsItIsAndOtherwiseTheDefault) {
  const struct {
    std::optional<std::string> text;  // none: the key is missing
    std::string expected;
  } cases[] = {
      {"Cartelle", "Cartelle"},
      {"  Cartelle \t", "  Cartelle \t"},
      {"", "default"},
      {" \t\n", "default"},
      {"\u00a0\u3000", "default"},  // no-break and ideographic spaces
                                    // are white space too
      {std::nullopt, "default"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> texts;
    // With no text the table stays empty and the key is missing, which is a different case from
    // "", where the key exists but its text is blank.
    if (c.text) texts["k"] = *c.text;
    EXPECT_EQ(text_or_default(UiLanguage::Italian, "k", "default", table_catalogue(texts)),
              c.expected)
        << c.text.value_or("<missing>");
  }
}

TEST(FolderNames, ComeFromTheCatalogueOrTheLanguagesBuiltInNames) {
  const service::FolderNames italian = service::FolderNames::default_();
  const service::FolderNames english = english_folder_names();
  const std::map<std::string, std::string> usable = {
      {"workspaces.folder_name", "WS"},
      {"app.name", "App"},
      {"workspaces.archive_folder_name", "Old"},
      {"shared.folder_name", "Shared"},
      {"shared.aside_folder_name", "Aside"},
      {"shared.item_folder_name", "{owner}: {name}"},
      {"plesk_backup.aside_folder_name", "Plesk"},
  };
  // Each variant starts from the usable texts and differs in one key, so a failing case points at
  // that key. No text means the key is removed.
  const auto with = [&](std::string key, std::optional<std::string> text) {
    std::map<std::string, std::string> texts = usable;
    if (text) {
      texts[key] = *text;
    } else {
      texts.erase(key);
    }
    return texts;
  };
  // The values stand in the order of the record's fields, with the item template sixth, between
  // the aside folder and the Plesk one.
  service::FolderNames all_usable{"WS",   "App", "Old", "Shared", "Aside", "{owner}: {name}",
                                  "Plesk"};
  // `field` is a pointer to member. The result is the fully usable record with one field replaced,
  // the counterpart of the one key altered by `with`.
  const auto changed = [&](auto field, std::string value) {
    service::FolderNames names = all_usable;
    names.*field = std::move(value);
    return names;
  };
  using N = service::FolderNames;
  // The fallback works field by field: in the "blank" case only the shares folder returns to its
  // English name, and the other six keep the table's texts. The Italian cases show that the
  // fallback follows the language, not just the key.
  const struct {
    const char* name;
    UiLanguage language;
    std::map<std::string, std::string> texts;
    service::FolderNames expected;
  } cases[] = {
      {"compiled Italian", UiLanguage::Italian, {}, italian},
      {"compiled English", UiLanguage::English, {}, english},
      {"every text usable", UiLanguage::English, usable, all_usable},
      {"blank", UiLanguage::English, with("shared.folder_name", "   "),
       changed(&N::shares_folder, english.shares_folder)},
      {"missing, Italian", UiLanguage::Italian, with("workspaces.folder_name", std::nullopt),
       changed(&N::workspaces_folder, italian.workspaces_folder)},
      {"padded", UiLanguage::Italian, with("plesk_backup.aside_folder_name", " Plesk "),
       changed(&N::plesk_aside_folder, " Plesk ")},
      {"template without its placeholder", UiLanguage::English,
       with("shared.item_folder_name", "{owner}"),
       changed(&N::share_item_template, english.share_item_template)},
      {"blank template, Italian", UiLanguage::Italian, with("shared.item_folder_name", " "),
       changed(&N::share_item_template, italian.share_item_template)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty map selects the compiled catalogue here, so the first two cases compare its texts
    // with the built-in names. A table without any keys therefore cannot be written as a case.
    const Catalogue catalogue = c.texts.empty() ? Catalogue::compiled() : table_catalogue(c.texts);
    EXPECT_EQ(folder_names(c.language, catalogue), c.expected);
  }
  // The cases above compare against whatever english_folder_names returns; these literals pin the
  // names themselves, so a changed name cannot pass unnoticed.
  EXPECT_EQ(english,
            (service::FolderNames{"Workspaces", "Velucarta", "No longer synced", "Shared with me",
                                  "Unsynced local copies", "{name} (from {owner})",
                                  "Backup Plesk - local copies"}));
}

// The helper returns void because ASSERT_THAT needs that. A failed assertion leaves only this
// function, and the calling test goes on.
void save_settings(const App& app, const std::function<void(Settings&)>& change) {
  ASSERT_THAT(Settings::update(app, change), IsOk());
}

TEST(BuildServiceConfig, HandsTheStartTheConfigurationOfTheSettingsAndTheCatalogue) {
  BridgeApp world;
  // The first start has each optional setting stored with a value other than its default; the
  // second has them removed. Both run in one world, so the device identifier can be compared
  // across them.
  save_settings(world.app, [](Settings& s) {
    s.language = "en";
    s.delete_threshold = 3;
    s.confirm_deletes = false;
    s.exclusions = Settings::Texts{"*.tmp", "cache/"};
  });
  // No answer has been set for the start, and the attempt ends as internal. That does not matter
  // to the checks below, because the configuration is recorded all the same.
  auto started = build_service_config(world.app, "https://archivio.example", "anna@example.it",
                                      "/home/anna/Velucarta");
  EXPECT_THAT(started, IsErrorThat(testing::Field(&service::ServiceErrorView::kind,
                                                  ServiceErrorKind::Internal)));
  save_settings(world.app, [](Settings& s) {
    s.language = "it";
    s.delete_threshold.reset();
    s.confirm_deletes.reset();
    s.exclusions.reset();
  });
  (void)build_service_config(world.app, "https://archivio.example", "anna@example.it",
                             "/home/anna/Velucarta");

  const std::vector<service::ServiceConfig> configs = world.start->configs();
  // The size is asserted before the two entries are indexed. The references below point into this
  // local copy, not into the recorder.
  ASSERT_EQ(configs.size(), 2u);
  const service::ServiceConfig& english = configs[0];
  const service::ServiceConfig& italian = configs[1];
  EXPECT_EQ(english.keychain_service, "com.velucarta.Velucarta");
  EXPECT_EQ(english.server_url, "https://archivio.example");
  EXPECT_EQ(english.local_root, "/home/anna/Velucarta");
  EXPECT_EQ(english.data_dir, world.home / "data/velucarta");
  EXPECT_EQ(english.folder_names, english_folder_names());
  // No names were stored anywhere: the language setting alone moves the folder names and the
  // engine's labels from English to Italian.
  EXPECT_EQ(italian.folder_names, service::FolderNames::default_());
  EXPECT_EQ(english.engine.conflict_label, "conflicted copy of");
  EXPECT_EQ(english.engine.recovered_name, "recovered file");
  EXPECT_EQ(italian.engine.conflict_label, "copia in conflitto di");
  EXPECT_EQ(italian.engine.recovered_name, "file recuperato");
  EXPECT_EQ(english.engine.device_label, device_name());
  EXPECT_EQ(english.exclusions, (std::vector<std::string>{"*.tmp", "cache/"}));
  EXPECT_EQ(english.delete_threshold, 3u);
  EXPECT_FALSE(english.confirm_deletes);
  // From here the defaults show: no exclusions, a threshold of 10 and confirmation on, against the
  // stored 3 and false of the first start.
  EXPECT_TRUE(italian.exclusions.empty());
  EXPECT_EQ(italian.delete_threshold, 10u);
  EXPECT_TRUE(italian.confirm_deletes);

  EXPECT_EQ(english.device.os, protocol::DeviceOs::Linux);
  EXPECT_EQ(english.device.os_version, platform::os_description());
  EXPECT_EQ(english.device.client_version, "1.7.3");
  EXPECT_EQ(english.device.name, device_name());
  EXPECT_FALSE(english.device.device_id.empty());
  // The second start must reuse the identifier the first one drew. The next check finds the same
  // value in the settings, which is how it survives between attempts.
  EXPECT_EQ(italian.device.device_id, english.device.device_id);
  EXPECT_EQ(Settings::load(world.app).device_id, english.device.device_id);

  // The interval is 30 seconds and the window 30 minutes, both in milliseconds.
  EXPECT_EQ(english.timings.interval_ms, 30'000u);
  EXPECT_EQ(english.timings.legal_fast_window_ms, 1'800'000u);
  EXPECT_TRUE(english.network_fingerprint);
  EXPECT_TRUE(english.timings.network_fingerprint);
  EXPECT_EQ(english.client_environment.trusted_ca_pem, std::string(BridgeApp::kTrustedCa));

  // Each attempt opens a store of its own, even though the start that follows it fails.
  const auto stores = world.start->store_requests();
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[0].service, "com.velucarta.Velucarta");
  EXPECT_EQ(stores[0].server_url, "https://archivio.example");
  EXPECT_EQ(stores[0].email, "anna@example.it");
}

TEST(BuildServiceConfig, AnswersWhatTheStartAnswersAndInternalForAThrow) {
  BridgeApp world;
  // AlreadyRunning is an error the assembly never produces, so seeing it proves that the start's
  // own answer came through unchanged.
  world.start->answer_with([] {
    return std::unexpected(service::ServiceErrorView::of(ServiceErrorKind::AlreadyRunning));
  });
  EXPECT_THAT(build_service_config(world.app, "https://a.example", "a@example.it", "/r"),
              IsErrorThat(testing::Field(&service::ServiceErrorView::kind,
                                         ServiceErrorKind::AlreadyRunning)));
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void.
  world.start->answer_with(
      []() -> std::expected<service::ServiceHandle, service::ServiceErrorView> {
        throw std::runtime_error("bring-up");
      });
  EXPECT_THAT(
      build_service_config(world.app, "https://a.example", "a@example.it", "/r"),
      IsErrorThat(testing::Field(&service::ServiceErrorView::kind, ServiceErrorKind::Internal)));
  auto service = std::make_shared<test_support::TestService>();
  // The handle is moved out of the test service, so this answer is good for one start. The
  // captured pointer keeps the service alive for the comparison below.
  world.start->answer_with(
      [service]() -> std::expected<service::ServiceHandle, service::ServiceErrorView> {
        return std::move(*service->handle);
      });
  auto started = build_service_config(world.app, "https://a.example", "a@example.it", "/r");
  ASSERT_THAT(started, IsOk());
  // Equal shared state shows that the caller holds the very service the start answered with.
  EXPECT_EQ(started->shared(), service->shared);
}

TEST(BuildServiceConfig, FailsAsInternalAndLogsNothingWhenTheDataFolderCannotBeMade) {
  BridgeApp world([](const std::string& home) {
    // The third path names the plain file written just below, so no folder can be made at it or
    // under it.
    return FolderEnvironment{home, home + "/conf", home + "/a-file", std::nullopt};
  });
  world.home.write("a-file", "not a folder");
  // The log is opened before the attempts, so that a line written by either of them would be found
  // at the end.
  ASSERT_THAT(service::logfile::init(world.home / "logs"), IsOk());
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THAT(
        build_service_config(world.app, "https://a.example", "a@example.it", "/r"),
        IsErrorThat(testing::Field(&service::ServiceErrorView::kind, ServiceErrorKind::Internal)));
  }
  // Both lists are empty because the attempt stops at the folder, before the store is opened or
  // the start is called.
  EXPECT_TRUE(world.start->configs().empty());
  EXPECT_TRUE(world.start->store_requests().empty());
  EXPECT_THAT(test_support::log_lines_in(world.home / "logs"), testing::IsEmpty());
}

TEST(EventCallback, ForwardsEachEventToThePage) {
  BridgeApp world;
  (void)build_service_config(world.app, "https://a.example", "a@example.it", "/r");
  // The callback is recorded although nothing here checks the start's result. Calling it by hand
  // takes the service's place, and the event must reach the shell as JSON.
  const auto callbacks = world.start->callbacks();
  ASSERT_EQ(callbacks.size(), 1u);
  (*callbacks[0])(
      service::ServiceEvent{std::nullopt, std::nullopt,
                            service::NoticeView(service::NoticeView::WorkspacesUnavailable{})});
  EXPECT_THAT(world.shell->calls_of("emit_all"),
              testing::ElementsAre(test_support::ShellCall{
                  "emit_all", {"engine-event", R"({"type":"workspaces_unavailable"})"}}));
}

TEST(DeviceName, IsTheHostNameAsValidText) {
  EXPECT_EQ(device_name(), platform::display_text(platform::host_name()));
  // The first check would also pass if both sides were empty, so this one demands a real name.
  EXPECT_FALSE(device_name().empty());
}

}  // namespace bridge_start_config_test
}  // namespace
}  // namespace app::bridge
