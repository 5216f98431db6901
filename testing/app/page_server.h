// The page's own serving code over plain HTTP on 127.0.0.1, for tests that load the built page
// in a browser: every GET answers with `app::assets::serve_asset` of the request's path, status,
// content type, body and headers as the desktop window would get them. Routes of a test's own
// (the bridge to a real application) go before the page's.
//
// Thread-safe to stop from any thread; the server's threads only read the asset table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "app/assets/front_end_assets.h"

namespace httplib {
class Server;
}

namespace test_support {

class PageServer {
 public:
  using Routes = std::function<void(httplib::Server& server)>;

  // Listens on a free port of 127.0.0.1 at once.
  explicit PageServer(const app::assets::FrontEndAssets& assets = app::assets::front_end_assets(),
                      const Routes& routes = {});
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  ~PageServer();

  std::uint16_t port() const { return port_; }
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace test_support
