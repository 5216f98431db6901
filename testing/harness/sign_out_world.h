// What the sign-out tests share: the loopback archive server with one signed-in account, a
// data folder and a synced root planted with everything the service keeps of an account (its
// state folder with binding, lock, database and layout, the logo cache, markers at every depth
// the clean-up reaches) beside one file of the user's, and the checks that nothing of the
// account is left and no file holds a token.
//
// The client environment lives as long as the process: a sign-out's worker may outlive the
// test that started it and still holds a copy of it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/api_client.h"
#include "platform/check.h"
#include "protocol/credentials.h"
#include "protocol/error_code.h"
#include "protocol/sign_in.h"
#include "service/error_view.h"
#include "service/logfile.h"
#include "service/root/ownership.h"
#include "service/root/root_lock.h"
#include "service/signout/logout_limits.h"
#include "service/state/markers.h"
#include "testing/model/archive_model.h"
#include "testing/servers/archive_server.h"
#include "testing/expected_matchers.h"
#include "testing/http_client_env.h"
#include "testing/log_lines.h"
#include "testing/harness/service_handle_fixture.h"
#include "testing/model/sign_in_model.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/test_ca.h"

namespace test_support::sign_out {

namespace stdfs = std::filesystem;
namespace state = service::state;
namespace logfile = service::logfile;
using service::LogoutLimits;
using service::ServiceErrorKind;
using service::ServiceErrorView;
using service::state_folder;
using service::states_folder;
using testing::Contains;
using testing::Not;
using testing_support::IsOk;

inline constexpr const char* kEmail = "anna@example.test";
inline constexpr const char* kUserFile = "relazione.txt";
inline constexpr const char* kUserText = "il testo dell'utente";
inline constexpr const char* kWorkspaces = "Spazi";

inline http::core_test::TestEnvironment& environment() {
  static auto* const made = [] {
    auto* env = new http::core_test::TestEnvironment;
    env->environment.trusted_ca_pem = test_support::shared_test_ca().ca_pem();
    return env;
  }();
  return *made;
}

inline protocol::DeviceInfo this_device() {
  protocol::DeviceInfo device;
  device.device_id = "dev-anna";
  device.name = "portatile";
  device.os_version = "Debian 12";
  device.client_version = "1.7.3";
  return device;
}

inline void write_file(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Where the service keeps an account: its data folder and its synced root.
struct AccountPlace {
  stdfs::path data;
  stdfs::path root;

  std::vector<std::string> log_lines() const { return test_support::log_lines_in(data / "logs"); }

  // Adds to the root's state folder (opened for the account as bring-up does, with its binding,
  // lock file and owner marker) a database and layouts, then the logo cache, member markers and
  // a file of the user's.
  void plant(const std::string& url) const {
    const std::string folder =
        state_folder(data.string(), state::Binding::for_root(url, kEmail, root.string()));
    write_file(stdfs::path(folder) / "stato.db", "database");
    write_file(stdfs::path(folder) / "spazi.json", "{}");
    write_file(stdfs::path(folder) / "condivisi" / "abc.db", "database");
    write_file(data / "logo" / "logo.json", "{}");
    write_file(data / "logo" / "logo.img", "png");
    write_file(root / kWorkspaces / std::string(state::kWorkspacesMarker), "{}");
    write_file(root / kWorkspaces / "Progetti" / std::string(state::kWorkspaceMarker), "ws-1");
    write_file(root / kUserFile, kUserText);
  }

  // Nothing of the account in the data folder or the root, no file holding a token of
  // `session`, and the user's file as it was.
  void expect_nothing_left(const protocol::StoredCredentials& session) const {
    const stdfs::path states = states_folder(data.string());
    EXPECT_TRUE(!stdfs::exists(states) || stdfs::is_empty(states)) << states;
    EXPECT_FALSE(stdfs::exists(data / "logo"));
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".~sync-")) << entry.path();
    }
    ASSERT_TRUE(session.access_token.has_value());
    for (const stdfs::path& top : {data, root}) {
      for (const auto& entry : stdfs::recursive_directory_iterator(top)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = read_file(entry.path());
        EXPECT_EQ(text.find(session.refresh_token), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(*session.access_token), std::string::npos) << entry.path();
      }
    }
    EXPECT_EQ(read_file(root / kUserFile), kUserText);
  }
};

// One account signed in on the loopback server.
struct SignOutWorld {
  test_support::ArchiveModel model{*environment().clock};
  test_support::SignInModel sign_in{*environment().clock};
  std::unique_ptr<test_support::ArchiveServer> server;
  protocol::StoredCredentials session;

