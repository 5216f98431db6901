// The trash commands through the dispatcher, against the loopback archive server: the service in
// the slot is a test service whose client is the account's real one, so every listing and restore
// crosses the wire, and whose fleet records the commands it is sent.
#include "app/commands/trash_commands.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "protocol/trash.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/app/invoke_direct.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/mock_sync_api.h"
#include "testing/harness/service_handle_fixture.h"
#include "testing/harness/signed_in_account.h"

namespace app::commands {
namespace {
namespace commands_trash_commands_test {

using shell::AnswerKind;
using test_support::DirectAnswer;
using test_support::invoke_inline;
using test_support::resolved_with;
using testing_support::IsOk;

// The longest a test waits for the fleet to record a command. A passing test goes on as soon as
// the message is there, so only a failing one takes the full ten seconds.
constexpr std::chrono::milliseconds kPatience{10'000};
// What `no_trash_error` looks like on the page's side. It has no `http_status`, unlike a refusal
// the server really sent, because no request was made.
constexpr std::string_view kNoTrash =
    R"({"kind":"server","code":"not_found","retry_after_s":null})";

const http::Space kPersonal = http::Space::personal();

// A list of exactly one answer, so comparing with it also fails when a command answers twice or
// not at all.
std::vector<DirectAnswer> rejected_with(std::string_view json) {
  return {{AnswerKind::Reject, std::string(json)}};
}

// The usual order in a test is to fill the trash through the account's model, call `run` to put a
// service into the slot, and then `invoke` commands. The members are destroyed in reverse order,
// so the service goes before the application and the account whose client it uses.
class TrashCommandsTest : public testing::Test {
 protected:
  // The log goes into this test's own home, where `log()` reads it back. A failed init is fatal
  // here, so the test body does not run without a log.
  void SetUp() override { ASSERT_THAT(service::logfile::init(world_.home / "logs"), IsOk()); }
  // Takes the service out of the slot while the application and the account still exist.
  void TearDown() override { stop(); }

  // A running service whose client is the account's, with the server's trash limits.
  void run(std::optional<protocol::TrashLimits> limits, http::SyncApiHandle api = nullptr) {
    // Without `limits` the service stands for a server that offers no trash. An `api` passed in
    // replaces the account's client, which is how a test gets a client that throws.
    test_support::TestServiceOptions options;
    options.api = api ? std::move(api) : account_.personal_client();
    options.trash_limits = std::move(limits);
    service_ = std::make_unique<test_support::TestService>(std::move(options));
    world_.app.state().service.with([&](ServiceSlot& slot) {
      slot.state = ServiceSlot::Running{std::move(*service_->handle)};
    });
    // The slot now owns the handle. Moving from the value does not empty its holder, so the reset
    // drops the moved-from remains.
    service_->handle.reset();
  }
  void stop() {
    // The handle is returned out of `with` and destroyed at the end of this function, so ending
    // the service does not happen inside the access to the slot.
    std::optional<service::ServiceHandle> handle =
        world_.app.state().service.with([](ServiceSlot& slot) { return slot.take_handle(); });
  }
  // Sets the page size alone; the other limits keep their defaults.
  static protocol::TrashLimits page_of(std::uint32_t page_max) {
    protocol::TrashLimits limits;
    limits.page_max = page_max;
    return limits;
  }

  // Puts a file into the space's root and trashes it as another device would; its trash id.
  std::string trashed(const http::Space& space, const std::string& name) {
    // The space must already exist in the model, as its root id is dereferenced unchecked. A
    // workspace therefore has to be added before anything is trashed in it.
    const std::string root = *account_.model.root_id(space);
    auto made = account_.model.put_file(space, protocol::NodeId(root), name,
                                        test_support::Content::text(name));
    EXPECT_TRUE(made.has_value());
    EXPECT_TRUE(account_.model.trash_as_other(space, made->id).has_value());
    // The id wanted is that of the trash record, which is what `trash_restore` takes, so it is
    // looked up by name. Names must be unique within one space's trash, or the first match is
    // returned.
    for (const auto& record : account_.model.trash(space)) {
      if (record.item.name == name) return record.item.id;
    }
    // Marks the test as failed without stopping it; the caller goes on with an empty id.
    ADD_FAILURE() << name << " is not in the trash";
    return {};
  }

  std::vector<DirectAnswer> invoke(std::string name, std::string arguments) {
    return invoke_inline(world_.app, std::move(name), std::move(arguments));
  }
  // The resolved page or list, parsed; fails the test on a rejection.
  nlohmann::json answered(std::string name, std::string arguments) {
    const std::vector<DirectAnswer> answers = invoke(name, arguments);
    EXPECT_EQ(answers.size(), 1u) << name;
    // Anything but a single resolve gives back a null JSON value, so a caller that indexes the
    // result should first assert its type or size.
    if (answers.size() != 1 || answers[0].first != AnswerKind::Resolve) {
      ADD_FAILURE() << name << " " << arguments << " was not resolved";
      return nullptr;
    }
    return nlohmann::json::parse(answers[0].second);
  }
  static std::vector<std::string> names_of(const nlohmann::json& page) {
    std::vector<std::string> names;
    for (const auto& item : page["items"]) names.push_back(item["name"]);
    return names;
  }
  std::vector<std::string> log() const { return test_support::log_lines_in(world_.home / "logs"); }
  // Looks in the server's model, not on the disk, and only directly under the space's root.
  bool exists(const http::Space& space, const std::string& name) const {
    return account_.model.entry_at(space, "/" + name).has_value();
  }

  test_support::SignedInAccount account_;
  test_support::BridgeApp world_;
  std::unique_ptr<test_support::TestService> service_;
};

// Five items at two a page make pages of 2, 2 and 1. Restoring two of them, with an unknown id
// between, must leave 5 - 2 = 3 in the trash.
TEST_F(TrashCommandsTest, PagesThroughTheTrashAndRestoresWhatTheServerLets) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) trashed(kPersonal, name);
  run(page_of(2));
  EXPECT_EQ(invoke("trash_available", "{}"), resolved_with("true"));

