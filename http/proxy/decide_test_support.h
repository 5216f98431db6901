// Stand-ins for the system configuration and the environment, for the decision tests.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/proxy/decide.h"
#include "platform/check.h"

namespace http::proxy::proxy_test {

// Gives one stored answer for whatever URL is asked about; nothing changes it after construction,
// so reader threads can share an instance without a lock.
class FixedSystem final : public SystemProxySource {
 public:
  explicit FixedSystem(SystemProxyAnswer answer) : answer_(std::move(answer)) {}
  SystemProxyAnswer discover(const Url&) const override { return answer_; }

 private:
  SystemProxyAnswer answer_;
};

using MapEnv = platform::MapEnvReader;

// Records the proxy messages while a test runs.
class LogCapture {
 public:
  // The hook keeps a raw pointer to this object, so it must not outlive it; the destructor
  // replaces it with an empty one.
  LogCapture() {
    set_log_hook([this](const std::string& line) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { set_log_hook({}); }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines so far, which are then forgotten.
  std::vector<std::string> take() {
    const std::lock_guard lock(mutex_);
    // Copying out and emptying happen under one lock, so a line logged meanwhile lands in this
    // result or in the next, not in both.
    return std::exchange(lines_, {});
  }

 private:
  mutable std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
};

// Counts how often the system configuration is read.
class CountingSystem final : public SystemProxySource {
 public:
  explicit CountingSystem(std::vector<ProxyEntry> entries) : entries_(std::move(entries)) {}
  SystemProxyAnswer discover(const Url&) const override {
    ++reads;
    return SystemProxyAnswer::with_entries(entries_);
  }
  // Mutable because discover is const, atomic because discover runs on reader threads while the
  // test thread loads the count.
  mutable std::atomic<int> reads{0};

 private:
  std::vector<ProxyEntry> entries_;
};

inline Url url_of(std::string_view text) {
  auto url = Url::parse(text);
  // The dereference below needs a value.
  CHECK(url.has_value(), "a test URL that does not parse");
  return *url;
}

inline ProxyResolver resolver_with(ProxySetting setting,
                                   std::shared_ptr<const SystemProxySource> system,
                                   std::map<std::string, std::string> env = {}) {
  ProxyResolver resolver;
  resolver.setting = std::move(setting);
  resolver.system = std::move(system);
  resolver.env = std::make_shared<MapEnv>(std::move(env));
  // Far more than these in-memory sources need; a test that wants a timeout lowers the field
  // afterwards.
  resolver.system_time_limit = std::chrono::milliseconds(5'000);
  return resolver;
}

}  // namespace http::proxy::proxy_test
