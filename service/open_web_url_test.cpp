// The opener runs in a child process whose XDG folders and PATH are the test's own, so what
// GIO finds as the handler (or the xdg-open it falls back to) is a script that records the
// link it was given.
#include "service/open_web_url.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"

namespace service {
namespace {
namespace open_web_url_test {

using namespace std::chrono_literals;
using platform::std_fs::test::ScratchDir;

class OpenWebUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("empty");
    dir_.mkdir("config");
    dir_.mkdir("data/applications");
    dir_.write("bin/record-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record_ + ".tmp' && /bin/mv '" +
                                      record_ + ".tmp' '" + record_ + "'\n");
    std::filesystem::permissions(dir_ / "bin/record-open", std::filesystem::perms::owner_all);
  }

  // GIO's default handler of https, http and file is the recorder.
  void register_handler() {
    dir_.write("data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" +
                   (dir_ / "bin/record-open") +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;"
                   "x-scheme-handler/file;\n");
    dir_.write("config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"
               "x-scheme-handler/http=recorder.desktop\nx-scheme-handler/file=recorder.desktop\n");
  }

  // An xdg-open on the child's PATH that is the recorder.
  void provide_xdg_open() {
    std::filesystem::create_directories(dir_ / "path");
    std::filesystem::create_symlink(dir_ / "bin/record-open", dir_ / "path/xdg-open");
  }

  // open_web_url in a child with the test's folders: 0 opened, 1 not a web link, 2 launch
  // failed.
  int open_in_child(const std::string& url) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
      ::setenv("XDG_DATA_DIRS", (dir_ / "empty").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
      ::setenv("XDG_CONFIG_DIRS", (dir_ / "empty").c_str(), 1);
      ::setenv("PATH", (dir_ / "path").c_str(), 1);
      ::setenv("GIO_USE_VFS", "local", 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus")).c_str(), 1);
      ::unsetenv("XDG_CURRENT_DESKTOP");
      const auto opened = open_web_url(url);
      if (opened) ::_exit(0);
      ::_exit(opened.error().kind == OpenWebUrlError::Kind::NotAWebUrl ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What the recorder was given, once it has written it.
  std::optional<std::string> recorded(std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      if (std::filesystem::exists(record_)) {
        std::ifstream in(record_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  ScratchDir dir_;
  const std::string record_ = dir_ / "opened";
};

constexpr std::string_view kSignInUrl =
    "https://archivio.example/app-desktop/accesso?code_challenge=a-b_c&state=x%2By&device_name=PC+di+Anna";

TEST_F(OpenWebUrl, GiosHandlerGetsTheLinkAsItsOneArgument) {
  register_handler();
  EXPECT_EQ(open_in_child(std::string(kSignInUrl)), 0);
  EXPECT_EQ(recorded(), std::string(kSignInUrl));
}

TEST_F(OpenWebUrl, WithoutAGioHandlerXdgOpenGetsIt) {
  provide_xdg_open();
  EXPECT_EQ(open_in_child("  https://archivio.example/x?a=1;b='2'&c=$(true)|x\n"), 0);
  EXPECT_EQ(recorded(), "https://archivio.example/x?a=1;b='2'&c=$(true)|x");
}

TEST_F(OpenWebUrl, NeitherHandlerNorXdgOpenIsALaunchFailure) {
  EXPECT_EQ(open_in_child(std::string(kSignInUrl)), 2);
  EXPECT_EQ(recorded(300ms), std::nullopt);
}

TEST_F(OpenWebUrl, NothingButAnHttpsPageIsEverOpened) {
  register_handler();
  provide_xdg_open();
  for (const std::string url :
       {"http://archivio.example/app-desktop/accesso", "file:///etc/passwd",
        "javascript:alert(1)", "https://anna@archivio.example/", "https:///x", "",
        "https://archivio.example\n/x", "-https://archivio.example/"}) {
    EXPECT_EQ(open_in_child(url), 1) << url;
  }
  EXPECT_EQ(recorded(300ms), std::nullopt);
}

}  // namespace open_web_url_test
}  // namespace
}  // namespace service
