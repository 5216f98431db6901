/*
 * Drives the dispatcher through fake shells and services and compares the exact answers the page
 * would receive. Most tests go through answers_of, which sends one invocation with a dispatcher
 * that runs task jobs inline and returns the collected replies, so a missing or doubled answer
 * shows up as a wrong count. The first group covers name matching, the table and the answer on
 * each failure path. The second covers the service commands, checking the answer together with its
 * effect on the fleet, the service slot, the log or the recorded shell calls.
 */
#include "app/commands/dispatcher.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/service_control.h"
#include "app/core/app_state.h"
#include "app/settings/settings.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/harness/service_handle_fixture.h"

namespace app::commands {
namespace {
namespace commands_dispatcher_test {

using shell::AnswerKind;
using test_support::BridgeApp;
using test_support::ShellCall;
using test_support::TestService;

// An upper bound for messages that reach the fleet from another thread; a passing run does not
// wait this long.
constexpr auto kWait = std::chrono::seconds(10);
// Written out as text rather than taken from the production code, so a change in what the page
// receives fails a test.
constexpr std::string_view kInternal = R"({"kind":"internal"})";

// The JSON is compared as raw text, so key order and spacing count as part of the expected answer.
struct Answer {
  AnswerKind kind;
  std::string json;
  friend bool operator==(const Answer&, const Answer&) = default;
  // GoogleTest finds this by argument-dependent lookup and prints a readable answer in failure
  // messages instead of raw bytes.
  friend void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.kind == AnswerKind::Resolve ? "resolve " : "reject ") << answer.json;
  }
};

// Every answer an invoke received, from whichever thread gave it.
class Answers {
 public:
  // The callback keeps a pointer to this object, so the collector has to outlive every invocation,
  // call or job holding the reply. Repeated answers are appended rather than overwritten, which is
  // how a double reply becomes visible.
  shell::Reply reply() {
    return shell::Reply([this](AnswerKind kind, std::string json) {
      std::lock_guard lock(mutex_);
      got_.push_back({kind, std::move(json)});
    });
  }
  // Returns a copy made under the lock, so the caller can inspect it while another thread may
  // still be adding answers.
  std::vector<Answer> got() const {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  mutable std::mutex mutex_;  // guards got_
  std::vector<Answer> got_;
};

// Passing no arguments produces the bytes form of an invoke, which is different from passing "{}",
// an empty JSON object.
shell::Invocation invocation(std::string name, std::optional<std::string> arguments,
                             Answers& answers, std::string label = std::string(kMainWindowLabel)) {
  return shell::Invocation{std::move(name), std::move(arguments), std::move(label),
                           answers.reply()};
}

// Task jobs run at once on the calling thread, so every answer has come when invoke returns.
Dispatcher inline_dispatcher(std::function<void(std::string_view)> before_body = {}) {
  // The job is a by-value parameter, so it is destroyed as part of this call as well, and a
  // fallback sent by its resolver also arrives before invoke returns.
  return Dispatcher(DispatchOptions{.run_task = [](TaskPool::Job job) { job(); },
                                    .before_body = std::move(before_body)});
}

// Asks the production code for the expected fallback, so the tests over the whole table check that
// it is sent, while its literal text is pinned separately for a few commands.
Answer fallback_of(const CommandEntry& entry) {
  auto [kind, json] = fallback_answer(entry.fallback);
  return Answer{kind, std::move(json)};
}

// Suits names that exist in the table, because it expects invoke to accept the call. The result is
// complete only when the dispatcher runs or drops its jobs before returning; with the real pool a
// later answer could be missed and would reach a destroyed collector.
std::vector<Answer> answers_of(const Dispatcher& dispatcher, const App& app, std::string name,
                               std::optional<std::string> arguments,
                               std::string label = std::string(kMainWindowLabel)) {
  // Declared before the invocation so that it is destroyed after it, since the reply points back
  // here.
  Answers answers;
  shell::Invocation call = invocation(std::move(name), std::move(arguments), answers, label);
  EXPECT_TRUE(dispatcher.invoke(app, call));
  return answers.got();
}

TEST(Dispatcher, MatchesOnlyTheExactName) {
  BridgeApp world;
  const Dispatcher dispatcher = inline_dispatcher();
  // Near misses in case, surrounding whitespace and length. The explicit length 7 keeps the
  // trailing NUL in the string; without it the literal would end at "status" and match.
  for (const std::string& near :
       std::vector<std::string>{"Status", "STATUS", " status", "status ", "statu", "statuss",
                                std::string("status\0", 7), "", "\tstatus"}) {
    Answers answers;
    shell::Invocation call = invocation(near, "{}", answers);
    EXPECT_FALSE(dispatcher.invoke(world.app, call)) << '"' << near << '"';
    // Left as it came, for the shell to answer.
    EXPECT_EQ(call.name, near);
    // An unanswered reply and an empty collector together show that refusing a name neither
    // answers nor consumes the invocation.
    EXPECT_FALSE(call.reply.answered());
    EXPECT_TRUE(answers.got().empty());
  }
  // The exact name has to work with the same dispatcher, otherwise refusing everything would pass
  // the loop above.
  EXPECT_THAT(answers_of(dispatcher, world.app, "status", "{}"),
              testing::ElementsAre(
                  Answer{AnswerKind::Resolve,
                         R"({"configured":false,"starting":false,"status":null,"error":null})"}));
}

// Equal sizes plus a successful lookup for each declared name leave no room for a surplus or
// repeated entry, provided the declared names are distinct.
TEST(Dispatcher, TableHoldsEveryDeclaredCommandOnce) {
  ASSERT_EQ(command_table().size(), ipc::kCommandCount);
  for (const ipc::CommandArgs& declared : ipc::kCommandArgs) {
    const CommandEntry* entry = find_command(declared.command);
    ASSERT_NE(entry, nullptr) << declared.command;
    EXPECT_EQ(entry->name, declared.command);
    // Compares addresses, not contents: the entry has to refer to the declaration array itself
    // rather than to an equal copy that could drift from it.
    EXPECT_EQ(entry->args.data(), declared.args.data()) << declared.command;
  }
}

// Every argument of a bytes invoke is refused, so each command that takes any is rejected for
// its first one, once, and its body never runs.
TEST(DispatcherExactlyOnce, BadArgumentsRejectForTheFirstKey) {
  BridgeApp world;
  const Dispatcher dispatcher = inline_dispatcher();
  for (const CommandEntry& entry : command_table()) {
    // A command without arguments has nothing to refuse, so its body would really run here and its
    // answer would not be an argument error.
    if (entry.args.empty()) continue;
    const std::vector<Answer> got =
        answers_of(dispatcher, world.app, std::string(entry.name), std::nullopt);
    ASSERT_EQ(got.size(), 1u) << entry.name;
    EXPECT_EQ(got[0].kind, AnswerKind::Reject) << entry.name;
    // Matches the prefix up to the reason, which pins the key and the command while leaving the
    // wording of the reason open.
    EXPECT_THAT(got[0].json,
                testing::StartsWith("\"invalid args `" + std::string(entry.args[0].key) +
                                    "` for command `" + std::string(entry.name) + "`: "));
  }
  // With no service start configured and no shell call recorded, the refused commands left no
  // trace in either fake.
  EXPECT_TRUE(world.start->configs().empty());
  EXPECT_TRUE(world.shell->calls().empty());
}

// The hook throws before the body reads its arguments, so even commands with required keys give
// their fallback for "{}" and not an argument error. Direct and task entries are both covered.
TEST(DispatcherExactlyOnce, ABodyThatThrowsAnswersItsFallback) {
  BridgeApp world;
  const Dispatcher dispatcher =
      inline_dispatcher([](std::string_view) { throw std::runtime_error("detail kept here"); });
  for (const CommandEntry& entry : command_table()) {
    EXPECT_THAT(answers_of(dispatcher, world.app, std::string(entry.name), "{}"),
                testing::ElementsAre(fallback_of(entry)))
        << entry.name;
  }
  EXPECT_TRUE(world.shell->calls().empty());
}

// Throws an int, which does not derive from std::exception, so a guard that caught only standard
// exceptions would fail here. The three commands cover the three fallback kinds used in the table,
// with their literal JSON.
TEST(DispatcherExactlyOnce, AThrowingTaskRejectsInternalAndLegalPagesAnswerNull) {
  BridgeApp world;
  const Dispatcher dispatcher = inline_dispatcher([](std::string_view) { throw 7; });
  EXPECT_THAT(answers_of(dispatcher, world.app, "check_server", R"({"url":"a"})"),
              testing::ElementsAre(Answer{AnswerKind::Reject, std::string(kInternal)}));
  EXPECT_THAT(answers_of(dispatcher, world.app, "legal_pages", "{}"),
              testing::ElementsAre(Answer{AnswerKind::Resolve, "null"}));
  const std::vector<Answer> updates = answers_of(dispatcher, world.app, "check_updates", "{}");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].kind, AnswerKind::Resolve);
  EXPECT_EQ(updates[0].json,
            R"({"enabled":false,"checking":false,"last_check":null,"result":"","version":null,)"
            R"("notes":{},"channel":"","manual":false})");
}

