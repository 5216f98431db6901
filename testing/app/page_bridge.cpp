/*
 * Carries a browser page's commands into the application and its events back out over HTTP. An
 * invoke is parsed on the server's thread, handed over under `main_loop_`, then waited for on a
 * record of its own that the reply fills from whichever thread answers. In the other direction the
 * shell's hook formats each emission and queues it for every open stream, and each stream's
 * content provider drains its own queue. The hook and the streams share `streams_`, but the invoke
 * and archive routes use the bridge itself, so call `close`, stop the server, and only then
 * destroy the bridge.
 */
#include "testing/app/page_bridge.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include <httplib.h>

#include "app/commands/dispatcher.h"
#include "app/core/app.h"
#include "app/core/invocation.h"
#include "app/core/shell.h"
#include "app/gtk/page_message.h"
#include "http/sync_api.h"

namespace test_support {
namespace {

// A stream with nothing to say sends a comment this often, so a page that went away is noticed
// and its stream ends.
constexpr std::chrono::seconds kQuietStream{1};

std::string reject_envelope(std::string_view why) {
  // The envelope takes JSON text, so the reason is dumped first, which quotes and escapes it.
  return app::shell::envelope(app::shell::AnswerKind::Reject, nlohmann::json(why).dump());
}

// One server-sent event; every line of the payload goes on a data line of its own.
std::string event_message(const std::string& event, const std::string& payload) {
  std::string message = "event: " + event + "\n";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = payload.find('\n', start);
    // On the last line `end` is npos, and `substr` cuts the oversized length at the payload's end.
    // "a\nb" becomes "data: a" and "data: b"; an empty payload still gets one data line.
    message += "data: " + payload.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The blank line ends the event; without it the browser would not deliver it.
  return message + "\n";
}

}  // namespace

PageBridge::PageBridge(AppHarness& harness) : harness_(harness) {
  harness_.shell->set_on_call([streams = streams_](const ShellCall& call) {
    const auto payload = [](const std::string& text) {
      return text == FakeShell::kNone ? std::string("null") : text;
    };
    // `emit_to` has the window's label in front, so its event and payload sit one place later than
    // in `emit_all`. Emissions to other windows are dropped.
    if (call.op == "emit_all" && call.args.size() == 2) {
      streams->publish(event_message(call.args[0], payload(call.args[1])));
    } else if (call.op == "emit_to" && call.args.size() == 3 &&
               call.args[0] == app::kMainWindowLabel) {
      streams->publish(event_message(call.args[1], payload(call.args[2])));
    }
  });
}

PageBridge::~PageBridge() { harness_.shell->set_on_call(nullptr); }

void PageBridge::close() {
  std::lock_guard lock(streams_->mutex);
  // Set under the mutex, so a stream about to wait cannot miss it. It is never cleared: a stream
  // that connects later ends at its first turn.
  streams_->closed = true;
  streams_->changed.notify_all();
}

void PageBridge::Streams::publish(const std::string& message) {
  std::lock_guard lock(mutex);
  for (const auto& stream : open) stream->messages.push_back(message);
  changed.notify_all();
}

void PageBridge::invoke(const std::string& body, std::string& answer) {
  // Parsing without exceptions turns malformed text into a discarded value, which is no object and
  // so is rejected below like any other bad message.
  const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    answer = reject_envelope("message names no command");
    return;
  }
  // A message without "args" passes "{}" on to the command.
  const nlohmann::json args = message.value("args", nlohmann::json::object());
  struct Pending {
    std::mutex mutex;  // guards envelope
    std::condition_variable came;
    std::optional<std::string> envelope;
  };
  // Shared with the reply, which may still answer after this request timed out and its stack is
  // gone.
  auto pending = std::make_shared<Pending>();
  app::shell::Invocation invocation{
      message["command"].get<std::string>(), args.dump(), std::string(app::kMainWindowLabel),
      app::shell::Reply([pending](app::shell::AnswerKind kind, std::string json) {
        std::lock_guard lock(pending->mutex);
        pending->envelope = app::shell::envelope(kind, json);
        pending->came.notify_all();
      })};
  bool taken = false;
  {
    // Held only for the handover, so a slow command does not keep other invokes waiting.
    // `pending->mutex` is not held here, since the command may answer before the handler returns.
    std::lock_guard lock(main_loop_);
    taken = app::main::invoke_handler(harness_.app(), invocation);
  }
  if (!taken) {
    answer = reject_envelope("unknown command: " + invocation.name);
    return;
  }
  std::unique_lock lock(pending->mutex);
  // An answer that came during the handover is found at once, as the condition is checked before
  // waiting.
  if (pending->came.wait_for(lock, harness_.wait(),
                             [&] { return pending->envelope.has_value(); })) {
    answer = *pending->envelope;
  } else {
    answer = reject_envelope("no answer within the wait");
  }
}

void PageBridge::add_routes(httplib::Server& server) {
  server.Post("/__bridge/invoke",
              [this](const httplib::Request& request, httplib::Response& response) {
                std::string answer;
                invoke(request.body, answer);
                response.set_header("Cache-Control", "no-store");
                response.set_content(answer, "application/json");
              });

  server.Get("/__bridge/events",
             [streams = streams_](const httplib::Request&, httplib::Response& response) {
               auto stream = std::make_shared<Streams::Stream>();
               {
                 std::lock_guard lock(streams->mutex);
                 // Opened before the first content is asked for, so events emitted in between are
                 // queued.
                 streams->open.insert(stream);
               }
               response.set_header("Cache-Control", "no-store");
               // The server calls the provider again and again until it reports done or returns
               // false; each call waits for at most one quiet period.
               response.set_chunked_content_provider(
                   "text/event-stream",
                   [streams, stream](std::size_t, httplib::DataSink& sink) {
                     std::deque<std::string> ready;
                     {
                       std::unique_lock lock(streams->mutex);
                       streams->changed.wait_for(lock, kQuietStream, [&] {
                         return streams->closed || !stream->messages.empty();
                       });
                       // Checked before the queue, so messages still waiting at `close` are not
                       // sent.
                       if (streams->closed) {
                         sink.done();
                         return true;
                       }
                       // Takes the whole queue under the lock and writes after releasing it: a
                       // slow page must not block `publish`, which runs on the thread that emits.
                       ready.swap(stream->messages);
                     }
                     if (ready.empty()) ready.push_back(": quiet\n\n");
                     for (const std::string& message : ready) {
                       if (!sink.write(message.data(), message.size())) return false;
                     }
                     return true;
                   },
                   [streams, stream](bool) {
                     // Runs when the response is over, whether it succeeded or not; otherwise
                     // `publish` would go on filling a queue that nobody drains.
                     std::lock_guard lock(streams->mutex);
                     streams->open.erase(stream);
                   });
             });

  server.Get("/__bridge/archive",
             [this](const httplib::Request& request, httplib::Response& response) {
               const std::optional<protocol::Entry> entry = harness_.account.model.entry_at(
                   http::Space::personal(), request.get_param_value("path"));
               // Stays null when the path holds nothing, so the test reads "null" instead of an
               // error.
               nlohmann::json answer = nullptr;
               if (entry) answer = {{"name", entry->name}, {"size", entry->size}};
               response.set_header("Cache-Control", "no-store");
               response.set_content(answer.dump(), "application/json");
             });
}

}  // namespace test_support
