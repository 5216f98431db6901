// A first sign-in as a new user meets it, in process under a virtual display
// (scripts/with-desktop): the demonstration archive, an application that trusts the
// demonstration's authority alone, the real main window. The test plays the user in the page
// (script evaluated in the web view: test code only) and, for the browser sign-in, the browser;
// the folder dialog answers a folder of the test's. Every wait watches an effect (the page, the
// folder, the archive model) and is bounded by VELUCARTA_E2E_WAIT_SECONDS.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include "app/assets/front_end_assets.h"
#include "app/context/app_context.h"
#include "app/gtk/desktop.h"
#include "service/browserlogin/callback_request.h"
#include "testing/app/app_harness.h"
#include "testing/app/main_context_owner.h"
#include "testing/app/page_script.h"
#include "testing/harness/demo_world.h"
#include "testing/wait_limit.h"

namespace app::shell {
namespace {
namespace gtk_demo_window_test {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::chrono::seconds patience() { return test_support::wait_limit(); }

// Runs the main loop until `done` holds or the bound passes.
bool run_until(const std::function<bool()>& done) {
  return test_support::run_loop_until(done, patience());
}

std::optional<json> in_page(WebKitWebView* view, const std::string& body) {
  return test_support::run_in_page(view, body, patience());
}

// What the user does in the page: type into a field React controls, click a button.
constexpr const char* kUserActions = R"js(
  const type_into = (selector, text) => {
    const field = document.querySelector(selector);
    if (!field) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
    field.dispatchEvent(new Event('input', {bubbles: true}));
    return true;
  };
  const click = (selector) => {
    const button = document.querySelector(selector);
    if (!button || button.disabled) return false;
    button.click();
    return true;
  };
)js";

// What the page shows, for a failure's message.
std::string page_text(WebKitWebView* view) {
  const auto text = in_page(view, "return document.body.innerText;");
  return text && text->is_string() ? text->get<std::string>() : "<no page>";
}

// Whether `action` (script over kUserActions ending in a truth value) succeeded; retried on
// the loop until it does, since the page draws its steps when the commands answer.
::testing::AssertionResult act(WebKitWebView* view, const std::string& action) {
  const bool done = run_until([&] {
    const auto done = in_page(view, std::string(kUserActions) + "return " + action + ";");
    return done && *done == json(true);
  });
  if (done) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the page shows:\n" << page_text(view);
}

// Does `action` (script over kUserActions) until `shown` (script ending in a truth value)
// holds: a click the page was not ready for is lost, so it is made again until its effect shows.
::testing::AssertionResult act_until(WebKitWebView* view, const std::string& action,
                                     const std::string& shown) {
  const bool done = run_until([&] {
    const auto seen = in_page(view, std::string(kUserActions) + "return " + shown + ";");
    if (seen && *seen == json(true)) return true;
    (void)in_page(view, std::string(kUserActions) + action + "; return true;");
    return false;
  });
  if (done) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the page shows:\n" << page_text(view);
}

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The demonstration archive without its large files, which only slow a test down.
test_support::DemoOptions small_demo() {
  test_support::DemoOptions options;
  options.large_files = false;
  return options;
}

class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-desktop";
    // The wizard's address field is filled from the last address, as scripts/run writes it.
    const AppFolders folders = AppFolders::from_environment();
    ASSERT_TRUE(folders.config_dir().has_value());
    std::filesystem::create_directories(*folders.config_dir());
    std::ofstream(*folders.config_dir() + "/impostazioni.json")
        << json{{"last_server_url", world_.typed_url()}}.dump();
    // A folder of each test's own: the tests share one desktop, and an earlier test's folder
    // belongs to its own archive.
    synced_ = std::filesystem::path(*folders.config_dir()).parent_path().parent_path() /
              (std::string("Cartella dimostrativa ") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(synced_);

    Desktop::Options options;
    options.bridge_seams.client_environment.trusted_ca_pem = world_.ca().ca_pem();
    options.shell_seams = GtkShell::Seams::system();
    options.shell_seams.open_uri = [this](const std::string& uri) {
      std::lock_guard lock(mutex_);
      opened_.push_back(uri);
      return true;
    };
    options.shell_seams.pick_folder = [this](GtkWindow*, GtkShell::DialogAnswer answer) {
      answer("file://" + synced_.string());
    };
    desktop_ = std::make_unique<Desktop>(context_, folders, std::move(options));
    ASSERT_TRUE(desktop_->build().has_value());
    desktop_->setup({"velucarta"});
    main_ = desktop_->shell().web_view("main");
    ASSERT_NE(main_, nullptr);
  }

