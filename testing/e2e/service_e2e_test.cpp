// The service end to end as a new user meets it: the real sign-in operations, the real keychain
// on a private session bus (each case runs through scripts/with-keyring), the real
// `service::start` over HTTPS on loopback, the real root, stores, fleet and watcher. Each wait is
// bounded by VELUCARTA_E2E_WAIT_SECONDS.
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/keychain/keychain_store.h"
#include "service/root/ownership.h"
#include "service/root/root_lock.h"
#include "service/run/start.h"
#include "service/signin/sign_in.h"
#include "service/state/markers.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/loopback_service_world.h"

namespace test_support {
namespace {
namespace e2e_service_e2e_test {

namespace fs = std::filesystem;
using testing::IsEmpty;
using testing_support::IsOk;

constexpr const char* kContentRoute = "GET nodes/{id}/content";

// A new user's world: the account with its password, a personal space of a few files and
// folders, nothing signed in yet.
class NewUser {
 public:
  NewUser() {
    const protocol::NodeId root(w.model.personal_root_id());
    EXPECT_TRUE(w.model.put_file(personal, root, "benvenuto.txt", Content::text("ciao")));
    const auto ideas = w.model.put_folder(personal, root, "Progetti");
    EXPECT_TRUE(ideas.has_value());
    if (ideas) {
      EXPECT_TRUE(w.model.put_file(personal, ideas->id, "idea.txt", Content::text("un'idea")));
    }
  }

  LoopbackServiceWorld w;
  const http::Space personal = http::Space::personal();
  const service::ServiceConfig config = w.config();
  const std::string url = w.server->typed_url();
  // The session the application would keep: the desktop's keychain.
  const std::shared_ptr<protocol::CredentialStore> keychain = service::keychain::open_store(
      std::string(TestDevice::kKeychainService), url, LoopbackServiceWorld::kEmail);

  bool seeded_files_arrived() const {
    return read_whole_file(w.root() / "benvenuto.txt") == "ciao" &&
           read_whole_file(w.root() / "Progetti" / "idea.txt") == "un'idea";
  }

  service::state::Binding binding() const {
    return service::state::Binding::for_root(url, LoopbackServiceWorld::kEmail, config.local_root);
  }
  fs::path state_folder() const { return service::state_folder(config.data_dir, binding()); }

  std::size_t count(std::string_view route, std::size_t from = 0) const {
    const auto requests = w.server->requests();
    std::size_t n = 0;
    for (std::size_t i = from; i < requests.size(); ++i) n += requests[i].route == route;
    return n;
  }

  // Drops the handle on a thread of its own, as the application stops, within the bound.
  static void stop(std::optional<service::ServiceHandle>& handle) {
    auto stopped = std::async(std::launch::async, [&] { handle.reset(); });
    EXPECT_EQ(stopped.wait_for(e2e_wait_limit()), std::future_status::ready);
    stopped.wait();
  }
};

// The sign-in screens' road, then the start: a supported server, the session in the keychain,
// the empty root accepted, the root held and filled, the account shown.
void sign_in_and_start(NewUser& u, const ServiceEventRecord& record,
                       std::optional<service::ServiceHandle>& handle) {
  const auto checked = service::check_server(u.url, u.w.client.environment);
  ASSERT_THAT(checked, IsOk());
  EXPECT_TRUE(checked->client_supported);

  const auto logged =
      service::login(u.url, LoopbackServiceWorld::kEmail, LoopbackServiceWorld::kPassword,
                     u.config.device, u.keychain, u.w.client.environment);
  ASSERT_THAT(logged, IsOk());
  ASSERT_NE(logged->logged_in(), nullptr);
  const auto stored = u.keychain->load();
  ASSERT_TRUE(stored.has_value()) << "the session is in the keychain";
  EXPECT_EQ(stored->account_email, LoopbackServiceWorld::kEmail);

  fs::create_directories(u.config.local_root);
  EXPECT_THAT(service::check_setup_root(u.config.data_dir, u.url, LoopbackServiceWorld::kEmail,
                                        u.config.local_root),
              IsOk());

  auto started = service::start(u.config, u.keychain, record.callback());
  ASSERT_TRUE(started.has_value()) << started.error().kind.wire_name();
  handle.emplace(std::move(*started));
}

// Every case begins as a new user: signed in, the service started on an empty root.
class ServiceEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    sign_in_and_start(u, record, handle);
    started = !HasFatalFailure();
  }