TEST(DispatcherExactlyOnce, AJobThePoolDropsAnswersItsFallback) {
  BridgeApp world;
  // The replacement pool counts each job and lets it go without calling it. Destroying the job
  // destroys the captured call, and its resolver then answers, all before invoke returns.
  std::size_t dropped = 0;
  const Dispatcher dispatcher(
      DispatchOptions{.run_task = [&](TaskPool::Job) { ++dropped; }, .before_body = {}});
  std::size_t tasks = 0;
  for (const CommandEntry& entry : command_table()) {
    // Direct commands do not pass through run_task, so they would run their real bodies here.
    if (entry.runs != Runs::Task) continue;
    ++tasks;
    EXPECT_THAT(answers_of(dispatcher, world.app, std::string(entry.name), "{}"),
                testing::ElementsAre(fallback_of(entry)))
        << entry.name;
  }
  EXPECT_EQ(tasks, 17u);
  // Equality shows that each task invoke handed over exactly one job, in addition to the one
  // answer checked in the loop.
  EXPECT_EQ(dropped, tasks);
}

// Here the key is present but holds a string that does not decode, unlike the bytes invoke above,
// where no argument can be read at all.
TEST(Dispatcher, BadArgumentsAreRejectedBeforeTheBody) {
  BridgeApp world;
  const Dispatcher dispatcher = inline_dispatcher();
  EXPECT_THAT(
      answers_of(dispatcher, world.app, "trash_restore", R"({"ids":"x"})"),
      testing::ElementsAre(testing::Field(
          &Answer::json, testing::StartsWith("\"invalid args `ids` for command `trash_restore`"))));
}

