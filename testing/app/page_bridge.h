// The page's way to a real application over HTTP, for a browser test of the built page against
// the real service core: `POST /__bridge/invoke` hands {"command", "args"} to
// `app::main::invoke_handler` as the main window's page would send it and answers the envelope
// the window's page opens; `GET /__bridge/events` streams what the application emits to the main
// window as server-sent events (the event's name, its payload as JSON text, "null" for none);
// `GET /__bridge/archive?path=/a.txt` tells the test what the loopback archive holds at a path
// ({"name", "size"}, or null).
//
// The invokes are handed over one at a time, as the desktop's main loop would; their answers
// may come from any thread. Events are streamed only from the moment a page connects.
//
// Thread-safe; `close` ends every stream so the server can stop.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "testing/app/app_harness.h"

namespace httplib {
class Server;
}

namespace test_support {

class PageBridge {
 public:
  explicit PageBridge(AppHarness& harness);
  // Stops listening to the shell; the server must be stopped first.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  void add_routes(httplib::Server& server);
  void close();

 private:
  // What the streams of the connected pages have still to send. Shared with the shell's hook,
  // which a service thread may be running while the bridge goes away.
  struct Streams {
    struct Stream {
      std::deque<std::string> messages;
    };
    std::mutex mutex;  // guards open, closed and the messages of every stream
    std::condition_variable changed;
    std::set<std::shared_ptr<Stream>> open;
    bool closed = false;

    void publish(const std::string& message);
  };

  void invoke(const std::string& body, std::string& answer);

  AppHarness& harness_;
  std::mutex main_loop_;  // held while an invoke is handed over
  std::shared_ptr<Streams> streams_ = std::make_shared<Streams>();
};

}  // namespace test_support
