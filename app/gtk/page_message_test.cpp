/*
 * Sends messages through the router with a handler that knows a single command, and checks the
 * answer, the taken invocations and the log. Answers pass through the envelope and are opened
 * again, so the tests see what the page would see. Separate tests then compare the envelope's
 * exact text.
 */
#include "app/gtk/page_message.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"

namespace app::shell {
namespace {
namespace gtk_page_message_test {

using nlohmann::json;
using testing_support::IsOk;

constexpr std::string_view kOurPage = "velucarta://app/index.html";

struct Answer {
  AnswerKind kind;
  json value;
};

class PageMessageTest : public ::testing::Test {
 protected:
  // Sends the log to this test's own scratch directory, where lines() reads it back. The assertion
  // stops the test if the log cannot be opened.
  void SetUp() override { ASSERT_THAT(service::logfile::init(scratch_.path()), IsOk()); }

  // Routes one message and gives the answer as the page would open the envelope.
  std::optional<Answer> route(PageMessage message, std::string_view uri = kOurPage,
                              std::string_view label = "main") {
    // The count taken before the call tells a new answer from an older one: if it has not grown,
    // nothing was answered yet and route gives an empty optional.
    const std::size_t before = answers_->size();
    // The answers outlive the call: a taken invocation may be answered (or dropped) later.
    Reply reply([answers = answers_](AnswerKind kind, std::string text) {
      const json opened = json::parse(envelope(kind, text));
      answers->push_back(Answer{opened["ok"] ? AnswerKind::Resolve : AnswerKind::Reject,
                                opened[opened["ok"] ? "value" : "error"]});
    });
    route_page_message(table_, handler_, label, uri, std::move(message), std::move(reply));
    if (answers_->size() == before) return std::nullopt;
    return answers_->back();
  }

  std::vector<std::string> lines() const { return test_support::log_lines_in(scratch_.path()); }