  void TearDown() override {
    if (browser_.joinable()) browser_.join();
    if (desktop_) desktop_->shut_down();
  }

  // The wizard's first step, its address filled in from the settings.
  void expect_sign_in_step() {
    ASSERT_TRUE(act(main_, "document.querySelector('#server-url') !== null"));
    EXPECT_EQ(in_page(main_, "return document.querySelector('#server-url').value;"),
              json(world_.typed_url()));
  }

  // The rest of the wizard after a sign-in, then what the demonstration shows: the status page
  // idle, a seeded file in the folder, a file of the computer's in the archive.
  void choose_folder_and_watch_both_ways() {
    const std::string choice = "document.querySelector('[aria-labelledby=selection-title]')";
    ASSERT_TRUE(act_until(main_, "click('.stack > .path + button')",
                          "document.querySelector('.stack > .path')?.textContent === " +
                              json(synced_.string()).dump()))
        << "the folder step";
    ASSERT_TRUE(act_until(main_, "click('.stack > .actions:not(.spread) .primary')",
                          "document.querySelector('dd.path') !== null"))
        << "the chosen folder";
    ASSERT_TRUE(act_until(main_, "click('.actions.spread .primary')",
                          "document.querySelector('.page-title') !== null"))
        << "the summary's start";
    // The first choice of what to sync: the whole archive.
    ASSERT_TRUE(act(main_, choice + " !== null")) << "the first choice asked";
    ASSERT_TRUE(
        act_until(main_, "click('[aria-labelledby=selection-title] .actions button:not(.primary)')",
                  choice + " === null"))
        << "the first choice's download all";

    // The status page, over the status its page reads: every synced space idle. (The page's
    // title does not say it: the status's own state stays the one the service started with.)
    const auto status = [&] {
      return test_support::replay_on(desktop_->app(), "status", "{}", "main", patience())
          .value_or(test_support::ReplayAnswer{})
          .json;
    };
    const auto idle = [&] {
      const json view = json::parse(status(), nullptr, false);
      if (!view.is_object() || !view["status"].is_object()) return false;
      const json& perimeters = view["status"]["perimeters"];
      if (!perimeters.is_array() || perimeters.empty()) return false;
      for (const json& perimeter : perimeters) {
        if (perimeter["state"]["state"] != "idle") return false;
      }
      const auto shown = in_page(main_,
                                 "return document.querySelector('.page-title') !== null "
                                 "&& document.body.innerText;");
      return shown && shown->is_string() &&
             shown->get<std::string>().find(synced_.string()) != std::string::npos;
    };
    EXPECT_TRUE(run_until(idle)) << "the status page, its spaces idle; the page shows:\n"
                                 << page_text(main_) << "\nthe status: " << status();
    const std::filesystem::path seeded = synced_ / test_support::DemoWorld::kWelcomeFile;
    EXPECT_TRUE(run_until([&] { return text_of(seeded).starts_with("Questo è l'archivio"); }));

    std::ofstream(synced_ / "Dal computer.txt") << "scritto sul computer\n";
    EXPECT_TRUE(run_until([&] {
      return world_.model().entry_at(http::Space::personal(), "/Dal computer.txt").has_value();
    })) << "the computer's file in the archive";
  }

  void browser_failure(const char* step, const httplib::Result& result) {
    std::lock_guard lock(mutex_);
    browser_failed_ = std::string(step) + ": " +
                      (result ? std::to_string(result->status) + " " + result->body
                              : httplib::to_string(result.error()));
  }

  std::optional<std::string> opened_sign_in_page() {
    std::lock_guard lock(mutex_);
    for (const std::string& uri : opened_) {
      if (uri.starts_with(world_.typed_url() + "/app-desktop/accesso?")) return uri;
    }
    return std::nullopt;
  }