// The comparison is exact in case, whitespace and length, and any label that misses falls back to
// the main window instead of failing. The length 9 again keeps a trailing NUL in the string.
TEST(SendCommand, OnlyThePanelLabelIsThePanel) {
  EXPECT_EQ(source_for_window("pannello"), CommandSource::TrayPanel);
  for (const std::string& label :
       std::vector<std::string>{"main", "", "Pannello", "pannello ", " pannello", "pannell",
                                std::string("pannello\0", 9)}) {
    EXPECT_EQ(source_for_window(label), CommandSource::MainWindow) << '"' << label << '"';
  }
}

TEST(SendCommand, APauseIsLoggedWithTheWindowItCameFrom) {
  BridgeApp world;
  const std::filesystem::path logs = world.home / "logs";
  // The log has to be open before the first command is sent, or the lines read back below would
  // not be in this folder.
  ASSERT_THAT(service::logfile::init(logs.string()), testing_support::IsOk());
  const Dispatcher dispatcher = inline_dispatcher();
  // The third label differs from the first in one capital letter and is therefore logged as the
  // main window, which shows that the label of the invocation reaches the command source
  // unchanged.
  for (const std::string label : {"pannello", "main", "Pannello"}) {
    EXPECT_THAT(answers_of(dispatcher, world.app, "send_command",
                           R"({"command":{"command":"pause"}})", label),
                testing::ElementsAre(Answer{AnswerKind::Resolve, "null"}))
        << label;
  }
  EXPECT_THAT(test_support::log_lines_in(logs),
              testing::ElementsAre("INFO comando Pause da: pannello dell'icona",
                                   "INFO comando Pause da: finestra principale",
                                   "INFO comando Pause da: finestra principale"));
}

// The commands the fleet received, but the shutdown that dropping its handle sends.
std::vector<service::Command> commands_of(const test_support::RecordingFleet& fleet) {
  // Copies the commands in the order received, so callers can check the sequence as well as the
  // content. Fleet messages of other kinds give a null pointer and are skipped.
  std::vector<service::Command> out;
  for (const service::FleetMessage& message : fleet.messages()) {
    const auto* command = message.get_if<service::Command>();
    if (command != nullptr && !command->is<service::Command::Shutdown>()) out.push_back(*command);
  }
  return out;
}

