/*
 * Builds the application over the real service start and credential store, and sends commands to
 * it as the page would. The constructor creates the application, then for a signed-in start saves
 * the settings and the session it will look up. A replayed command goes to the dispatcher, and its
 * reply comes back through a shared record that the caller waits on for a limited time.
 */
#include "testing/app/app_harness.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "app/bridge/lifecycle.h"
#include "app/commands/dispatcher.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/settings/settings.h"
#include "platform/check.h"
#include "service/keychain/keychain_store.h"
#include "service/run/start.h"
#include "testing/wait_limit.h"

namespace test_support {
namespace {

app::bridge::Seams replay_seams(const SignedInAccount& account) {
  return app::bridge::Seams{.start = &service::start,
                            .open_store = &service::keychain::open_store,
                            .client_environment = account.test.environment};
}

}  // namespace

AppHarness::AppHarness(Start start)
    : wait_(wait_limit()) {
  const std::string base = home.path();
  app_ = std::make_unique<app::App>(
      app::AppFolders::from({base, base + "/config", base + "/data", base + "/cache"}),
      std::make_shared<platform::SystemClock>(), shell, replay_seams(account));
  // Everything below is what a completed setup leaves behind, so a signed-out harness stops here.
  if (start == Start::SignedOut) return;

  app::Settings settings;
  settings.server_url = account.server->typed_url();
  settings.last_server_url = settings.server_url;
  settings.email = SignedInAccount::kEmail;
  settings.local_root = local_root();
  settings.welcome_shown = true;
  CHECK(app::Settings::save(*app_, settings).has_value(), "the replay's settings are written");

  // The session is filed under the same server address and e-mail as the settings above.
  std::shared_ptr<protocol::CredentialStore> store = service::keychain::open_store(
      std::string(app::product::kAppId), *settings.server_url, SignedInAccount::kEmail);
  store->save(account.session);
}

AppHarness::~AppHarness() {
  // Stopped while app_ still exists, since members are destroyed only after this body. The wait is
  // bounded, so a service that hangs cannot hold the test forever.
  app::StopCompletion stopped = app::bridge::stop_service(*app_);
  (void)stopped.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait_));
}

std::optional<ReplayAnswer> replay_on(const app::App& app, std::string name, std::string arguments,
                                      std::string window_label, std::chrono::seconds wait) {
  struct Pending {
    std::mutex answer_mutex;  // guards answer
    std::condition_variable came;
    std::optional<ReplayAnswer> answer;
  };
  // Shared with the reply, so an answer that comes after the wait has ended still has somewhere to
  // go.
  auto pending = std::make_shared<Pending>();
  app::shell::Invocation invocation{
      std::move(name), std::move(arguments), std::move(window_label),
      app::shell::Reply([pending](app::shell::AnswerKind kind, std::string json) {
        std::lock_guard lock(pending->answer_mutex);
        pending->answer = ReplayAnswer{kind, std::move(json)};
        pending->came.notify_all();
      })};
  if (!app::main::invoke_handler(app, invocation)) return std::nullopt;
  // Locked only after the dispatcher returns: a reply given during that call takes the same mutex
  // and would deadlock. The predicate then finds the answer already there and does not wait.
  std::unique_lock lock(pending->answer_mutex);
  pending->came.wait_for(lock, wait, [&] { return pending->answer.has_value(); });
  return pending->answer;
}

std::optional<ReplayAnswer> AppHarness::replay(std::string name, std::string arguments,
                                               std::string window_label) {
  return replay_on(*app_, std::move(name), std::move(arguments), std::move(window_label), wait_);
}

}  // namespace test_support