  SignOutWorld() {
    server = std::make_unique<test_support::ArchiveServer>(model, sign_in,
                                                           test_support::shared_test_ca());
    sign_in.add_account(kEmail, "giusta");
    session = protocol::StoredCredentials::from_token_pair(
        url(), kEmail, sign_in.issue_tokens(kEmail, this_device().device_id));
  }

  std::string url() const { return server->typed_url(); }
};

// Makes `data`'s "logs" the log folder.
inline void log_into(const stdfs::path& data) {
  CHECK(logfile::init((data / "logs").string()).has_value(), "the log opens");
}

inline constexpr std::string_view kServerLate =
    "AVVISO disconnessione: il server non ha risposto in tempo, la sessione del dispositivo può "
    "restare attiva";

// The server's sign-out held for this long: far past the short limit the tests pass, so the
// sign-out cannot have waited for it.
inline constexpr std::chrono::milliseconds kHang{3000};

enum class Server { Answers, Refuses, Unreachable, Hangs };

struct ServerCase {
  const char* name;
  Server server;
};

// Short waits, but for the server's answer one that only a hanging server exceeds: a loaded
// sanitizer run may take longer than the hang's short limit for a whole TLS exchange.
inline LogoutLimits quick_limits(Server server = Server::Hangs) {
  LogoutLimits limits;
  limits.engine_wait = std::chrono::milliseconds(20'000);
  limits.engine_step = std::chrono::milliseconds(5);
  limits.server_wait =
      server == Server::Hangs ? std::chrono::milliseconds(300) : std::chrono::milliseconds(20'000);
  return limits;
}

inline const ServerCase kServerCases[] = {
    {"answers", Server::Answers},
    {"refuses", Server::Refuses},
    {"unreachable", Server::Unreachable},
    {"hangs", Server::Hangs},
};

inline void bend(SignOutWorld& world, Server server) {
  test_support::ScriptedAnswer answer;
  switch (server) {
    case Server::Answers:
      return;
    case Server::Refuses:
      answer.status = 403;
      answer.body = R"({"error":{"code":"forbidden","message":"no"}})";
      break;
    case Server::Unreachable:
      world.server->stop();
      return;
    case Server::Hangs:
      answer.delay = kHang;
      break;
  }
  world.server->script("POST auth/logout", 0, std::move(answer));
}

// The outcome each server case gives, and the log line it adds.
inline void expect_outcome(const std::expected<void, ServiceErrorView>& result, Server server,
                           const std::vector<std::string>& lines, const char* name) {
  SCOPED_TRACE(name);
  switch (server) {
    case Server::Answers:
    case Server::Hangs:
      EXPECT_THAT(result, IsOk());
      break;
    case Server::Refuses:
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, ServiceErrorKind::Server);
      ASSERT_TRUE(result.error().server.has_value());
      EXPECT_EQ(result.error().server->code, protocol::ErrorCode::Forbidden);
      break;
    case Server::Unreachable:
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, ServiceErrorKind::Network);
      break;
  }
  if (server == Server::Hangs) {
    EXPECT_THAT(lines, Contains(std::string(kServerLate)));
  } else {
    EXPECT_THAT(lines, Not(Contains(std::string(kServerLate))));
  }
}

struct Running {
  test_support::TestService service;
  AccountPlace place;
};

// A running service whose root is bound and locked for the account of `url`, its client (when
// a store is given) on `store`, its account's state planted and its log in its data folder.
inline Running running_service(const std::string& url,
                               const std::shared_ptr<protocol::CredentialStore>& store,
                               bool hold_end) {
  test_support::TestServiceOptions options;
  options.hold_end = hold_end;
  options.lock_root = true;
  options.server_url = url;
  options.email = kEmail;
  if (store) {
    auto client = http::ApiClient::new_(url, http::core_test::test_config(), store,
                                        environment().environment);
    CHECK(client.has_value(), "the loopback address is taken");
    options.api = *client;
    options.client = *client;
  }
  Running running{test_support::TestService(std::move(options)), {}};
  running.place = {running.service.handle->data_dir(), running.service.handle->local_root()};
  log_into(running.place.data);
  running.place.plant(url);
  return running;
}

inline std::string state_folder_of(const Running& running, const std::string& url) {
  return state_folder(running.place.data.string(),
                      state::Binding::for_root(url, kEmail, running.place.root.string()));
}

}  // namespace test_support::sign_out