// An empty JSON text in the answer means that only the argument error prefix is checked, for cases
// whose reason is not spelled out. An empty received value means that nothing may reach the fleet.
struct FamilyRow {
  std::string name;
  std::string arguments;
  std::string label;
  Answer answer;
  std::optional<service::Command> received;
};

Answer null_answer() { return {AnswerKind::Resolve, "null"}; }
// Builds the message as a JSON string, quotes included, without escaping, so the reason must not
// contain quotes or backslashes. For key id and command set_share_selected it starts with "invalid
// args `id` for command `set_share_selected`: inside those quotes.
Answer arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  return {AnswerKind::Reject, "\"invalid args `" + std::string(key) + "` for command `" +
                                  std::string(command) + "`: " + std::string(reason) + "\""};
}

TEST(ServiceControl, FamilyAnswersAndForwardsTheCommand) {
  using C = service::Command;
  // The rows also fix some decoding rules: an unknown key beside the command is ignored, paths
  // keep the order they were sent in ("/b" before "/a"), and workspaces sent as w2, w1 compare
  // equal to the map holding w1, w2.
  const std::vector<FamilyRow> rows = {
      {"send_command", R"({"command":{"command":"sync_now"}})", "main", null_answer(),
       C(C::SyncNow{})},
      {"send_command", R"({"command":{"command":"pause"},"extra":1})", "pannello", null_answer(),
       C(C::Pause{})},
      {"send_command",
       R"({"command":{"command":"nap"}})",
       "main",
       {AnswerKind::Reject, ""},
       std::nullopt},
      {"set_selection", R"({"onlineOnly":[],"workspaces":{}})", "main", null_answer(),
       C(C::SetSelection{})},
      {"set_selection", R"({"workspaces":{"w2":false,"w1":true},"onlineOnly":["/b","/a"]})", "main",
       null_answer(), C(C::SetSelection{{"/b", "/a"}, {{"w1", true}, {"w2", false}}})},
      {"set_selection",
       R"({"onlineOnly":[],"workspaces":{"w1":"yes"}})",
       "main",
       {AnswerKind::Reject, ""},
       std::nullopt},
      {"set_workspace_selected", R"({"id":"w1","selected":true})", "main", null_answer(),
       C(C::SetWorkspaceSelected{"w1", true})},
      {"set_share_selected", R"({"id":"s1","selected":false})", "main", null_answer(),
       C(C::SetShareSelected{"s1", false})},
      {"set_share_selected", R"({"selected":false})", "main",
       arg_error("id", "set_share_selected", "command set_share_selected missing required key id"),
       std::nullopt},
      {"plesk_backup_choice", R"({"keep":true})", "main", null_answer(),
       C(C::PleskBackupChoice{true})},
      {"set_plesk_backup_selected", R"({"selected":false})", "main", null_answer(),
       C(C::SetPleskBackupSelected{false})},
      {"set_plesk_backup_selected", R"({})", "main",
       arg_error("selected", "set_plesk_backup_selected",
                 "command set_plesk_backup_selected missing required key selected"),
       std::nullopt},
  };
  // Each row runs with and without a running service and expects the same answer both times, so a
  // valid command resolves with null even when there is nobody to forward it to.
  for (const bool running : {true, false}) {
    for (const FamilyRow& row : rows) {
      SCOPED_TRACE(row.name + " " + row.arguments + (running ? " running" : " stopped"));
      // Fresh fakes for every row keep messages from one case out of the next. The service is
      // declared first and so outlives the app that may hold its handle.
      TestService service;
      BridgeApp world;
      if (running) {
        world.app.state().service.with([&](ServiceSlot& slot) {
          // Moves the handle into the slot, which makes the slot its owner. In the stopped case
          // the handle stays with the fixture and the slot has none.
          slot.state = ServiceSlot::Running{std::move(*service.handle)};
        });
      }
      const std::vector<Answer> got =
          answers_of(inline_dispatcher(), world.app, row.name, row.arguments, row.label);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].kind, row.answer.kind);
      if (row.answer.json.empty()) {
        EXPECT_THAT(got[0].json, testing::StartsWith("\"invalid args `"));
      } else {
        EXPECT_EQ(got[0].json, row.answer.json);
      }
      // Delivery is asynchronous, so the test waits for the first message before comparing;
      // reading at once could find an empty list although the command was sent.
      if (running && row.received) {
        ASSERT_TRUE(service.fleet->wait_for_messages(1, kWait));
        EXPECT_THAT(commands_of(*service.fleet), testing::ElementsAre(*row.received));
      } else {
        // Discarding the returned handle drops it, which sends a shutdown when the slot was
        // running. That message is filtered out by commands_of, so an empty list still means that
        // no command was forwarded.
        world.app.state().service.with([](ServiceSlot& slot) { slot.take_handle(); });
        EXPECT_TRUE(commands_of(*service.fleet).empty());
      }
    }
  }
}

