#include "app/commands/settings_commands.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/forwarding.h"
#include "app/bridge/lifecycle.h"
#include "app/bridge/start_config.h"
#include "app/core/app_state.h"
#include "app/core/encodings.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/links/links.h"
#include "app/settings/settings.h"
#include "engine/transfer/bandwidth.h"
#include "platform/fs/posix_test_support.h"
#include "service/signin/client_profile.h"
#include "testing/app/bridge_app.h"
#include "testing/app/fake_shell.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/fake_keychain.h"
#include "testing/manual_clock.h"
#include "testing/scratch_app.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::commands {
namespace {
namespace commands_settings_commands_test {

using shell::AnswerKind;
using test_support::FakeKeychain;
using Op = test_support::FakeKeychain::Op;

constexpr std::int64_t kNowMs = 1'700'000'000'000;
constexpr std::int64_t kHourMs = 60LL * 60 * 1000;
constexpr std::string_view kNull = "null";
constexpr std::string_view kInternal = R"({"kind":"internal"})";
constexpr std::string_view kInvalidUrl = R"({"kind":"invalid_url"})";
constexpr std::string_view kKeychainUnavailable = R"({"kind":"keychain_unavailable"})";
// The built-in patterns as the page receives them; the last is "Icon", a backslash and "r".
constexpr std::string_view kDefaultsJson =
    R"(["~$*",".~lock.*#",".DS_Store","Thumbs.db","desktop.ini","*.tmp","*.part",)"
    R"("*.crdownload",".Trash*","$RECYCLE.BIN","Icon\\r"])";

struct Answer {
  AnswerKind kind;
  std::string json;
  friend bool operator==(const Answer&, const Answer&) = default;
  friend void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.kind == AnswerKind::Resolve ? "resolve " : "reject ") << answer.json;
  }
};

Answer resolved(std::string_view json) { return {AnswerKind::Resolve, std::string(json)}; }
Answer rejected(std::string_view json) { return {AnswerKind::Reject, std::string(json)}; }

std::string protection_json(std::uint64_t threshold, bool confirm, std::string_view exclusions) {
  return R"({"delete_threshold":)" + std::to_string(threshold) + R"(,"confirm_deletes":)" +
         (confirm ? "true" : "false") + R"(,"exclusions":)" + std::string(exclusions) +
         R"(,"default_exclusions":)" + std::string(kDefaultsJson) +
         R"(,"threshold_min":5,"threshold_max":500})";
}

// An application with a recording start, a fake shell and a fake keychain for the proxy password.
struct World {
  explicit World(std::chrono::milliseconds keychain_limit = std::chrono::seconds(20))
      : app(AppFolders::from({home.path(), home / "conf", home / "data", std::nullopt}), clock,
            shell,
            bridge::Seams{.start = start->start_seam(start),
                          .open_store = start->store_seam(start),
                          .client_environment = test_support::BridgeApp::client_environment(),
                          .settings_keychain = keychain,
                          .settings_keychain_limit = keychain_limit}) {}

  platform::std_fs::test::ScratchDir home;
  std::shared_ptr<test_support::ManualClock> clock =
      std::make_shared<test_support::ManualClock>(0, kNowMs / 1000);
  std::shared_ptr<test_support::FakeShell> shell = std::make_shared<test_support::FakeShell>();
  std::shared_ptr<test_support::RecordingStart> start =
      std::make_shared<test_support::RecordingStart>();
  std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
  App app;

