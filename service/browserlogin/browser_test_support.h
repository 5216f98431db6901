// Test support of the browser sign-in's tests: a raw-socket client that plays the browser, the
// page texts of the catalogues, and the log file the attempt writes to.
#pragma once

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"
#include "service/browserlogin/result_page.h"
#include "service/logfile.h"

namespace service::browserlogin::test {

inline BrowserPageTexts catalogue_texts() {
  BrowserPageTexts texts;
  texts.italian = {
      "Velucarta",
      "Accesso eseguito. Puoi chiudere questa scheda e tornare all'app.",
      "Accesso annullato. Puoi chiudere questa scheda; per collegare il computer riprova "
      "dall'app.",
      "La richiesta di accesso è scaduta. Puoi chiudere questa scheda e riprovare dall'app.",
      "Questa richiesta di accesso non è valida o è già stata usata. Puoi chiudere questa scheda "
      "e riprovare dall'app.",
      "Accesso non riuscito. Puoi chiudere questa scheda e riprovare dall'app.",
  };
  texts.english = {
      "Velucarta",
      "Signed in. You can close this tab and go back to the app.",
      "Sign-in cancelled. You can close this tab; to connect the computer, try again from the "
      "app.",
      "The sign-in request has expired. You can close this tab and try again from the app.",
      "This sign-in request is not valid or has already been used. You can close this tab and "
      "try again from the app.",
      "Sign-in failed. You can close this tab and try again from the app.",
  };
  return texts;
}

// What came back on a connection.
struct Reply {
  std::string bytes;
  bool closed = false;  // the listener closed (or reset) its side

  bool unanswered() const { return closed && bytes.empty(); }
  int status() const {
    return bytes.size() >= 12 && bytes.starts_with("HTTP/1.1 ") ? std::stoi(bytes.substr(9, 3))
                                                                : 0;
  }
};

// One browser connection to the listener, used by one thread.
class Browser {
 public:
  explicit Browser(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_.valid() &&
                 ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    EXPECT_TRUE(connected_) << "no connection to the listener";
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until the listener closes its side or `limit` passes.
  Reply read(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    Reply reply;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return reply;
      pollfd poll_fd{fd_.get(), POLLIN, 0};
      if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return reply;
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reply.closed = true;
        return reply;
      }
      reply.bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  platform::std_fs::UniqueFd fd_;
  bool connected_ = false;
};

// One request on a fresh connection, and what came back.
inline Reply exchange(std::uint16_t port, std::string_view request,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  Browser browser(port);
  browser.send(request);
  return browser.read(limit);
}

inline std::string get(std::string_view target, std::string_view headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "\r\n";
}

// The log of the test's process, in a folder of its own.
class TestLog {
 public:
  TestLog() { EXPECT_TRUE(logfile::init(dir_.path()).has_value()); }

  std::string text() const {
    std::ifstream in(dir_ / std::string(logfile::kFileName));
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The number of lines ending in `message` after their stamp and level.
  std::size_t count(std::string_view level, std::string_view message) const {
    std::istringstream lines(text());
    std::size_t found = 0;
    const std::string tail = " " + std::string(level) + " " + std::string(message);
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with(tail) && line.find(' ') + tail.size() == line.size()) ++found;
    }
    return found;
  }

 private:
  platform::std_fs::test::ScratchDir dir_;
};

}  // namespace service::browserlogin::test
