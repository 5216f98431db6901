// An update site on loopback for the update check's and the updater's tests: HTTPS on 127.0.0.1
// with the test CA's certificate (a client reaches it as "https://localhost:<port>"), serving
// files a test puts at paths ("/stable/latest.json", "/stable/latest.json.sig", a package), a
// 404 for every other path. Before what a path's file serves, a test may script the answers of
// that path's next requests: another status or body, extra headers (a redirect's Location), a
// body sent chunked without a length, one cut off before its declared length, or one that stops
// arriving part of the way (the connection held open, nothing more sent, until the site is
// destroyed or the client leaves, at most a minute). Every request is counted per path and logged
// in order. A body is only ever written while the client reads it: a client that goes away ends its
// answer.
//
// Thread-safe: the server's threads answer while the test changes files and reads the counts.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/test_ca.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace test_support {

struct SiteAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent in chunks, with no Content-Length.
  bool chunked = false;
  // The connection ends after this many bytes of the body, its full length declared.
  std::optional<std::size_t> cut_after;
  // After this many bytes of the body, its full length declared, nothing more is sent while the
  // connection stays open.
  std::optional<std::size_t> stall_after;

  static SiteAnswer with_status(int status) {
    return {status, {}, {}, false, std::nullopt, std::nullopt};
  }
  static SiteAnswer with_body(std::string body) {
    return {200, std::move(body), {}, false, std::nullopt, std::nullopt};
  }
  static SiteAnswer chunked_body(std::string body) {
    return {200, std::move(body), {}, true, std::nullopt, std::nullopt};
  }
  static SiteAnswer cut_body(std::string body, std::size_t after) {
    return {200, std::move(body), {}, false, after, std::nullopt};
  }
  static SiteAnswer stalled_body(std::string body, std::size_t after) {
    return {200, std::move(body), {}, false, std::nullopt, after};
  }
  static SiteAnswer redirect(std::string location) {
    return {302, {}, {{"Location", std::move(location)}}, false, std::nullopt, std::nullopt};
  }
};

class UpdateSite {
 public:
  explicit UpdateSite(const TestCa& ca);
  ~UpdateSite();
  UpdateSite(const UpdateSite&) = delete;
  UpdateSite& operator=(const UpdateSite&) = delete;

  // "https://localhost:<port>", no trailing "/".
  std::string url() const;

  // Serves `body` with 200 at `path` from now on; `remove` makes the path a 404 again.
  void put(std::string path, std::string body);
  void remove(const std::string& path);
  // The answers of the next requests of `path`, in order, before its file serves again.
  void script(std::string path, std::vector<SiteAnswer> answers);

  // Requests of `path` so far.
  std::size_t requests(std::string_view path) const;
  // Every path requested, in order.
  std::vector<std::string> request_log() const;

 private:
  // What a stalled answer waits for.
  struct Closing {
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;  // guarded by mutex
  };

  void serve(const httplib::Request& request, httplib::Response& response);
  void send(SiteAnswer answer, std::shared_ptr<const std::string> file,
            httplib::Response& response) const;

  const std::shared_ptr<Closing> closing_ = std::make_shared<Closing>();

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread listener_;

  mutable std::mutex site_mutex_;  // guards every member below
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files_;
  std::map<std::string, std::deque<SiteAnswer>, std::less<>> scripts_;
  std::vector<std::string> log_;
};

}  // namespace test_support
