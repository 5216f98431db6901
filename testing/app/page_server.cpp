#include "testing/app/page_server.h"

#include <chrono>

#include <httplib.h>

#include "app/assets/serve_asset.h"
#include "platform/check.h"
#include "testing/wait_limit.h"

namespace test_support {

PageServer::PageServer(const app::assets::FrontEndAssets& assets, const Routes& routes)
    : server_(std::make_unique<httplib::Server>()) {
  // A browser on a starved core may send its request seconds after its connection was
  // accepted; the library's default wait (5 s) then closes the connection unanswered, and the
  // browser reports the load as failed (ERR_SOCKET_NOT_CONNECTED), a case red for the machine's
  // speed. So a connection waits for its request as long as a test waits for any effect, and
  // serves that one request only: an idle connection kept for a next one would hold a worker
  // for as long, and a browser keeps many. The pool is wide enough for the connections a
  // browser opens ahead and may leave unused, and for the bridge's event streams.
  const auto patience = static_cast<time_t>(wait_limit().count());
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(patience);
  server_->set_read_timeout(patience, 0);
  server_->set_write_timeout(patience, 0);
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The server takes the first route that matches, and the page's answers every path.
  if (routes) routes(*server_);
  server_->Get(".*", [&assets](const httplib::Request& request, httplib::Response& response) {
    auto answer = app::assets::serve_asset(assets, request.path);
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    // The page must not be kept between test runs of a changed build.
    response.set_header("Cache-Control", "no-store");
    if (answer.status == 200) {
      response.set_content(std::move(answer.body), answer.content_type);
    }
  });
  const int port = server_->bind_to_any_port("127.0.0.1");
  CHECK(port > 0, "the page server could not bind a loopback port");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PageServer::~PageServer() { stop(); }

void PageServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

}  // namespace test_support