  std::vector<std::string> listed;
  std::vector<nlohmann::json> pages;
  // A null cursor asks for the first page; each later turn sends the `next_cursor` of the page
  // before.
  nlohmann::json cursor = nullptr;
  do {
    pages.push_back(answered("trash_list", nlohmann::json{{"cursor", cursor}}.dump()));
    ASSERT_TRUE(pages.back().is_object());
    for (const std::string& name : names_of(pages.back())) listed.push_back(name);
    // The limit of five pages ends the loop even if `has_more` never turns false; the assertion
    // after it then reports the wrong count.
    cursor = pages.back()["next_cursor"];
  } while (pages.back()["has_more"] == true && pages.size() < 5);
  ASSERT_EQ(pages.size(), 3u);
  // Compared without order: the test asks that each item is listed once, not in which sequence.
  EXPECT_THAT(listed, testing::UnorderedElementsAre("a.txt", "b.txt", "c.txt", "d.txt", "e.txt"));
  EXPECT_EQ(pages[0]["items"].size(), 2u) << "the server's page size";
  EXPECT_TRUE(pages[1]["next_cursor"].is_string());
  EXPECT_EQ(pages[2]["items"].size(), 1u);
  EXPECT_TRUE(pages[2]["next_cursor"].is_null()) << "the last page";
  EXPECT_EQ(pages[2]["has_more"], false);
  // The page gives no size of its own. The service takes it from the server's limits and puts it
  // into the request.
  EXPECT_THAT(account_.last_request("GET trash").target, testing::HasSubstr("limit=2"));

