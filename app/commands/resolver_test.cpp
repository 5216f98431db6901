/*
 * Checks which answers reach the page, in which order and how many. Each test collects them in a
 * Seen, lets its resolvers go out of scope and then compares the whole list, so a stray fallback
 * fails the test as surely as a wrong text.
 */
#include "app/commands/resolver.h"

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace app {
namespace {
namespace commands_resolver_test {

using shell::AnswerKind;

struct Seen {
  std::vector<std::pair<AnswerKind, std::string>> answers;

  // The reply's callback keeps the address of this Seen, so the Seen must outlive the resolvers it
  // hands out and must not be moved while one lives.
  Resolver resolver(Fallback fallback = Fallback::Internal) {
    return Resolver(shell::Reply([this](AnswerKind kind, std::string json) {
                      answers.emplace_back(kind, std::move(json));
                    }),
                    fallback);
  }
};

using Outcome = std::expected<int, service::ServiceErrorView>;

TEST(Resolver, AnswersAResultAWriterFailureAndAServiceError) {
  const auto write = [](int value) -> view::WriteResult {
    if (value < 0) return std::unexpected(std::string("path \"x\" is not UTF-8"));
    return std::to_string(value);
  };
  Seen seen;
  const auto answer = [&](Outcome outcome) {
    // Destroyed at the end of each call, so a fallback sent after a real answer would add a fourth
    // entry.
    Resolver resolver = seen.resolver();
    answer_outcome(resolver, outcome, write);
  };
  answer(Outcome(7));
  answer(Outcome(-1));
  answer(Outcome(
      std::unexpected(service::ServiceErrorView::of(service::ServiceErrorKind::LoginRequired))));
  EXPECT_THAT(seen.answers,
              testing::ElementsAre(
                  std::pair(AnswerKind::Resolve, std::string("7")),
                  std::pair(AnswerKind::Reject, std::string(R"("path \"x\" is not UTF-8")")),
                  std::pair(AnswerKind::Reject, std::string(R"({"kind":"login_required"})"))));
}

TEST(Resolver, AnAnsweredResolverSendsNoFallbackAndAMovedOneAnswersOnce) {
  Seen seen;
  {
    // The Null fallback would resolve "null", which the list below would show beside "true".
    Resolver first = seen.resolver(Fallback::Null);
    Resolver moved(std::move(first));
    moved.resolve("true");
  }
  EXPECT_THAT(seen.answers,
              testing::ElementsAre(std::pair(AnswerKind::Resolve, std::string("true"))));
}

// The second answer is of the other kind, which proves that resolve and reject share one flag.
TEST(ResolverDeathTest, ASecondAnswerIsABug) {
  EXPECT_DEATH(
      {
        Seen seen;
        Resolver resolver = seen.resolver();
        resolver.resolve("null");
        resolver.reject("\"again\"");
      },
      "answers its invoke once");
}

}  // namespace commands_resolver_test
}  // namespace
}  // namespace app
