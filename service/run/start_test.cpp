// Starts that fail, one per failing step, against the loopback archive server: the kind the
// application receives, the log lines written, and that nothing is left running or holding the
// synced root.
#include "service/run/start.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/own_folder.h"
#include "service/root/root_lock.h"
#include "testing/expected_matchers.h"
#include "testing/fake_credential_store.h"
#include "testing/harness/service_start_world.h"

namespace service {
namespace {
namespace run_start_test {

namespace fs = std::filesystem;
using test_support::FakeCredentialStore;
using test_support::ServiceStartWorld;
using testing_support::IsOk;

// The stream is a temporary, closed at the end of its statement, so the text is in the file when
// this returns.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The line logged once a start has got as far as the fleet; only the last case below expects it.
std::string start_line(const ServiceConfig& config) {
  return "INFO servizio avviato: versione 2.3.4, archivio " + config.server_url +
         ", dispositivo dev-anna";
}

// One failing start: how to bring the failure about, and what the caller and the log must show for
// it.
struct Case {
  const char* name;
  // Changes the world, the configuration or the store before the start.
  std::function<void(ServiceStartWorld&, ServiceConfig&, std::shared_ptr<FakeCredentialStore>&)>
      prepare;
  ServiceErrorKind kind;
  // The log's lines, or its first lines when `more_may_follow`.
  std::function<std::vector<std::string>(const ServiceConfig&)> lines;
  // Set where the fleet may log lines of its own after the expected ones; otherwise the log must
  // match exactly.
  bool more_may_follow = false;
};

// Each case breaks one step in a fresh world, then checks the error kind, the log, the fleet's
// thread and the root. The same checks run for every case, so a new failing step needs only a new
// entry.
TEST(Start, EachFailingStepGivesItsKindAndLeavesNothingRunning) {
  const auto none = [](const ServiceConfig&) { return std::vector<std::string>{}; };
  const Case cases[] = {
      {"no session stored",
       [](ServiceStartWorld&, ServiceConfig&, std::shared_ptr<FakeCredentialStore>& store) {
         // Replaces the pointer, not the world's store. An empty store loads without error but has
         // no session, which `start` tells apart from a keychain that fails.
         store = std::make_shared<FakeCredentialStore>();
       },
       ServiceErrorKind::LoginRequired, none},
      {"the keychain fails",
       [](ServiceStartWorld&, ServiceConfig&, std::shared_ptr<FakeCredentialStore>& store) {
         store = std::make_shared<FakeCredentialStore>();
         store->set_keychain_read_failure("Secret Service assente");
       },
       ServiceErrorKind::KeychainUnavailable,
       [](const ServiceConfig&) {
         return std::vector<std::string>{
             "AVVISO portachiavi non disponibile all'avvio: Secret Service assente"};
       }},
      {"the address is refused",
       [](ServiceStartWorld&, ServiceConfig& config, std::shared_ptr<FakeCredentialStore>&) {
         // Plain http is turned down when the client is made, before the server is asked for
         // anything.
         config.server_url = "http://archivio.example";
       },
       ServiceErrorKind::InsecureUrl, none},
      {"the data folder cannot be made",
       [](ServiceStartWorld& w, ServiceConfig& config, std::shared_ptr<FakeCredentialStore>&) {
         // A regular file stands where the data folder's parent should be, so no folder can be
         // created below it.
         write_file(w.scratch / "un-file", "x");
         config.data_dir = (w.scratch / "un-file" / "dati").string();
       },
       ServiceErrorKind::Internal, none},
      {"a root gone since its last use",
       [](ServiceStartWorld&, ServiceConfig& config, std::shared_ptr<FakeCredentialStore>&) {
         fs::create_directories(config.local_root);
         {
           // Opens the root once, so that the data folder knows it as used. The inner scope then
           // releases it, or the start could meet a held root instead of a missing one.
           auto held = open_local_root(config.data_dir, ServiceStartWorld::binding(config));
           ASSERT_THAT(held, IsOk());
         }
         fs::remove_all(config.local_root);
       },
       ServiceErrorKind::LocalFolder,
       [](const ServiceConfig&) {
         return std::vector<std::string>{
             "AVVISO cartella sincronizzata non raggiungibile: non viene ricreata"};
       }},
      {"a root that names a file",
       [](ServiceStartWorld&, ServiceConfig& config, std::shared_ptr<FakeCredentialStore>&) {
         write_file(config.local_root, "non una cartella");
       },
       ServiceErrorKind::LocalFolder, none},
      {"a root below a file",
       [](ServiceStartWorld&, ServiceConfig& config, std::shared_ptr<FakeCredentialStore>&) {
         // Here the parent of the root is the file, while the case before puts the file at the
         // root itself.
         const fs::path file = fs::path(config.local_root).parent_path() / "un-file";
         write_file(file, "x");
         config.local_root = (file / "Velucarta").string();
       },
       ServiceErrorKind::LocalFolder, none},
      {"a fleet whose store cannot be opened",
       [](ServiceStartWorld&, ServiceConfig& config, std::shared_ptr<FakeCredentialStore>&) {
         fs::create_directories(config.local_root);
         // The state folder as the program makes it, so that nothing is narrowed on the way.
         const fs::path state = ServiceStartWorld::state_folder(config);
         ASSERT_THAT(platform::std_fs::make_own_folder(state.string()), IsOk());
         // A folder under the database's name: the root and state folder are fine, and the failure
         // comes only when the fleet opens its store.
         fs::create_directory(state / "stato.db");
       },
       ServiceErrorKind::Internal,
       [](const ServiceConfig& config) { return std::vector<std::string>{start_line(config)}; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceStartWorld w;
    ServiceConfig config = w.config();
    // A copy of the pointer, which `prepare` may point at another store without touching the
    // world's account.
    std::shared_ptr<FakeCredentialStore> store = w.account.store;
    c.prepare(w, config, store);
    // An ASSERT inside a `prepare` lambda leaves only that lambda, so the failure has to be looked
    // for here before starting on a half-prepared world.
    if (testing::Test::HasFatalFailure()) return;
    // Read after the preparation and before the start, so that the later comparison shows only
    // what the start did to the root.
    const bool root_was_there = fs::exists(config.local_root);

    auto started = start(config, store, w.events());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, c.kind);

    const std::vector<std::string> expected = c.lines(config);
    std::vector<std::string> lines = w.lines();
    // Cuts the log to the expected length. With fewer lines than expected nothing is cut, and the
    // comparison fails as it should.
    if (c.more_may_follow && lines.size() > expected.size()) lines.resize(expected.size());
    EXPECT_EQ(lines, expected);

    EXPECT_EQ(ServiceStartWorld::threads_named("motore"), 0u);
    EXPECT_EQ(fs::exists(config.local_root), root_was_there) << "the root is never made again";
    // Tried only where both folders exist, since in the other cases opening would fail for the
    // prepared reason and say nothing about a lock. A successful opening is released at the end of
    // the statement.
    if (fs::is_directory(config.local_root) && fs::is_directory(config.data_dir)) {
      EXPECT_THAT(open_local_root(config.data_dir, ServiceStartWorld::binding(config)), IsOk())
          << "the root is not held";
    }
  }
}

}  // namespace run_start_test
}  // namespace
}  // namespace service
