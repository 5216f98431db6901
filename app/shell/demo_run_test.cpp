// `bash scripts/run` as a user starts it, under a virtual display (scripts/with-desktop), with
// the demonstration's folder in a scratch folder: the demonstration archive and the program
// start as in a user's run, files go both ways, and ending the script by its PID ends all it
// started. Every wait watches an effect (the files, the log, the listing page) and is bounded
// by VELUCARTA_E2E_WAIT_SECONDS.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "testing/app/app_harness.h"
#include "testing/harness/demo_world.h"
#include "testing/run_counts.h"

extern char** environ;

namespace app::shell {
namespace {
namespace shell_demo_run_test {

using Clock = std::chrono::steady_clock;

std::chrono::seconds patience() {
  return std::chrono::seconds(testing_support::runs_from_env(
      "VELUCARTA_E2E_WAIT_SECONDS", test_support::AppHarness::kDefaultWaitSeconds));
}

// Whether `done` came to hold within the bound, asked again every 50 ms (some of the effects
// are asked of a server over TLS).
template <typename Done>
bool within(Done done) {
  const auto until = Clock::now() + patience();
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A port of 127.0.0.1 free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The process's environment with `set` applied (an empty value removes the variable).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : set) replaced = replaced || key == name;
    if (!replaced) out.push_back(text);
  }
  for (const auto& [key, value] : set) {
    if (!value.empty()) out.push_back(key + "=" + value);
  }
  return out;
}

// A child with its output in `log`.
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& each : command) argv.push_back(const_cast<char*>(each.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& each : environment) envp.push_back(const_cast<char*>(each.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(failed, 0);
  return failed == 0 ? pid : -1;
}

// The child's exit status once it ended within the bound; none otherwise.
std::optional<int> exit_status(pid_t pid) {
  std::optional<int> status;
  within([&] {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  });
  return status;
}

// The parent of a process, from /proc; none once it has gone (or is only a zombie).
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') return std::nullopt;
  return std::stoi(stat.substr(close + 4));
}

// Every living process below `root`.
std::set<pid_t> descendants(pid_t root) {
  std::set<pid_t> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      const auto parent = parent_of(pid);
      if (parent && found.contains(*parent) && found.insert(pid).second) grew = true;
    }
  }
  found.erase(root);
  return found;
}

class DemoRunTest : public ::testing::Test {
 protected:
  std::vector<std::string> run_command(std::vector<std::string> options) const {
    std::vector<std::string> command{"/bin/bash", std::string(VELUCARTA_SOURCE) + "/scripts/run"};
    command.insert(command.end(), options.begin(), options.end());
    return command;
  }

  platform::std_fs::test::ScratchDir scratch_;
  const std::filesystem::path demo_ = std::filesystem::path(scratch_.path()) / "demo";
  const std::filesystem::path output_ = std::filesystem::path(scratch_.path()) / "uscita.txt";
  const std::vector<std::pair<std::string, std::string>> demo_environment_{
      {"VELUCARTA_DEMO_DIR", demo_.string()},
      {"VELUCARTA_DEMO_PORT", std::to_string(free_port())},
      {"VELUCARTA_BUILD_DIR", VELUCARTA_TREE},
      {"VELUCARTA_JOBS", "1"}};
};

TEST_F(DemoRunTest, TheSignedInDemonstrationSyncsBothWaysAndEndsWithTheScript) {
  const pid_t script =
      spawn(run_command({"--sign-in"}), environment_with(demo_environment_), output_);
  ASSERT_GT(script, 0);
  const std::filesystem::path synced = demo_ / "Velucarta";
  const std::filesystem::path log = demo_ / "data/velucarta/logs/velucarta.log";
  const std::filesystem::path ready = demo_ / "archivio/pronto";
  const bool started = within([&] {
    const std::string lines = text_of(log);
    return std::filesystem::exists(ready) && lines.find(" INFO avvio di ") != std::string::npos &&
           lines.find((demo_ / "archivio/ca.pem").string()) != std::string::npos;
  });
  EXPECT_TRUE(started) << text_of(output_) << text_of(log);
  // The ready file stays the archive's while it runs, and holds what the user is told.
  const std::string ready_text = text_of(ready);
  EXPECT_NE(ready_text.find(std::string("email=") + test_support::DemoWorld::kEmail),
            std::string::npos);
  EXPECT_EQ(std::filesystem::status(ready).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);

  EXPECT_TRUE(within([&] {
    return text_of(synced / test_support::DemoWorld::kWelcomeFile)
        .starts_with("Questo è l'archivio");
  })) << text_of(output_);

  std::ofstream(synced / "Dal test.txt") << "arrivato dal computer\n";
  httplib::SSLClient archive("127.0.0.1", std::stoi(demo_environment_[1].second));
  archive.set_ca_cert_path((demo_ / "archivio/ca.pem").c_str());
  archive.enable_server_certificate_verification(true);
  EXPECT_TRUE(within([&] {
    const auto page = archive.Get("/demo/archivio");
    return page && page->status == 200 && page->body.find("/Dal test.txt") != std::string::npos;
  })) << "the file on the listing page";

  const std::set<pid_t> started_processes = descendants(script);
  EXPECT_GE(started_processes.size(), 2u) << "the archive and the program";
  ASSERT_EQ(::kill(script, SIGTERM), 0);
  EXPECT_TRUE(exit_status(script).has_value());
  EXPECT_TRUE(within([&] {
    for (pid_t pid : started_processes) {
      if (parent_of(pid)) return false;
    }
    return true;
  })) << "a process the run started is left behind";
  EXPECT_FALSE(std::filesystem::exists(ready)) << "the archive ends with the run";
}

// What the run and the program refuse, each with its message and no window.
TEST_F(DemoRunTest, WhatCannotRunStopsWithItsMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::vector<std::pair<std::string, std::string>> environment;
    int status;
    std::string message;
  };
  const std::string missing = (demo_ / "nessuna-autorita.pem").string();
  std::vector<std::pair<std::string, std::string>> no_display = demo_environment_;
  no_display.insert(no_display.end(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  const std::vector<Case> cases = {
      {"the run without a display", run_command({}), no_display, 1, "nessuna sessione grafica"},
      {"the program with a missing authority file",
       {VELUCARTA_PROGRAM},
       {{"VELUCARTA_DEMO_CA_FILE", missing}},
       1,
       "VELUCARTA_DEMO_CA_FILE: il file " + missing + " non si può leggere"},
      {"an unknown option", run_command({"--nessuna"}), demo_environment_, 2,
       "opzione sconosciuta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = spawn(c.command, environment_with(c.environment), output_);
    ASSERT_GT(child, 0);
    EXPECT_EQ(exit_status(child), c.status);
    EXPECT_NE(text_of(output_).find(c.message), std::string::npos) << text_of(output_);
  }
  EXPECT_FALSE(std::filesystem::exists(demo_ / "archivio/pronto"));
}

}  // namespace shell_demo_run_test
}  // namespace
}  // namespace app::shell
