// What the status tells a user while the service works and while it waits for the user, read as
// the page reads it: the answer of the status command of the whole application, over the real
// service, against the loopback archive server. A slow upload is one the server holds at a gate
// until the test has looked, so nothing here depends on how fast the machine is.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/lifecycle.h"
#include "service/signin/first_choice.h"
#include "testing/app/app_harness.h"
#include "testing/gate.h"
#include "testing/model/archive_model.h"

namespace test_support {
namespace {
namespace bridge_status_e2e_test {

using nlohmann::json;
using testing::ElementsAre;

// The upload routes a small or a chunked upload takes.
constexpr const char* kUploadRoutes[] = {"POST uploads/direct", "PATCH uploads/{id}"};

// The status record of the status command's answer; null while there is none.
json status_of(AppHarness& harness) {
  const std::optional<ReplayAnswer> answer = harness.replay("status");
  if (!answer) return nullptr;
  const json reply = json::parse(answer->json, nullptr, false);
  return reply.is_object() && reply.contains("status") ? reply["status"] : json(nullptr);
}

// "idle", "syncing", "paused:<reason>", …; "" without a status.
std::string state_of(const json& status) {
  if (!status.is_object()) return "";
  const json& state = status["state"];
  std::string text = state.value("state", "");
  if (state.contains("reason") && state["reason"].is_string()) {
    text += ":" + state["reason"].get<std::string>();
  }
  return text;
}

// The successive distinct states the status showed while `done` did not hold yet, the last
// included; the wait is bounded by the harness's.
std::vector<std::string> states_until(AppHarness& harness, std::vector<std::string>& seen,
                                      const std::function<bool(const json&)>& done) {
  (void)harness.wait_until([&] {
    const json status = status_of(harness);
    const std::string state = state_of(status);
    if (!state.empty() && (seen.empty() || seen.back() != state)) seen.push_back(state);
    return done(status);
  });
  return seen;
}

// The payloads of the "progress" engine events sent to the page so far.
std::vector<json> progress_events(const AppHarness& harness) {
  std::vector<json> found;
  for (const ShellCall& call : harness.shell->calls_of("emit_all")) {
    if (call.args.size() < 2 || call.args[0] != "engine-event") continue;
    json event = json::parse(call.args[1], nullptr, false);
    if (event.is_object() && event.value("type", "") == "progress") found.push_back(event);
  }
  return found;
}

void write_file(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'v');
}

// Opens the gate however the test ends, so the server's stop never waits on a held request.
struct OpenAtEnd {
  std::shared_ptr<Gate> gate;
  ~OpenAtEnd() { gate->open(); }
};

TEST(StatusTruth, AnUploadUnderWayReadsAsSyncingWithItsProgressUntilItIsDone) {
  AppHarness harness;
  const auto gate = std::make_shared<Gate>();
  const OpenAtEnd opener{gate};
  app::bridge::restart_service(harness.app());
  std::vector<std::string> seen;
  ASSERT_EQ(states_until(harness, seen, [](const json& s) { return state_of(s) == "idle"; }).back(),
            "idle");
  for (const char* route : kUploadRoutes) {
    ScriptedAnswer held;
    held.gate = gate;
    harness.account.server->script(route, 0, held);
  }

  seen = {"idle"};
  constexpr std::size_t kBytes = 300'000;
  write_file(std::filesystem::path(harness.local_root()) / "lento.bin", kBytes);
  ASSERT_TRUE(gate->wait_for_held(1, harness.wait()));
  // The upload is under way: the user must not read "up to date" now.
  const json during = status_of(harness);
  EXPECT_EQ(state_of(during), "syncing");
  ASSERT_TRUE(harness.wait_until([&] { return !progress_events(harness).empty(); }));
  const json progress = progress_events(harness).back();
  EXPECT_EQ(progress["pending_uploads"], 1);
  EXPECT_EQ(progress["bytes_done"], 0);
  EXPECT_EQ(progress["bytes_total"], kBytes);

  gate->open();
  EXPECT_THAT(states_until(harness, seen, [](const json& s) { return state_of(s) == "idle"; }),
              ElementsAre("idle", "syncing", "idle"));
  // The pass's last word on its transfers: none left, all its bytes carried out (a later quiet
  // pass announces nothing to do).
  EXPECT_THAT(progress_events(harness), testing::Contains(testing::Truly([&](const json& event) {
                return event["pending_uploads"] == 0 && event["bytes_done"] == kBytes &&
                       event["bytes_total"] == kBytes;
              })));
}

TEST(StatusTruth, DeletionsWaitingForConfirmationReadAsWaitingNotAsUpToDate) {
  AppHarness harness;
  app::bridge::restart_service(harness.app());
  std::vector<std::string> seen;
  ASSERT_EQ(states_until(harness, seen, [](const json& s) { return state_of(s) == "idle"; }).back(),
            "idle");
  // More files than the confirmation threshold of the default settings (10).
  constexpr std::size_t kFiles = 12;
  const std::filesystem::path root(harness.local_root());
  for (std::size_t i = 0; i < kFiles; ++i) write_file(root / ("f" + std::to_string(i)), 10);
  const auto uploaded = [&] {
    return harness.account.server->count("POST uploads/direct") +
           harness.account.server->count("POST uploads/{id}/commit");
  };
  ASSERT_TRUE(harness.wait_until(
      [&] { return uploaded() >= kFiles && state_of(status_of(harness)) == "idle"; }));

  for (std::size_t i = 0; i < kFiles; ++i)
    std::filesystem::remove(root / ("f" + std::to_string(i)));
  // The pass that finds the deletions holds them and ends waiting for the user, which the
  // status must say; "idle" would read as up to date.
  seen = {"idle"};
  json waiting;
  EXPECT_EQ(states_until(harness, seen,
                         [&](const json& status) {
                           waiting = status;
                           return status.is_object() &&
                                  status.value("pending_deletes", 0) == kFiles &&
                                  state_of(status) == "paused:mass_change_pending";
                         })
                .back(),
            "paused:mass_change_pending");
  EXPECT_EQ(waiting["pending_mass_changes"], 1);
}

TEST(StatusTruth, BeforeTheFirstChoiceTheStatusSaysSoAndNothingComesDown) {
  AppHarness harness;
  ArchiveModel& model = harness.account.model;
  ASSERT_TRUE(model
                  .put_file(http::Space::personal(), protocol::NodeId(model.personal_root_id()),
                            "remoto.txt", Content::text("dal server"))
                  .has_value());
  ASSERT_TRUE(service::request_first_choice(*harness.app().folders().local_data_dir()));
  app::bridge::restart_service(harness.app());
  // The pass reads the remote tree and carries nothing out: the status keeps saying that the
  // choice waits, which the page shows instead of "up to date".
  json status;
  ASSERT_TRUE(harness.wait_until([&] {
    status = status_of(harness);
    return state_of(status) == "idle" && status["account"].is_object() &&
           harness.account.server->count("GET tree") +
                   harness.account.server->count("GET changes") >
               0;
  }));
  EXPECT_EQ(status["first_choice"], true);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(harness.local_root()) / "remoto.txt"));
  EXPECT_THAT(progress_events(harness), testing::IsEmpty());
}

}  // namespace bridge_status_e2e_test
}  // namespace
}  // namespace test_support