TEST(ServiceControl, ViewsWithoutAServiceAreEmpty) {
  BridgeApp world;
  const Dispatcher dispatcher = inline_dispatcher();
  // Complete literals, so a field that is renamed, reordered or left out when there is no data
  // fails the comparison. Missing single values appear as null and missing lists as [], never as
  // an error.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"selection_view",
       R"({"first_choice":false,"ready":false,"folders":[],"root_files_size":0,"root_files":0,)"
       R"("total_size":0,"total_files":0,"total_local":0,"workspaces_available":false,)"
       R"("spaces":[],"free_disk":null})"},
      {"pending_mass_changes", "[]"},
      {"attention", "[]"},
      {"recent_activity", "[]"},
      {"status", R"({"configured":false,"starting":false,"status":null,"error":null})"},
  };
  for (const auto& [name, json] : rows) {
    EXPECT_THAT(answers_of(dispatcher, world.app, name, "{}"),
                testing::ElementsAre(Answer{AnswerKind::Resolve, json}))
        << name;
  }
}

service::ServiceEvent locked_event(std::string path) {
  return service::ServiceEvent{"personal", "Velucarta",
                               engine::EngineEvent(engine::EngineEvent::Locked{std::move(path)})};
}

// Three items go in and two come out: gone.txt has no file under the saved root and is dropped.
// The others were inserted as b, then a, and come back as a, then b, which is the key order of the
// map.
TEST(ServiceControl, AttentionPrunesGoneItemsAndListsByKey) {
  BridgeApp world;
  platform::std_fs::test::ScratchDir root;
  root.write("b.txt", "x");
  root.write("a.txt", "x");
  Settings settings;
  settings.local_root = root.path();
  // The root has to be saved before the invoke, because the command needs it to decide which of
  // the relative paths still exist.
  ASSERT_THAT(Settings::save(world.app, settings), testing_support::IsOk());
  world.app.state().attention.with([](std::map<std::string, ActivityEntry>& attention) {
    for (std::string key : {"b.txt", "gone.txt", "a.txt"}) {
      attention.emplace(key, ActivityEntry{locked_event(key), 5, 1});
    }
  });
  const std::vector<Answer> got = answers_of(inline_dispatcher(), world.app, "attention", "{}");
  ASSERT_EQ(got.size(), 1u);
  const nlohmann::json listed = nlohmann::json::parse(got[0].json);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["event"]["path"], "a.txt");
  EXPECT_EQ(listed[1]["event"]["path"], "b.txt");
}

TEST(ServiceControl, RecentActivityKeepsItsOrderAndUpdateStatusIsACopy) {
  BridgeApp world;
  world.app.state().activity.with([](std::deque<ActivityEntry>& activity) {
    // Pushing at the front puts the later entry first, so new.txt is expected at index 0. The
    // third value of an entry is the one listed as count, here 3 for new.txt.
    activity.push_front(ActivityEntry{locked_event("old.txt"), 1, 1});
    activity.push_front(ActivityEntry{locked_event("new.txt"), 2, 3});
  });
  // Sets two fields and leaves the rest at their defaults, so the expected JSON shows both the
  // stored values and the default form of the others.
  world.app.state().update_status.with([](updates::UpdateStatus& status) {
    status.enabled = true;
    status.version = "1.8.0";
  });
  const Dispatcher dispatcher = inline_dispatcher();
  const std::vector<Answer> activity = answers_of(dispatcher, world.app, "recent_activity", "{}");
  ASSERT_EQ(activity.size(), 1u);
  const nlohmann::json listed = nlohmann::json::parse(activity[0].json);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["event"]["path"], "new.txt");
  EXPECT_EQ(listed[0]["count"], 3);
  EXPECT_EQ(listed[1]["event"]["path"], "old.txt");
  EXPECT_THAT(
      answers_of(dispatcher, world.app, "update_status", "{}"),
      testing::ElementsAre(Answer{
          AnswerKind::Resolve, R"({"enabled":true,"checking":false,"last_check":null,"result":"",)"
                               R"("version":"1.8.0","notes":{},"channel":"","manual":false})"}));
}

