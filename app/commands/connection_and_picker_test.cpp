/*
 * Checks the connection test against a loopback archive server, and the picker against a fake
 * shell with prepared answers. The probe tests write addresses to settings in a scratch folder,
 * run test_connection, and compare both the error kind and the number of requests that reached the
 * server. The path rules are checked as a table on picked_local_path alone, and pick_folder is
 * then run through the shell.
 */
#include "app/commands/connection_and_picker.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/seams.h"
#include "app/settings/settings.h"
#include "platform/fs/posix_test_support.h"
#include "testing/app/fake_shell.h"
#include "testing/expected_matchers.h"
#include "testing/manual_clock.h"
#include "testing/harness/signed_in_account.h"

namespace app::commands {
namespace {
namespace commands_connection_and_picker_test {

using service::ServiceErrorKind;
using test_support::FakeShell;
using testing_support::IsOk;

// An application whose server clients trust the loopback archive server's certificate.
struct ProbeWorld {
  test_support::SignedInAccount account;
  platform::std_fs::test::ScratchDir home;
  // Shared with `app`, so a test can set the picker's answers and read the recorded calls through
  // this pointer.
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  // Declared last because its initializer reads `account`, `home` and `shell`, and members are
  // built in order of declaration.
  App app{
      AppFolders::from({home.path(), home / "conf", home / "data", std::nullopt}),
      std::make_shared<test_support::ManualClock>(0, 1'700'000'000), shell,
      bridge::Seams{.start = {}, .open_store = {}, .client_environment = account.test.environment}};

  // Builds new settings rather than loading the stored ones. A failed ASSERT leaves only this
  // helper, so the calling test records the failure but runs on.
  void store(std::optional<std::string> server_url, std::optional<std::string> last_server_url) {
    Settings settings;
    settings.server_url = std::move(server_url);
    settings.last_server_url = std::move(last_server_url);
    ASSERT_THAT(Settings::save(app, settings), IsOk());
  }
  std::size_t server_info_requests() const { return account.server->count("GET server-info"); }
};

// A loopback address on which nothing listens any more.
std::string closed_address() {
  // The address is copied out while the server still exists; after the reset there is no object
  // left to ask.
  test_support::SignedInAccount gone;
  std::string address = gone.server->typed_url();
  gone.server.reset();
  return address;
}

TEST(TestConnection, ProbesTheStoredServerElseTheLastOne) {
  ProbeWorld w;
  const std::string server = w.account.server->typed_url();
  const std::string closed = closed_address();
  struct Row {
    std::string label;
    std::optional<std::string> server_url;
    std::optional<std::string> last_server_url;
    std::optional<ServiceErrorKind> kind;
    std::size_t probes;
  };
  // `probes` counts requests at the live server only. In the third row the closed address comes
  // first, so a count of 0 together with Network shows that the probe does not fall back to the
  // last server.
  const Row rows[] = {
      {"the stored server", server, closed, std::nullopt, 1},
      {"only the last server", std::nullopt, server, std::nullopt, 1},
      {"the stored server first, even when it is down", closed, server, ServiceErrorKind::Network,
       0},
      {"neither: no request at all", std::nullopt, std::nullopt, ServiceErrorKind::InvalidUrl, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    w.store(row.server_url, row.last_server_url);
    // The rows share one server and its count keeps growing, so each row compares the difference
    // from here.
    const std::size_t before = w.server_info_requests();
    const auto tested = test_connection(w.app);
    // Success becomes nullopt, so a single comparison covers both the rows that pass and those
    // that expect an error kind.
    EXPECT_EQ(tested ? std::nullopt : std::optional(tested.error().kind), row.kind);
    EXPECT_EQ(w.server_info_requests() - before, row.probes);
  }
}

TEST(TestConnection, AServerThatRefusesThisVersionStillAnswers) {
  ProbeWorld w;
  protocol::ServerInfo info = w.account.sign_in.server_info();
  info.min_client_version = "999.0";
  // `info` is a local copy, so the raised minimum version takes effect at the server only once it
  // is set back.
  w.account.sign_in.set_server_info(info);
  w.store(w.account.server->typed_url(), std::nullopt);
  EXPECT_THAT(test_connection(w.app), IsOk());
}

TEST(PickedLocalPath, PathsAndFileUrls) {
  struct Row {
    std::string label;
    std::string answer;
    std::optional<std::string> path;
  };
  // Rows with nullopt are answers that count as no choice. In "/a%zz%4" neither "%" is decoded:
  // "z" is no hex digit, and the last "%" has just one character after it. "%C3%A9" decodes byte
  // by byte into the two UTF-8 bytes of "é", while "%FF" gives a lone byte that is kept, because
  // decoding does not check for UTF-8.
  const Row rows[] = {
      {"a path as it is", "/home/anna/Archivio 1/", "/home/anna/Archivio 1/"},
      {"a path whose escapes are names", "/home/anna/100%25", "/home/anna/100%25"},
      {"a file URL without a host", "file:///home/anna/Perch%C3%A9%20s%C3%AC",
       "/home/anna/Perché sì"},
      {"the local host, in any case", "FILE://LocalHost/srv/a", "/srv/a"},
      {"no authority", "file:/srv/a", "/srv/a"},
      {"an escaped slash stays a slash", "file:///a%2Fb", "/a/b"},
      {"a stray percent sign", "file:///a%zz%4", "/a%zz%4"},
      {"an escape that is no UTF-8 is decoded as it is", "file:///a%FF", "/a\xff"},
      {"the root", "file:///", "/"},
      {"another machine", "file://server/share/a", std::nullopt},
      {"an escaped NUL", "file:///a%00b", std::nullopt},
      {"a query", "file:///a?b", std::nullopt},
      {"a fragment", "file:///a#b", std::nullopt},
      {"a host and nothing after it", "file://localhost", std::nullopt},
      {"a relative file URL", "file:a/b", std::nullopt},
      {"another scheme", "sftp://server/a", std::nullopt},
      {"a relative path", "Archivio", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(picked_local_path(row.answer), row.path);
  }
}

TEST(PickFolder, AsksTheShellOncePerCall) {
  ProbeWorld w;
  // One answer for each call below, in order: a dismissed picker, a plain path, a file URL, and a
  // scheme that is refused.
  w.shell->answer_folder_picks(
      {std::nullopt, "/home/anna/Archivio", "file:///srv/Condivisa", "sftp://server/a"});
  EXPECT_EQ(pick_folder(w.app), std::nullopt);
  EXPECT_EQ(pick_folder(w.app), "/home/anna/Archivio");
  EXPECT_EQ(pick_folder(w.app), "/srv/Condivisa");
  EXPECT_EQ(pick_folder(w.app), std::nullopt);
  // Four calls for four picks: the dismissed and the refused answer did not make pick_folder ask
  // again.
  EXPECT_EQ(w.shell->calls_of("pick_folder").size(), 4u);
}

}  // namespace commands_connection_and_picker_test
}  // namespace
}  // namespace app::commands