  // One item restored, one the server no longer has, one restored: a result each, in order.
  const std::string first = pages[0]["items"][0]["id"];
  // The two ids come from different pages, so ids stay usable after the listing has moved on.
  const std::string second = pages[1]["items"][0]["id"];
  const std::string first_name = pages[0]["items"][0]["name"];
  const std::string second_name = pages[1]["items"][0]["name"];
  const nlohmann::json results =
      answered("trash_restore", nlohmann::json{{"ids", {first, "gone-1", second}}}.dump());
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["id"], first);
  EXPECT_EQ(results[0]["status"], "restored");
  EXPECT_TRUE(results[0]["error"].is_null());
  EXPECT_EQ(results[0]["entry"]["name"], first_name);
  // The whole object is compared, so a failed item must still carry every field, with false, zero
  // and null where a restored one has values.
  EXPECT_EQ(results[1], nlohmann::json::parse(R"({"id":"gone-1","status":"error",)"
                                              R"("error":"not_found","renamed":false,)"
                                              R"("relocated":false,"restored_items":0,)"
                                              R"("entry":null})"));
  EXPECT_EQ(results[2]["status"], "restored");
  EXPECT_TRUE(exists(kPersonal, first_name));
  EXPECT_TRUE(exists(kPersonal, second_name));
  EXPECT_EQ(account_.model.trash(kPersonal).size(), 3u);
  // The count is of items restored over items asked for: three ids with one unknown give 2 of 3.
  EXPECT_THAT(log(), testing::Contains("INFO ripristino dal cestino: 2 su 3 elementi"));
  // The command may be recorded after the answer has come, hence the wait. The comparison that
  // follows expects one `SyncNow` for the whole request, not one for each restored item.
  ASSERT_TRUE(service_->fleet->wait_for_messages(1, kPatience));
  EXPECT_EQ(service_->fleet->messages(), std::vector<service::FleetMessage>{service::FleetMessage(
                                             service::Command(service::Command::SyncNow{}))});
}

TEST_F(TrashCommandsTest, AWorkspaceHasATrashOfItsOwn) {
  // Added before `trashed` is called for it, since that needs the workspace's root id.
  const http::Space team =
      account_.model.add_workspace({.id = "ws-7", .name = "Team", .root_id = "w0"});
  // One item in each trash, under different names, so a listing that mixed the two spaces or
  // picked the wrong one would show it.
  trashed(kPersonal, "personale.txt");
  const std::string id = trashed(team, "team.txt");
  run(page_of(50));
  EXPECT_EQ(invoke("trash_available", R"({"workspace":"ws-7"})"), resolved_with("true"));

  const nlohmann::json page = answered("trash_list", R"({"workspace":"ws-7","cursor":null})");
  EXPECT_EQ(names_of(page), std::vector<std::string>{"team.txt"});
  EXPECT_THAT(account_.last_request("GET trash").target,
              testing::HasSubstr("/workspaces/ws-7/trash"));
  // A null workspace means the personal archive, and a missing cursor means the first page.
  EXPECT_EQ(names_of(answered("trash_list", R"({"workspace":null})")),
            std::vector<std::string>{"personale.txt"});

  const nlohmann::json results =
      answered("trash_restore", nlohmann::json{{"ids", {id}}, {"workspace", "ws-7"}}.dump());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["status"], "restored");
  EXPECT_TRUE(exists(team, "team.txt"));
  EXPECT_FALSE(exists(kPersonal, "team.txt"));
  // The log line names the workspace, where the personal restore's line has no space in it.
  EXPECT_THAT(log(),
              testing::Contains("INFO ripristino dal cestino dello spazio ws-7: 1 su 1 elementi"));
}

// The command has no shortcut for an empty list: the service call still runs, logs 0 of 0, and has
// the fleet told to sync.
TEST_F(TrashCommandsTest, AnEmptyListOfIdsIsPassedOnAndAnswersAnEmptyList) {
  trashed(kPersonal, "a.txt");
  run(page_of(50));
  EXPECT_EQ(invoke("trash_restore", R"({"ids":[]})"), resolved_with("[]"));
  EXPECT_EQ(account_.model.trash(kPersonal).size(), 1u);
  EXPECT_THAT(log(), testing::Contains("INFO ripristino dal cestino: 0 su 0 elementi"));
  EXPECT_TRUE(service_->fleet->wait_for_messages(1, kPatience)) << "sync_now is sent all the same";
}

// The cursor is not checked on this side. The server's 400 comes back as its error code together
// with the HTTP status, which tells it apart from the rejection for a missing trash.
TEST_F(TrashCommandsTest, TheServersRefusalIsTheRejection) {
  run(page_of(50));
  EXPECT_EQ(invoke("trash_list", R"({"cursor":"no-such-cursor"})"),
            rejected_with(R"({"kind":"server","code":"invalid_request","retry_after_s":null,)"
                          R"("http_status":400})"));
}

TEST_F(TrashCommandsTest, AFaultInsideTheRequestIsInternal) {
  auto api = std::make_shared<testing::NiceMock<test_support::MockSyncApi>>();
  // Two unrelated exception types, one for each request, must give the same answer, and the text
  // of the first must not reach the page.
  ON_CALL(*api, trash_page).WillByDefault(testing::Throw(std::runtime_error("guasto")));
  ON_CALL(*api, restore_from_trash).WillByDefault(testing::Throw(std::bad_alloc()));
  run(page_of(50), api);
  EXPECT_EQ(invoke("trash_list", "{}"), rejected_with(R"({"kind":"internal"})"));
  EXPECT_EQ(invoke("trash_restore", R"({"ids":["t1"]})"), rejected_with(R"({"kind":"internal"})"));
}