  // The browser: the sign-in page's form, posted with the password, then the callback the
  // answer sends it to, which the application answers once the sign-in is through.
  void browse(std::string sign_in_url) {
    browser_ = std::thread([this, sign_in_url = std::move(sign_in_url)] {
      httplib::SSLClient archive("127.0.0.1", world_.server().port());
      archive.set_ca_cert_path(world_.ca().ca_file().c_str());
      archive.enable_server_certificate_verification(true);
      const auto page = archive.Get(sign_in_url.substr(world_.typed_url().size()));
      if (!page || page->status != 200) {
        browser_failure("the sign-in page", page);
        return;
      }
      std::string form;
      static const std::regex kHidden(
          R"re(<input type="hidden" name="([^"]*)" value="([^"]*)">)re");
      for (auto it = std::sregex_iterator(page->body.begin(), page->body.end(), kHidden);
           it != std::sregex_iterator(); ++it) {
        // The values the client sends carry nothing HTML escapes.
        form += (*it)[1].str() + "=" + service::browserlogin::form_encode((*it)[2].str()) + "&";
      }
      form += "email=" + service::browserlogin::form_encode(test_support::DemoWorld::kEmail) +
              "&password=" + service::browserlogin::form_encode(world_.password()) +
              "&azione=accedi";
      const auto posted =
          archive.Post("/app-desktop/accesso", form, "application/x-www-form-urlencoded");
      if (!posted || posted->status != 303) {
        browser_failure("the form's post", posted);
        return;
      }
      const std::string location = posted->get_header_value("Location");
      const std::string origin = location.substr(0, location.find("/callback"));
      httplib::Client callback(origin);
      callback.set_read_timeout(patience());
      const auto done = callback.Get(location.substr(origin.size()));
      if (!done) browser_failure("the callback", done);
      callback_status_ = done ? done->status : -1;
    });
  }

  test::MainContextOwner main_context_;  // first made, last let go of
  const app_context::AppContext context_ = app_context::build(assets::front_end_assets());
  test_support::DemoWorld world_{small_demo()};
  std::filesystem::path synced_;
  std::unique_ptr<Desktop> desktop_;
  WebKitWebView* main_ = nullptr;
  std::mutex mutex_;  // guards opened_ and browser_failed_
  std::vector<std::string> opened_;
  std::string browser_failed_;  // where the browser's way stopped, if it did
  std::thread browser_;
  std::atomic<int> callback_status_{0};
};

TEST_F(DemoWindowTest, ThePasswordSignInInTheWindowSyncsTheFolderBothWays) {
  expect_sign_in_step();
  ASSERT_TRUE(act(
      main_, "type_into('input[type=email]', " + json(test_support::DemoWorld::kEmail).dump() +
                 ") && type_into('input[type=password]', " + json(world_.password()).dump() + ")"));
  ASSERT_TRUE(act_until(main_, "click('form.login-form button[type=submit]')",
                        "document.querySelector('.stack > .path') !== null"));
  choose_folder_and_watch_both_ways();
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(opened_.empty()) << "the password sign-in opens no browser: "
                               << (opened_.empty() ? "" : opened_.front());
}

TEST_F(DemoWindowTest, TheBrowserSignInSyncsTheFolderBothWays) {
  expect_sign_in_step();
  // The wizard checks a numeric address only when asked to sign in with it, and offers the
  // browser from then on: a first attempt with a wrong password.
  ASSERT_TRUE(act(main_, "type_into('input[type=email]', " +
                             json(test_support::DemoWorld::kEmail).dump() +
                             ") && type_into('input[type=password]', 'sbagliata')"));
  ASSERT_TRUE(act_until(main_, "click('form.login-form button[type=submit]')",
                        "document.querySelector('.login-browser-row button') !== null"));
  // Clicked until the application hands the sign-in address to the browser: the button shows
  // once the failed attempt's answer has come.
  std::optional<std::string> sign_in_url;
  ASSERT_TRUE(run_until([&] {
    if ((sign_in_url = opened_sign_in_page())) return true;
    (void)in_page(main_, std::string(kUserActions) + "return click('.login-browser-row button');");
    return false;
  })) << "opened: "
      <<
      [&] {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& uri : opened_) all += uri + " ";
        return all;
      }()
      << "\nthe page shows:\n"
      << page_text(main_);
  browse(*sign_in_url);
  choose_folder_and_watch_both_ways();
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(browser_failed_, "");
  }
  browser_.join();
  EXPECT_EQ(callback_status_.load(), 200) << "the browser's page says the sign-in worked";
  EXPECT_EQ(world_.server().count("POST auth/exchange"), 1u);
}

}  // namespace gtk_demo_window_test
}  // namespace
}  // namespace app::shell
