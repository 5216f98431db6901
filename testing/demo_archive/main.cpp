// The demonstration archive: the loopback archive server with one demonstration account, for
// trying the desktop program without a real archive (scripts/run). Test support: it is never
// installed or packaged.
//
// It makes a certificate authority of its own and one account (an e-mail under ".example", a
// password drawn at every start) whose personal archive holds a few folders and files, serves it
// on a fixed port of 127.0.0.1, and writes into the state folder it is given the authority's
// certificate ("ca.pem") and, once it answers, the ready file ("pronto": address, e-mail,
// password and the listing page's address, one "name=value" a line, readable by the user alone).
// "GET demo/archivio" lists the archive, so uploads can be watched as they arrive.
//
// It ends on SIGINT or SIGTERM, and when its parent ends; the ready file goes with it.
//   velucarta_demo_archive --state DIR [--port N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/harness/demo_world.h"

namespace {

constexpr int kDefaultPort = 48443;
constexpr int kUsage = 2;
constexpr int kFailed = 1;

struct Arguments {
  std::filesystem::path state;
  int port = kDefaultPort;
};

std::optional<Arguments> read_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (argument == "--state") {
      arguments.state = value;
    } else if (argument == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 1 || port > 65535) return std::nullopt;
      arguments.port = static_cast<int>(port);
    } else {
      return std::nullopt;
    }
  }
  if (arguments.state.empty()) return std::nullopt;
  return arguments;
}

// Written beside its final name and renamed over it, so a reader never sees half of it; only
// the user may read it.
bool write_file(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path partial = path.string() + ".parziale";
  {
    const mode_t before = ::umask(077);
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    ::umask(before);
    out << text;
    out.close();
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = read_arguments(argc, argv);
  if (!arguments) {
    std::fprintf(stderr, "uso: velucarta_demo_archive --state CARTELLA [--port N]\n");
    return kUsage;
  }
  // Ends with the parent: the script that started it, or the test.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 0;

  // Blocked before any thread starts, so every thread leaves them to the wait below.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  std::error_code error;
  std::filesystem::create_directories(arguments->state, error);
  const std::filesystem::path ready = arguments->state / "pronto";
  std::filesystem::remove(ready, error);

  std::unique_ptr<test_support::DemoWorld> world;
  try {
    world = std::make_unique<test_support::DemoWorld>(arguments->port);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "velucarta_demo_archive: %s; scegline un'altra con --port\n",
                 failure.what());
    return kFailed;
  }

  const std::string address = world->typed_url();
  if (!write_file(arguments->state / "ca.pem", world->ca().ca_pem()) ||
      !write_file(ready, "indirizzo=" + address + "\nemail=" + test_support::DemoWorld::kEmail +
                             "\npassword=" + world->password() +
                             "\nelenco=" + world->listing_url() + "\n")) {
    std::fprintf(stderr, "velucarta_demo_archive: non riesco a scrivere in %s\n",
                 arguments->state.c_str());
    return kFailed;
  }
  std::printf("archivio dimostrativo in ascolto su %s\n", address.c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&ending, &signal);
  std::filesystem::remove(ready, error);
  world->server().stop();
  return 0;
}
