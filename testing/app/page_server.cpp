#include "testing/app/page_server.h"

#include <chrono>

#include <httplib.h>

#include "app/assets/serve_asset.h"
#include "platform/check.h"

namespace test_support {

PageServer::PageServer(const app::assets::FrontEndAssets& assets, const Routes& routes)
    : server_(std::make_unique<httplib::Server>()) {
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
