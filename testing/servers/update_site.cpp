#include "testing/servers/update_site.h"

#include <algorithm>
#include <chrono>

#include <httplib.h>

#include "platform/check.h"

namespace test_support {

namespace {

constexpr std::size_t kPiece = 64 * 1024;
// How long a stalled answer holds its connection when neither the site closes nor the client
// leaves: long past any stall limit a test sets, and still an end.
constexpr auto kLongestStall = std::chrono::minutes(1);

// The next piece of body[offset, end); false, which ends the answer, once the client is gone.
bool write_piece(const std::string& body, std::size_t offset, std::size_t end,
                 httplib::DataSink& sink) {
  if (offset >= end || !sink.is_writable()) return false;
  return sink.write(body.data() + offset, std::min(kPiece, end - offset));
}

}  // namespace

// `file`, when set, is the body in place of the answer's own.
void UpdateSite::send(SiteAnswer answer, std::shared_ptr<const std::string> file,
                      httplib::Response& response) const {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  std::shared_ptr<const std::string> body =
      file ? std::move(file) : std::make_shared<const std::string>(std::move(answer.body));
  if (answer.chunked) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [body](std::size_t offset, httplib::DataSink& sink) {
                                            if (offset >= body->size()) {
                                              sink.done();
                                              return true;
                                            }
                                            return write_piece(*body, offset, body->size(), sink);
                                          });
    return;
  }
  // A provider declaring no length would be asked for more until it says done: an empty body is
  // sent as one, with its length of 0.
  if (body->empty()) return;
  if (answer.stall_after) {
    const std::size_t end = std::min(*answer.stall_after, body->size());
    response.set_content_provider(
        body->size(), "application/octet-stream",
        [body, end, closing = closing_](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < end) return write_piece(*body, offset, end, sink);
          const auto give_up = std::chrono::steady_clock::now() + kLongestStall;
          std::unique_lock lock(closing->mutex);
          while (!closing->closing && std::chrono::steady_clock::now() < give_up) {
            closing->changed.wait_for(lock, std::chrono::milliseconds(50));
            if (!sink.is_writable()) break;
          }
          return false;  // the library drops the connection
        });
    return;
  }
  // Past a cut the provider gives up, and the library drops the connection.
  const std::size_t end = std::min(answer.cut_after.value_or(body->size()), body->size());
  response.set_content_provider(
      body->size(), "application/octet-stream",
      [body, end](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return write_piece(*body, offset, end, sink);
      });
}

UpdateSite::UpdateSite(const TestCa& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.server_cert_file().c_str(),
                                                   ca.server_key_file().c_str())) {
  CHECK(server_->is_valid(), "the update site's certificate loads");
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  CHECK(port_ > 0, "the update site binds a loopback port");
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_->is_running()) {
    CHECK(std::chrono::steady_clock::now() < deadline, "the update site starts listening");
    std::this_thread::yield();
  }
}

UpdateSite::~UpdateSite() {
  {
    std::lock_guard lock(closing_->mutex);
    closing_->closing = true;
  }
  closing_->changed.notify_all();
  server_->stop();
  listener_.join();
}

std::string UpdateSite::url() const { return "https://localhost:" + std::to_string(port_); }

void UpdateSite::put(std::string path, std::string body) {
  std::lock_guard lock(site_mutex_);
  files_[std::move(path)] = std::make_shared<const std::string>(std::move(body));
}

void UpdateSite::remove(const std::string& path) {
  std::lock_guard lock(site_mutex_);
  files_.erase(path);
}

void UpdateSite::script(std::string path, std::vector<SiteAnswer> answers) {
  std::lock_guard lock(site_mutex_);
  auto& queue = scripts_[std::move(path)];
  for (auto& answer : answers) queue.push_back(std::move(answer));
}

std::size_t UpdateSite::requests(std::string_view path) const {
  std::lock_guard lock(site_mutex_);
  return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), path));
}

std::vector<std::string> UpdateSite::request_log() const {
  std::lock_guard lock(site_mutex_);
  return log_;
}

void UpdateSite::serve(const httplib::Request& request, httplib::Response& response) {
  SiteAnswer answer = SiteAnswer::with_status(404);
  std::shared_ptr<const std::string> file;
  {
    std::lock_guard lock(site_mutex_);
    log_.push_back(request.path);
    if (auto script = scripts_.find(request.path);
        script != scripts_.end() && !script->second.empty()) {
      answer = std::move(script->second.front());
      script->second.pop_front();
    } else if (auto found = files_.find(request.path); found != files_.end()) {
      answer.status = 200;
      file = found->second;
    }
  }
  send(std::move(answer), std::move(file), response);
}

}  // namespace test_support