  std::string file_path() const { return *Settings::file_path(app); }
  // The file's bytes; empty when there is none.
  std::string file() const {
    std::ifstream in(file_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void store(const Settings& record) const {
    ASSERT_THAT(Settings::save(app, record), testing_support::IsOk());
  }
  // A complete account, so a proxy change restarts its service.
  void store_account() const {
    Settings record;
    record.server_url = "https://archive.example";
    record.email = "me@archive.example";
    record.local_root = home / "Velucarta";
    store(record);
  }
  Answer invoke(std::string name, std::string arguments = "{}") const {
    std::vector<Answer> got;
    shell::Invocation invocation{std::move(name), std::move(arguments),
                                 std::string(kMainWindowLabel),
                                 shell::Reply([&](AnswerKind kind, std::string json) {
                                   got.push_back({kind, json});
                                 })};
    EXPECT_TRUE(Dispatcher().invoke(app, invocation));
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Answer{AnswerKind::Reject, "<no answer>"} : got.front();
  }
  // A directory where the save writes its temporary file: every later save fails, and the file
  // keeps its bytes.
  void break_saves() const { std::filesystem::create_directories(file_path() + ".tmp"); }
  std::optional<std::string> proxy_password() const {
    return keychain->entry(product::kAppId, Settings::kProxyPasswordUser);
  }
};

// A record with every field a setter may clear already set, so what a setter leaves is seen.
Settings filled_record() {
  Settings record;
  record.language = "en";
  record.device_id = "device-1";
  record.theme = "dark";
  record.bandwidth_up_kbps = 5;
  record.bandwidth_down_kbps = 6;
  record.notifications = false;
  record.notify_shares = false;
  record.notify_snooze_until_ms = kNowMs + kHourMs;
  record.welcome_shown = false;
  record.delete_threshold = 77;
  record.exclusions = Settings::Texts{"old"};
  record.proxy_mode = "manual";
  record.proxy_url = "http://old.example:1";
  record.proxy_host = "old.example";
  record.proxy_port = 1;
  record.proxy_user = "alice";
  return record;
}

std::function<void(Settings&)> protection_stored(std::uint64_t threshold, bool confirm,
                                                 Settings::Texts exclusions) {
  return [=](Settings& s) {
    s.delete_threshold = threshold;
    s.confirm_deletes = confirm;
    s.exclusions = exclusions;
  };
}

struct Row {
  std::string name;
  std::string arguments;
  Answer answer;
  // What the setter changes in the stored record; none: the file keeps its bytes.
  std::function<void(Settings&)> change;
};

TEST(SettingsCommands, StoreWhatTheTableSaysAndNothingElse) {
  const auto none = std::function<void(Settings&)>();
  const std::vector<Row> rows = {
      {"set_language", R"({"language":"it"})", resolved(kNull),
       [](Settings& s) { s.language = "it"; }},
      {"set_language", R"({"language":"en"})", resolved(kNull),
       [](Settings& s) { s.language = "en"; }},
      {"set_language", R"({"language":"IT"})", resolved(kNull),
       [](Settings& s) { s.language.reset(); }},
      {"set_language", R"({"language":" it"})", resolved(kNull),
       [](Settings& s) { s.language.reset(); }},
      {"set_language", R"({"language":"system"})", resolved(kNull),
       [](Settings& s) { s.language.reset(); }},
      {"set_language", R"({"language":""})", resolved(kNull),
       [](Settings& s) { s.language.reset(); }},
      {"set_theme", R"({"theme":"light"})", resolved(kNull),
       [](Settings& s) { s.theme = "light"; }},
      {"set_theme", R"({"theme":"Dark"})", resolved(kNull), [](Settings& s) { s.theme.reset(); }},
      {"set_bandwidth", R"({"upKbps":0,"downKbps":2000000})", resolved(kNull),
       [](Settings& s) {
         s.bandwidth_up_kbps.reset();
         s.bandwidth_down_kbps = 1'000'000;
       }},
      {"set_bandwidth", R"({"upKbps":1000000,"downKbps":1})", resolved(kNull),
       [](Settings& s) {
         s.bandwidth_up_kbps = 1'000'000;
         s.bandwidth_down_kbps = 1;
       }},
      {"set_notifications", R"({"enabled":true})", resolved(kNull),
       [](Settings& s) { s.notifications.reset(); }},
      {"set_notifications", R"({"enabled":false})", resolved(kNull),
       [](Settings& s) { s.notifications = false; }},
      {"set_notify_prefs", R"({"shares":true,"revoked":false,"conflicts":true,"errors":false})",
       resolved(kNull),
       [](Settings& s) {
         s.notify_shares.reset();
         s.notify_revoked = false;
         s.notify_conflicts.reset();
         s.notify_errors = false;
       }},
      {"snooze_notifications", R"({"untilMs":null})", resolved(kNull),
       [](Settings& s) { s.notify_snooze_until_ms.reset(); }},
      {"snooze_notifications", "{\"untilMs\":" + std::to_string(kNowMs - 1) + "}", resolved(kNull),
       [](Settings& s) { s.notify_snooze_until_ms.reset(); }},
      {"snooze_notifications", "{\"untilMs\":" + std::to_string(kNowMs) + "}", resolved(kNull),
       [](Settings& s) { s.notify_snooze_until_ms.reset(); }},
      {"snooze_notifications", "{\"untilMs\":" + std::to_string(kNowMs + 72 * kHourMs) + "}",
       resolved(kNull), [](Settings& s) { s.notify_snooze_until_ms = kNowMs + 48 * kHourMs; }},
      {"snooze_notifications", "{\"untilMs\":" + std::to_string(kNowMs + 2 * kHourMs) + "}",
       resolved(kNull), [](Settings& s) { s.notify_snooze_until_ms = kNowMs + 2 * kHourMs; }},
      {"dismiss_share_review", "{}", resolved(kNull),
       [](Settings& s) { s.share_review_dismissed_ms = kNowMs; }},
      {"set_welcome_shown", R"({"shown":true})", resolved(kNull),
       [](Settings& s) { s.welcome_shown = true; }},
      {"set_protection", R"({"deleteThreshold":0,"confirmDeletes":true,"exclusions":[]})",
       resolved(protection_json(5, true, "[]")), protection_stored(5, true, {})},
      {"set_protection", R"({"deleteThreshold":4,"confirmDeletes":false,"exclusions":["a"]})",
       resolved(protection_json(5, false, R"(["a"])")), protection_stored(5, false, {"a"})},
      {"set_protection", R"({"deleteThreshold":5000,"confirmDeletes":true,"exclusions":[]})",
       resolved(protection_json(500, true, "[]")), protection_stored(500, true, {})},
      {"set_protection",
       R"({"deleteThreshold":50,"confirmDeletes":false,)"
       R"("exclusions":["Build/","build/","*.TMP","*.tmp"," b ","","*","é","É"]})",
       resolved(protection_json(50, false, R"(["Build/","*.TMP","b","é","É"])")),
       protection_stored(50, false, {"Build/", "*.TMP", "b", "é", "É"})},
      {"set_proxy", R"({"mode":"manual","url":" http://proxy.example:8080 "})", resolved(kNull),
       [](Settings& s) { s.proxy_url = "http://proxy.example:8080"; }},
      {"set_proxy", R"({"mode":"manual","url":"https://proxy.example:8443"})", resolved(kNull),
       [](Settings& s) { s.proxy_url = "https://proxy.example:8443"; }},
      {"set_proxy", R"({"mode":"manual","url":"http://proxy.example"})", rejected(kInvalidUrl),
       none},
      {"set_proxy", R"({"mode":"manual","url":"https://proxy.example:443"})", rejected(kInvalidUrl),
       none},
      {"set_proxy", R"({"mode":"manual","url":"http://proxy.example:80"})", rejected(kInvalidUrl),
       none},
      {"set_proxy", R"({"mode":"manual","url":"socks5://proxy.example:1080"})",
       rejected(kInvalidUrl), none},
      {"set_proxy", R"({"mode":"manual","url":"http://bob:secret@proxy.example:8080"})",
       rejected(kInvalidUrl), none},
      {"set_proxy", R"({"mode":"manual","url":"http://bob@proxy.example:8080"})",
       rejected(kInvalidUrl), none},
      {"set_proxy", R"({"mode":"manual","url":"  "})", rejected(kInvalidUrl), none},
      {"set_proxy", R"({"mode":"manual","url":null})", rejected(kInvalidUrl), none},
      {"set_proxy", R"({"mode":"auto","url":null})", rejected(kInternal), none},
      {"set_proxy", R"({"mode":"Manual","url":"http://proxy.example:8080"})", rejected(kInternal),
       none},
      {"set_proxy", R"({"mode":"system","url":"http://proxy.example:8080"})", resolved(kNull),
       [](Settings& s) {
         s.proxy_mode.reset();
         s.proxy_url.reset();
       }},
      {"set_proxy", R"({"mode":"none","url":null})", resolved(kNull),
       [](Settings& s) {
         s.proxy_mode = "none";
         s.proxy_url.reset();
       }},
      {"set_proxy_manual", R"({"host":" proxy.example ","port":3128,"user":" bob "})",
       resolved(kNull),
       [](Settings& s) {
         s.proxy_host = "proxy.example";
         s.proxy_port = 3128;
         s.proxy_user = "bob";
         s.proxy_url.reset();
       }},
      {"set_proxy_manual", R"({"host":"proxy.example","port":3128,"user":"  "})", resolved(kNull),
       [](Settings& s) {
         s.proxy_host = "proxy.example";
         s.proxy_port = 3128;
         s.proxy_user.reset();
         s.proxy_url.reset();
       }},
      {"set_proxy_manual", R"({"host":"a@proxy.example","port":3128})", rejected(kInvalidUrl),
       none},
      {"set_proxy_manual", R"({"host":"proxy.example/x","port":3128})", rejected(kInvalidUrl),
       none},
      {"set_proxy_manual", R"({"host":"proxy example","port":3128})", rejected(kInvalidUrl), none},
      {"set_proxy_manual", R"({"host":"proxy.example?","port":3128})", rejected(kInvalidUrl), none},
      {"set_proxy_manual", R"({"host":"  ","port":3128})", rejected(kInvalidUrl), none},
      {"set_proxy_manual", R"({"host":"proxy.example","port":0})", rejected(kInvalidUrl), none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + row.arguments);
    World world;
    const Settings before = filled_record();
    world.store(before);
    const std::string old_file = world.file();
    EXPECT_EQ(world.invoke(row.name, row.arguments), row.answer);
    if (!row.change) {
      EXPECT_EQ(world.file(), old_file);
      continue;
    }
    Settings expected = before;
    row.change(expected);
    EXPECT_EQ(world.file(), expected.encode().value());
  }
  engine::bandwidth::set_limits(0, 0);
}

TEST(SettingsCommands, GetProtectionReportsDefaultsAndStoredValuesUnchanged) {
  World world;
  EXPECT_EQ(world.invoke("get_protection"), resolved(protection_json(10, true, "[]")));
  EXPECT_EQ(world.file(), "");  // a read writes nothing
  Settings record;
  record.delete_threshold = 2;
  record.confirm_deletes = false;
  record.exclusions = Settings::Texts{"x", "X"};
  world.store(record);
  EXPECT_EQ(world.invoke("get_protection"), resolved(protection_json(2, false, R"(["x","X"])")));
}

TEST(SettingsCommands, AcceptedValuesAreHandedOn) {
  World world;
  world.store(Settings{});

  EXPECT_EQ(world.invoke("set_bandwidth", R"({"upKbps":0,"downKbps":2000000})"), resolved(kNull));
  EXPECT_EQ(engine::bandwidth::limit(engine::bandwidth::Direction::Upload), 0u);
  EXPECT_EQ(engine::bandwidth::limit(engine::bandwidth::Direction::Download), 1'000'000u);
  engine::bandwidth::set_limits(0, 0);

  EXPECT_EQ(world.invoke("set_language", R"({"language":"en"})"), resolved(kNull));
  EXPECT_EQ(service::client_profile(std::nullopt).language, "en");
  EXPECT_EQ(world.invoke("set_language", R"({"language":"it"})"), resolved(kNull));
  EXPECT_EQ(service::client_profile(std::nullopt).language, "it");
  EXPECT_THAT(world.shell->calls_of("emit_all"),
              testing::Each(testing::Field(&test_support::ShellCall::args,
                                           testing::ElementsAre("service-changed", "<none>"))));
  EXPECT_EQ(world.shell->calls_of("emit_all").size(), 2u);
  EXPECT_EQ(world.shell->calls_of("refresh_tray").size(), 2u);

  // Without an account the proxy goes to the service and nothing is started.
  EXPECT_EQ(world.invoke("set_proxy", R"({"mode":"manual","url":"http://proxy.example:8080"})"),
            resolved(kNull));
  EXPECT_EQ(service::client_profile(std::nullopt).proxy,
            http::proxy::ProxySetting::manual("http://proxy.example:8080"));
  EXPECT_TRUE(world.start->configs().empty());
  EXPECT_EQ(world.invoke("set_proxy", R"({"mode":"none","url":null})"), resolved(kNull));
  EXPECT_EQ(service::client_profile(std::nullopt).proxy, http::proxy::ProxySetting::none());
  service::set_proxy(http::proxy::ProxySetting::system());
}

TEST(SettingsCommands, AProxyChangeRestartsTheServiceOfAConfiguredAccount) {
  for (const std::string_view command : {"set_proxy", "set_proxy_manual"}) {
    SCOPED_TRACE(command);
    World world;
    world.store_account();
    const std::string arguments = command == "set_proxy"
                                      ? R"({"mode":"system","url":null})"
                                      : R"({"host":"proxy.example","port":3128,"user":"bob"})";
    EXPECT_EQ(world.invoke(std::string(command), arguments), resolved(kNull));
    EXPECT_TRUE(test_support::eventually([&] { return world.start->configs().size() == 1; },
                                         std::chrono::seconds(20)));
    EXPECT_TRUE(bridge::stop_service(world.app).wait_for(std::chrono::seconds(20)));
  }
  service::set_proxy(http::proxy::ProxySetting::system());
}

TEST(SettingsCommands, SetProtectionSendsTheStoredProtectionToTheFleet) {
  test_support::TestService service;
  World world;
  world.app.state().service.with(
      [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
  EXPECT_EQ(
      world.invoke("set_protection",
                   R"({"deleteThreshold":900,"confirmDeletes":false,"exclusions":["A","a"]})"),
      resolved(protection_json(500, false, R"(["A"])")));
  ASSERT_TRUE(service.fleet->wait_for_messages(1, std::chrono::seconds(20)));
  EXPECT_EQ(
      service.fleet->messages(),
      (std::vector<service::FleetMessage>{service::FleetMessage(service::Command(
          service::Command::SetProtection{service::ProtectionSettings{500, false, {"A"}}}))}));
  world.app.state().service.with([](ServiceSlot& slot) { slot.take_handle(); });
}

TEST(SettingsCommands, AFailedSaveHandsNothingOn) {
  test_support::TestService service;
  World world;
  world.store_account();
  world.app.state().service.with(
      [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
  engine::bandwidth::set_limits(7, 8);
  service::set_language("it");
  service::set_proxy(http::proxy::ProxySetting::system());
  world.break_saves();
  const std::string old_file = world.file();

  const std::vector<std::pair<std::string, std::string>> calls = {
      {"set_bandwidth", R"({"upKbps":100,"downKbps":200})"},
      {"set_protection", R"({"deleteThreshold":50,"confirmDeletes":true,"exclusions":[]})"},
      {"set_language", R"({"language":"en"})"},
      {"set_proxy", R"({"mode":"none","url":null})"},
      {"set_proxy_manual", R"({"host":"proxy.example","port":3128,"user":"bob"})"},
      {"set_theme", R"({"theme":"dark"})"},
      {"dismiss_share_review", "{}"},
  };
  for (const auto& [name, arguments] : calls) {
    EXPECT_EQ(world.invoke(name, arguments), rejected(kInternal)) << name;
  }
  EXPECT_EQ(world.file(), old_file);
  EXPECT_EQ(engine::bandwidth::limit(engine::bandwidth::Direction::Upload), 7u);
  EXPECT_EQ(engine::bandwidth::limit(engine::bandwidth::Direction::Download), 8u);
  EXPECT_EQ(service::client_profile(std::nullopt).language, "it");
  EXPECT_EQ(service::client_profile(std::nullopt).proxy, http::proxy::ProxySetting::system());
  EXPECT_TRUE(world.shell->calls_of("emit_all").empty());
  EXPECT_TRUE(world.shell->calls_of("refresh_tray").empty());
  EXPECT_TRUE(world.start->configs().empty());
  // A marker sent after them arrives first: no command went to the fleet before it.
  bridge::forward_command(world.app, service::Command(service::Command::SyncNow{}));
  ASSERT_TRUE(service.fleet->wait_for_messages(1, std::chrono::seconds(20)));
  EXPECT_EQ(service.fleet->messages(), (std::vector<service::FleetMessage>{service::FleetMessage(
                                           service::Command(service::Command::SyncNow{}))}));
  world.app.state().service.with([](ServiceSlot& slot) { slot.take_handle(); });
  engine::bandwidth::set_limits(0, 0);
}

TEST(SetProxyManual, KeepsThePasswordInTheKeychainOnlyWithAUserName) {
  struct Case {
    std::string label;
    std::string arguments;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  const std::vector<Case> cases = {
      {"a password with a user",
       R"({"host":"p.example","port":3128,"user":"bob","password":"s3cr#t"})", std::nullopt,
       "s3cr#t"},
      {"an empty password removes",
       R"({"host":"p.example","port":3128,"user":"bob","password":""})", "old", std::nullopt},
      {"no password keeps", R"({"host":"p.example","port":3128,"user":"bob"})", "old", "old"},
      {"a blank user drops it", R"({"host":"p.example","port":3128,"user":" ","password":"pw"})",
       std::nullopt, std::nullopt},
      {"no user drops an old one", R"({"host":"p.example","port":3128})", "old", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World world;
    if (c.before) world.keychain->put(product::kAppId, Settings::kProxyPasswordUser, *c.before);
    EXPECT_EQ(world.invoke("set_proxy_manual", c.arguments), resolved(kNull));
    EXPECT_EQ(world.proxy_password(), c.after);
    EXPECT_THAT(world.file(), testing::Not(testing::HasSubstr("s3cr")));
    EXPECT_THAT(world.file(), testing::Not(testing::HasSubstr("\"pw\"")));
  }
  service::set_proxy(http::proxy::ProxySetting::system());
}

TEST(SetProxyManual, AKeychainThatFailsOrHangsLeavesTheSettingsAsTheyWere) {
  const std::vector<std::pair<std::string, std::function<void(FakeKeychain&)>>> faults = {
      {"write fails", [](FakeKeychain& k) { k.fail_next(Op::Write, "locked"); }},
      {"write hangs", [](FakeKeychain& k) { k.never_return_next(Op::Write); }},
      {"removal fails", [](FakeKeychain& k) { k.fail_next(Op::Delete, "locked"); }},
      {"removal hangs", [](FakeKeychain& k) { k.never_return_next(Op::Delete); }},
  };
  for (const auto& [label, fault] : faults) {
    SCOPED_TRACE(label);
    World world(std::chrono::milliseconds(300));
    world.store(filled_record());
    const std::string old_file = world.file();
    fault(*world.keychain);
    const std::string password = label.starts_with("write") ? "pw" : "";
    EXPECT_EQ(world.invoke("set_proxy_manual", R"({"host":"p.example","port":3128,"user":"bob",)"
                                               R"("password":")" +
                                                   password + "\"}"),
              rejected(kKeychainUnavailable));
    EXPECT_EQ(world.file(), old_file);
  }
}

TEST(SetProxyManual, ARefusedHostTouchesNeitherTheSettingsNorTheKeychain) {
  World world;
  world.keychain->put(product::kAppId, Settings::kProxyPasswordUser, "old");
  EXPECT_EQ(world.invoke("set_proxy_manual", R"({"host":"a@b","port":3128,"password":"new"})"),
            rejected(kInvalidUrl));
  EXPECT_EQ(world.proxy_password(), "old");
  EXPECT_EQ(world.keychain->calls(Op::Write) + world.keychain->calls(Op::Delete), 0u);
  EXPECT_EQ(world.file(), "");
}

std::string links_json(const std::map<std::string, std::string>& links) {
  view::Json out = view::Json::object();
  for (const auto& [key, url] : links) out[key] = url;
  return out.dump();
}

TEST(AppInfo, AnEmptyFileGivesEveryDefault) {
  World world;
  const std::string expected =
      R"({"version":")" + std::string(product::kVersion) +
      R"(","language":"system","server_url":null,"email":null,"local_root":null,)"
      R"("last_server_url":null,"autostart":false,"update_version":null,"device_name":)" +
      view::Json(bridge::device_name()).dump() +
      R"(,"channel":"stable","notifications":true,"proxy_mode":"system","proxy_url":null,)"
      R"("links":)" +
      links_json(built_in_links()) +
      R"(,"theme":"system","bandwidth_up_kbps":0,"bandwidth_down_kbps":0,"proxy_host":null,)"
      R"("proxy_port":null,"proxy_user":null,"proxy_has_password":false,"notify_shares":true,)"
      R"("notify_revoked":true,"notify_conflicts":true,"notify_errors":true,)"
      R"("notify_snooze_until_ms":null,"welcome_shown":true,"wiped":false,)"
      R"("share_review_dismissed_ms":null,"os":"linux","tray_available":true,)"
      R"("keychain_missing":false,"linux_package":null,"preview":null})";
  EXPECT_EQ(world.invoke("app_info"), resolved(expected));
  EXPECT_EQ(world.file(), "");  // no device identifier drawn by a read
}

TEST(AppInfo, BuiltInLinksAreSevenHttpsAddressesTheAllowListAccepts) {
  const auto links = built_in_links();
  EXPECT_THAT(links, testing::SizeIs(7));
  for (const auto& [key, url] : links) {
    EXPECT_TRUE(links::is_allowed_link(url, {})) << key << " " << url;
  }
}

TEST(AppInfo, ReportsTheStoredSettings) {
  World world;
  Settings record;
  record.language = "en";
  record.server_url = "https://my.archive.example";
  record.update_channel = " beta ";
  record.proxy_mode = "none";
  record.theme = "light";
  record.bandwidth_up_kbps = 12;
  record.notify_errors = false;
  record.notify_snooze_until_ms = kNowMs + 1;
  record.share_review_dismissed_ms = 42;
  record.wiped = true;
  record.links = Settings::TextMap{
      {"guide", "https://docs.velucarta.it/x"},           // under a built-in domain
      {"privacy", "https://my.archive.example/privacy"},  // the server's own host
      {"support", "http://www.brontel.it/plain"},         // not https
      {"company", "https://elsewhere.example/"},          // a host of no one's
      {"extra", "https://www.velucarta.it/extra"},        // no such key
  };
  world.store(record);
  world.app.state().pending_update.with([](std::optional<updates::PendingUpdate>& pending) {
    pending = updates::PendingUpdate{.version = "1.8.0", .url = "", .signature = "", .target = ""};
  });
  world.shell->set_tray_available(false);
  const Answer got = world.invoke("app_info");
  ASSERT_EQ(got.kind, AnswerKind::Resolve);
  const view::Json info = view::Json::parse(got.json);
  std::map<std::string, std::string> links = built_in_links();
  links["guide"] = "https://docs.velucarta.it/x";
  links["privacy"] = "https://my.archive.example/privacy";
  EXPECT_EQ(info["links"].dump(), links_json(links));
  EXPECT_EQ(info["language"], "en");
  EXPECT_EQ(info["channel"], "beta");
  EXPECT_EQ(info["proxy_mode"], "none");
  EXPECT_EQ(info["theme"], "light");
  EXPECT_EQ(info["bandwidth_up_kbps"], 12);
  EXPECT_EQ(info["notify_errors"], false);
  EXPECT_EQ(info["notify_snooze_until_ms"], kNowMs + 1);
  EXPECT_EQ(info["share_review_dismissed_ms"], 42);
  EXPECT_EQ(info["wiped"], true);
  EXPECT_EQ(info["update_version"], "1.8.0");
  EXPECT_EQ(info["tray_available"], false);

  // A snooze that has run out is not reported.
  world.clock->advance(1);
  EXPECT_EQ(view::Json::parse(world.invoke("app_info").json)["notify_snooze_until_ms"], nullptr);
}

TEST(AppInfo, TellsOfAProxyPasswordOnlyInManualModeAndWhenOneAnswersInTime) {
  struct Case {
    std::string label;
    std::optional<std::string> mode;
    std::optional<std::string> secret;
    bool hang;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"manual with a password", "manual", "pw", false, true},
      {"manual with an empty one", "manual", "", false, false},
      {"manual without", "manual", std::nullopt, false, false},
      {"manual, keychain stuck", "manual", "pw", true, false},
      {"other modes never ask", "none", "pw", false, false},
      {"the system's never asks", std::nullopt, "pw", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World world(std::chrono::milliseconds(300));
    Settings record;
    record.proxy_mode = c.mode;
    world.store(record);
    if (c.secret) world.keychain->put(product::kAppId, Settings::kProxyPasswordUser, *c.secret);
    if (c.hang) world.keychain->never_return_next(Op::Read);
    const Answer got = world.invoke("app_info");
    EXPECT_EQ(view::Json::parse(got.json)["proxy_has_password"], c.expected);
    if (c.mode != "manual") {
      EXPECT_EQ(world.keychain->calls(Op::Read), 0u);
    }
  }
}

TEST(KeychainAccount, TheStoredAccountWinsOverAPendingOne) {
  test::ScratchApp scratch;
  Settings record;
  record.server_url = "https://a.example";
  record.email = "me@a.example";
  ASSERT_THAT(Settings::save(scratch.app, record), testing_support::IsOk());
  scratch.app.state().pending_account.with([](std::optional<PendingAccount>& slot) {
    slot = PendingAccount{"https://b.example", "other@b.example"};
  });
  EXPECT_EQ(keychain_account(scratch.app), (PendingAccount{"https://a.example", "me@a.example"}));
}

TEST(KeychainAccount, AHalfStoredAccountGivesThePendingOne) {
  struct Case {
    std::optional<std::string> server;
    std::optional<std::string> email;
  };
  for (const Case& c : {Case{"https://a.example", std::nullopt}, Case{std::nullopt, "me@a.example"},
                        Case{std::nullopt, std::nullopt}}) {
    test::ScratchApp scratch;
    Settings record;
    record.server_url = c.server;
    record.email = c.email;
    ASSERT_THAT(Settings::save(scratch.app, record), testing_support::IsOk());
    EXPECT_EQ(keychain_account(scratch.app), std::nullopt);
    scratch.app.state().pending_account.with([](std::optional<PendingAccount>& slot) {
      slot = PendingAccount{"https://b.example", "other@b.example"};
    });
    EXPECT_EQ(keychain_account(scratch.app),
              (PendingAccount{"https://b.example", "other@b.example"}));
  }
}

}  // namespace commands_settings_commands_test
}  // namespace
}  // namespace app::commands
