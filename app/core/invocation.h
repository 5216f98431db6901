// One command invoked by the page, as the shell hands it to the command dispatcher: the name,
// the arguments, the window it came from and the way back to the page.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/core/app.h"

namespace app::shell {

// How the page's promise ends.
enum class AnswerKind { Resolve, Reject };

// The way back to the page for one invoke. It answers exactly once, from any thread: a second
// answer is ignored, and one dropped unanswered rejects with the `internal` service error, so a
// lost answer never leaves the page waiting.
class Reply {
 public:
  // Called at most once with the answer: the JSON text the promise resolves with, or the JSON
  // text of the value it is rejected with.
  using Sink = std::function<void(AnswerKind kind, std::string json)>;

  explicit Reply(Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(std::string json);
  void reject(std::string json);
  bool answered() const { return !sink_; }

 private:
  void answer(AnswerKind kind, std::string json);

  Sink sink_;
};

struct Invocation {
  std::string name;
  // The arguments as the page sent them (JSON text); none when the invoke carried raw bytes.
  std::optional<std::string> arguments;
  // The label of the window whose page invoked the command.
  std::string window_label;
  Reply reply;
};

}  // namespace app::shell