  platform::std_fs::test::ScratchDir scratch_;
  std::shared_ptr<std::vector<Answer>> answers_ = std::make_shared<std::vector<Answer>>();
  access::AccessTable table_ = access::build_table();
  std::vector<Invocation> taken_;
  // Returning false before touching the invocation matters, because the router then uses its name
  // and reply for the refusal. On "status" the whole invocation is moved out, so its reply stays
  // unanswered in the list.
  CommandHandler handler_ = [this](Invocation& invocation) {
    if (invocation.name != "status") return false;
    taken_.push_back(std::move(invocation));
    return true;
  };
};

// The arguments are marked as JSON whatever the text holds, so a case can pass "{nope" to reach
// the router's own check.
PageMessage command(std::string name, std::string arguments = "{}") {
  PageMessage message;
  message.command = std::move(name);
  message.arguments_kind = PageMessage::Arguments::Json;
  message.arguments_json = std::move(arguments);
  return message;
}

PageMessage operation(std::string key) {
  PageMessage message;
  message.operation = std::move(key);
  return message;
}

TEST_F(PageMessageTest, CommandReachesTheDispatcherAndIsAnsweredLater) {
  // No answer is expected yet, as the handler only stores the invocation. The label differs from
  // the default to show that it is carried through.
  EXPECT_FALSE(route(command("status", R"({"a":1})"), kOurPage, "pannello").has_value());
  // An assertion, not an expectation, since the lines below read the first element.
  ASSERT_EQ(taken_.size(), 1u);
  EXPECT_EQ(taken_[0].name, "status");
  EXPECT_EQ(taken_[0].arguments, R"({"a":1})");
  EXPECT_EQ(taken_[0].window_label, "pannello");
  EXPECT_TRUE(lines().empty());
}

TEST_F(PageMessageTest, BytesArriveWithoutArguments) {
  // The helper still fills in "{}" as argument text. The empty optional below shows that the
  // router ignores this text when the kind is Bytes.
  PageMessage bytes = command("status");
  bytes.arguments_kind = PageMessage::Arguments::Bytes;
  route(std::move(bytes));
  ASSERT_EQ(taken_.size(), 1u);
  EXPECT_EQ(taken_[0].arguments, std::nullopt);
}

TEST_F(PageMessageTest, BadInputIsRefusedWithALogLineAndNothingRun) {
  PageMessage unreadable = command("status");
  unreadable.arguments_kind = PageMessage::Arguments::Unreadable;
  // The expected line is the complete log line, level word and prefix included, so rewording a
  // refusal in the router needs a change here.
  struct Case {
    const char* what;
    PageMessage message;
    std::string_view uri;
    const char* line;
  };
  const Case cases[] = {
      {"a page not ours", command("status"), "https://example.org/",
       "AVVISO messaggio della pagina rifiutato: page not ours"},
      {"our scheme, another host", command("status"), "velucarta://evil/index.html",
       "AVVISO messaggio della pagina rifiutato: page not ours"},
      {"no page yet", command("status"), "",
       "AVVISO messaggio della pagina rifiutato: page not ours"},
      {"an operation outside the table", operation("window:set_title"), kOurPage,
       "AVVISO messaggio della pagina rifiutato: operation not allowed: window:set_title"},
      {"unreadable arguments", unreadable, kOurPage,
       "AVVISO messaggio della pagina rifiutato: unreadable arguments of status"},
      {"arguments that are not JSON", command("status", "{nope"), kOurPage,
       "AVVISO messaggio della pagina rifiutato: unreadable arguments of status"},
      {"nothing named", PageMessage{}, kOurPage,
       "AVVISO messaggio della pagina rifiutato: message names no command"},
      {"an unknown command", command("format_disk"), kOurPage,
       "AVVISO messaggio della pagina rifiutato: unknown command: format_disk"},
  };
  for (const Case& c : cases) {
    // Clears what the earlier cases logged, so the list can be compared whole and a second line
    // for one refusal would fail.
    std::filesystem::remove(std::filesystem::path(scratch_.path()) / "velucarta.log");
    const auto answer = route(c.message, c.uri);
    ASSERT_TRUE(answer.has_value()) << c.what;
    EXPECT_EQ(answer->kind, AnswerKind::Reject) << c.what;
    // A refusal carries its reason as a JSON string, not as an error object.
    EXPECT_TRUE(answer->value.is_string()) << c.what;
    EXPECT_EQ(lines(), std::vector<std::string>{c.line}) << c.what;
  }
  // Checked once after the loop: none of the refused messages may have reached the handler, even
  // those that name the known command.
  EXPECT_TRUE(taken_.empty());
}

// An admitted operation is rejected without a log line, unlike a refused one. The window label
// alone changes the outcome: "pannello" is admitted for this operation, "finestra" is not.
TEST_F(PageMessageTest, AdmittedOperationIsUnsupported) {
  const auto answer = route(operation("event:listen"), kOurPage, "pannello");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->kind, AnswerKind::Reject);
  EXPECT_EQ(answer->value, "unsupported");
  EXPECT_TRUE(lines().empty());
  // The same operation from a window that is not ours is outside the table.
  const auto foreign = route(operation("event:listen"), kOurPage, "finestra");
  ASSERT_TRUE(foreign.has_value());
  EXPECT_NE(foreign->value, "unsupported");
}

TEST(PageEnvelope, KeepsTheAnswersShape) {
  EXPECT_EQ(envelope(AnswerKind::Resolve, "null"), R"({"ok":true,"value":null})");
  // The inner keys come back sorted, "a" before "b", because the answer is parsed into the plain
  // JSON type; "ok" still leads the outer object.
  EXPECT_EQ(envelope(AnswerKind::Resolve, R"({"b":1,"a":[true]})"),
            R"({"ok":true,"value":{"a":[true],"b":1}})");
  EXPECT_EQ(envelope(AnswerKind::Reject, R"({"kind":"folder_in_use","path":"/x"})"),
            R"({"ok":false,"error":{"kind":"folder_in_use","path":"/x"}})");
  // A plain string stays a string under "error" and is not wrapped in an object.
  EXPECT_EQ(envelope(AnswerKind::Reject, R"("missing argument url of login")"),
            R"({"ok":false,"error":"missing argument url of login"})");
  // An answer that is not JSON is a fault of ours, never passed on as a success.
  EXPECT_EQ(envelope(AnswerKind::Resolve, "{broken"),
            R"({"ok":false,"error":{"kind":"internal"}})");
}

}  // namespace gtk_page_message_test
}  // namespace
}  // namespace app::shell