// Each row puts the slot into a state from which `trash_access` gives no context. Availability
// then answers false, while the listing and the restore reject, and the server's request count
// must not move.
TEST_F(TrashCommandsTest, WithoutAServiceThatHasATrashNothingIsAsked) {
  const std::string id = trashed(kPersonal, "a.txt");
  // The first row changes nothing and relies on the slot being stopped in a fresh application; the
  // end of the loop brings it back to that state for the next row.
  const struct {
    const char* label;
    std::function<void()> state;
  } rows[] = {
      {"stopped", [] {}},
      {"starting",
       [this] {
         world_.app.state().service.with(
             [](ServiceSlot& slot) { slot.state = ServiceSlot::Starting{}; });
       }},
      {"failed",
       [this] {
         world_.app.state().service.with([](ServiceSlot& slot) {
           slot.state = ServiceSlot::Failed{
               service::ServiceErrorView::of(service::ServiceErrorKind::Network)};
         });
       }},
      {"running against a server without a trash", [this] { run(std::nullopt); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    row.state();
    // Counted after the state is set up, so that requests made while starting a service are not
    // blamed on the commands.
    const std::size_t requests = account_.server->requests().size();
    for (const char* workspace : {"{}", R"({"workspace":"ws-1"})"}) {
      EXPECT_EQ(invoke("trash_available", workspace), resolved_with("false"));
    }
    EXPECT_EQ(invoke("trash_list", "{}"), rejected_with(kNoTrash));
    EXPECT_EQ(invoke("trash_list", R"({"cursor":"p1","workspace":"ws-1"})"),
              rejected_with(kNoTrash));
    // The id is a real one in the trash, so the rejection can only come from the lack of a trash
    // to reach, not from an unknown item.
    EXPECT_EQ(invoke("trash_restore", nlohmann::json{{"ids", {id}}}.dump()),
              rejected_with(kNoTrash));
    EXPECT_EQ(account_.server->requests().size(), requests);
    // The handle is taken out first, as in the last row a service is running. Overwriting the
    // state straight away would destroy the handle inside the access to the slot.
    stop();
    world_.app.state().service.with([](ServiceSlot& slot) { slot.state = ServiceSlot::Stopped{}; });
  }
  EXPECT_EQ(account_.model.trash(kPersonal).size(), 1u);
}

TEST_F(TrashCommandsTest, ArgumentsAreCheckedBeforeTheService) {
  // With a working trash behind the commands, a rejection here can only be about the arguments.
  run(page_of(50));
  const std::size_t requests = account_.server->requests().size();
  // Only the start of each message is compared, up to the argument and command names. The leading
  // quote is there because such a rejection is a plain JSON string, not an error object.
  const struct {
    const char* name;
    const char* arguments;
    const char* starts;
  } rows[] = {
      {"trash_restore", "{}", "\"invalid args `ids` for command `trash_restore`"},
      {"trash_restore", R"({"ids":[1]})", "\"invalid args `ids` for command `trash_restore`"},
      {"trash_restore", R"({"ids":["a"],"workspace":3})",
       "\"invalid args `workspace` for command `trash_restore`"},
      {"trash_list", R"({"cursor":5})", "\"invalid args `cursor` for command `trash_list`"},
      {"trash_available", R"({"workspace":false})",
       "\"invalid args `workspace` for command `trash_available`"},
  };
  for (const auto& row : rows) {
    const std::vector<DirectAnswer> answers = invoke(row.name, row.arguments);
    ASSERT_EQ(answers.size(), 1u) << row.arguments;
    EXPECT_EQ(answers[0].first, AnswerKind::Reject) << row.arguments;
    EXPECT_THAT(answers[0].second, testing::StartsWith(row.starts)) << row.arguments;
  }
  // Bad arguments end the command in `take_args`, before a context is borrowed, so nothing reached
  // the server.
  EXPECT_EQ(account_.server->requests().size(), requests);
}

}  // namespace commands_trash_commands_test
}  // namespace
}  // namespace app::commands