// The hide request is expected even when the shell has no panel window, so the command does not
// depend on the panel's presence. The matcher also fixes the order: hide first, then navigate.
TEST(ServiceControl, OpenSettingsHidesThePanelThenNavigatesEvenWithoutAPanel) {
  for (const bool panel : {true, false}) {
    BridgeApp world;
    world.shell->set_window(std::string(kPanelWindowLabel), panel);
    EXPECT_THAT(answers_of(inline_dispatcher(), world.app, "open_settings", "{}"),
                testing::ElementsAre(null_answer()));
    EXPECT_THAT(world.shell->calls(),
                testing::ElementsAre(ShellCall{"hide_panel", {}},
                                     ShellCall{"navigate_main_window", {"settings"}}));
  }
}

TEST(ServiceControl, ProtectionDialogShowsOnlyItsTwoScreens) {
  // The refused names include a real screen of the app, a changed capital and a trailing space, so
  // the match is exact and limited to the two dialogs.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"upload_guard", true},  {"mass_change", true},   {"settings", false},
      {"Upload_guard", false}, {"mass_change ", false}, {"", false}};
  for (const auto& [screen, shown] : rows) {
    BridgeApp world;
    nlohmann::json arguments = {{"screen", screen}};
    // An unknown screen is still answered with null, so the page gets no error; the difference
    // shows only in the recorded shell calls.
    EXPECT_THAT(
        answers_of(inline_dispatcher(), world.app, "open_protection_dialog", arguments.dump()),
        testing::ElementsAre(null_answer()));
    if (shown) {
      EXPECT_THAT(world.shell->calls(),
                  testing::ElementsAre(ShellCall{"show_main_window", {}},
                                       ShellCall{"navigate_main_window", {screen}}));
    } else {
      EXPECT_TRUE(world.shell->calls().empty()) << screen;
    }
  }
}

TEST(ServiceControl, QuitStopsTheServiceThenFlushesAndExits) {
  TestService service;
  BridgeApp world;
  // The handle is moved into the slot so that quitting has a running service to stop.
  world.app.state().service.with(
      [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
  EXPECT_THAT(answers_of(inline_dispatcher(), world.app, "quit_app", "{}"),
              testing::ElementsAre(null_answer()));
  EXPECT_TRUE(service.fleet->took_shutdown());
  EXPECT_TRUE(world.app.state().service.with(
      [](ServiceSlot& slot) { return slot.is<ServiceSlot::Stopped>(); }));
  // The window geometry has to be flushed before the exit request, and the matcher fails if the
  // two calls trade places. The exit code is recorded as text.
  EXPECT_THAT(world.shell->calls(), testing::ElementsAre(ShellCall{"flush_window_geometry", {}},
                                                         ShellCall{"exit", {"0"}}));
}

// The fresh app has no account configured, so there is nothing to start. The command still
// resolves with null, and the outcome is announced through an event instead of the answer.
TEST(ServiceControl, RestartWithoutAnAccountLeavesTheSlotStoppedAndSaysSo) {
  BridgeApp world;
  EXPECT_THAT(answers_of(inline_dispatcher(), world.app, "restart_service", "{}"),
              testing::ElementsAre(null_answer()));
  EXPECT_TRUE(world.app.state().service.with(
      [](ServiceSlot& slot) { return slot.is<ServiceSlot::Stopped>(); }));
  // Looks for one matching event among those emitted, so additional events do not break the test.
  EXPECT_THAT(world.shell->calls_of("emit_all"),
              testing::Contains(ShellCall{"emit_all", {"service-changed", "<none>"}}));
}

}  // namespace commands_dispatcher_test
}  // namespace
}  // namespace app::commands