  NewUser u;
  const OutsideSnapshot outside = u.w.outside_snapshot();
  const ServiceEventRecord record;
  std::optional<service::ServiceHandle> handle;
  bool started = false;
};

TEST_F(ServiceEndToEnd, AFirstSignInStartsAndFillsTheRoot) {
  if (!started) return;

  EXPECT_EQ(service::state::FolderOwner::read(u.config.local_root),
            (service::state::FolderOwner{u.url, LoopbackServiceWorld::kEmail}));
  EXPECT_TRUE(fs::is_regular_file(u.state_folder() / "binding.json"));
  EXPECT_TRUE(fs::is_regular_file(u.state_folder() / "servizio.lock"));
  EXPECT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));
  EXPECT_TRUE(
      eventually([&] { return handle->status_snapshot().account.has_value(); }, e2e_wait_limit()));
  EXPECT_THAT(record.threads_other_than("motore"), IsEmpty());
  NewUser::stop(handle);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

TEST_F(ServiceEndToEnd, WhileRunningBothSidesMeetInTheRoot) {
  if (!started) return;
  ASSERT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));

  // Saved in the root: only the watcher can tell the fleet this soon.
  write_whole_file(u.w.root() / "appunti.txt", "scritti ora");
  EXPECT_TRUE(eventually(
      [&] {
        const auto entry = u.w.model.entry_at(u.personal, "/appunti.txt");
        return entry && entry->sha256 == Content::text("scritti ora").sha256();
      },
      e2e_wait_limit()));
  // Added by another device.
  EXPECT_TRUE(u.w.model.put_file(u.personal, protocol::NodeId(u.w.model.personal_root_id()),
                                 "da-altrove.txt", Content::text("dal telefono")));
  EXPECT_TRUE(
      eventually([&] { return read_whole_file(u.w.root() / "da-altrove.txt") == "dal telefono"; },
                 e2e_wait_limit()));

  // The events name the synced items by their paths below the root; the last one follows the
  // file onto the disk.
  const auto synced = [&] {
    std::set<std::string> paths;
    for (const service::ServiceEvent& event : record.events()) {
      const auto* engine_event = std::get_if<engine::EngineEvent>(&event.payload);
      if (engine_event == nullptr) continue;
      if (const auto* item = engine_event->get_if<engine::EngineEvent::ItemSynced>()) {
        paths.insert(item->path);
      }
    }
    return paths;
  };
  const std::set<std::string> expected = {"Progetti", "benvenuto.txt", "Progetti/idea.txt",
                                          "appunti.txt", "da-altrove.txt"};
  EXPECT_TRUE(eventually([&] { return synced() == expected; }, e2e_wait_limit()));
  EXPECT_EQ(synced(), expected);
  NewUser::stop(handle);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

TEST_F(ServiceEndToEnd, ARestartFreesTheRootAndDownloadsNothingAgain) {
  if (!started) return;
  ASSERT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));
  ASSERT_GT(u.count(kContentRoute), 0u);
  NewUser::stop(handle);
  {
    // Nothing holds the root once the handle is gone.
    auto held = service::open_local_root(u.config.data_dir, u.binding());
    EXPECT_THAT(held, IsOk());
  }

  const std::size_t mark = u.w.server->requests().size();
  const ServiceEventRecord again;
  auto started = service::start(u.config, u.keychain, again.callback());
  ASSERT_TRUE(started.has_value()) << started.error().kind.wire_name();
  handle.emplace(std::move(*started));
  // The same state folder and store: the first cycle reads the feed and fetches nothing. Its
  // end shows in the next turn's look at the server's cursor, which only an idle loop makes.
  std::optional<std::size_t> feed_read;
  EXPECT_TRUE(eventually(
      [&] {
        const auto requests = u.w.server->requests();
        for (std::size_t i = feed_read.value_or(mark); i < requests.size(); ++i) {
          if (!feed_read && requests[i].route == "GET changes") feed_read = i;
          if (feed_read && i > *feed_read && requests[i].route == "GET changes/latest") return true;
        }
        return false;
      },
      e2e_wait_limit()));
  EXPECT_EQ(u.count(kContentRoute, mark), 0u);
  EXPECT_TRUE(fs::is_regular_file(u.state_folder() / "stato.db"));
  NewUser::stop(handle);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

}  // namespace e2e_service_e2e_test
}  // namespace
}  // namespace test_support
