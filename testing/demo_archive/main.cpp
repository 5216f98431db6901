// The demonstration archive: the loopback archive server seeded as an organisation's archive
// (testing/demo_world.h), for trying the desktop program without a real archive (scripts/run).
// Test support: it is never installed or packaged.
//
// It serves on a fixed port of 127.0.0.1 under the name "velucarta-demo.localhost", keeps its
// state in the state folder it is given (read back at the next start, so a rerun continues
// where the last run ended, same password and authority included), and writes there the
// authority's certificate ("ca.pem") and, once it answers, the ready file ("pronto": address,
// e-mail, password, the listing page's address and, with --two-step, the second account's
// e-mail, password and recovery code; one "name=value" a line, readable by the user alone).
// "GET demo/archivio" lists the archive, and its forms change it as a colleague would.
// Its messages are in the language given (it or en; the system's otherwise).
//
// It ends on SIGINT or SIGTERM, and when its parent ends; the ready file goes with it, the state
// stays.
// --no-large-files leaves the seed's files of tens of MB out (for tests).
//   velucarta_demo_archive --state DIR [--port N] [--two-step] [--no-large-files]
//                          [--language it|en]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
#include "ui_text/ui_text.h"

namespace {

constexpr int kDefaultPort = 48443;
constexpr int kUsage = 2;
constexpr int kFailed = 1;

struct Arguments {
  std::filesystem::path state;
  int port = kDefaultPort;
  bool two_step = false;
  bool large_files = true;
  ui_text::UiLanguage language = ui_text::system_language();
};

std::optional<Arguments> read_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--two-step" || argument == "--no-large-files") {
      (argument == "--two-step" ? arguments.two_step : arguments.large_files) =
          argument == "--two-step";
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (argument == "--state") {
      arguments.state = value;
    } else if (argument == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 1 || port > 65535) return std::nullopt;
      arguments.port = static_cast<int>(port);
    } else if (argument == "--language" && (value == "it" || value == "en")) {
      arguments.language = ui_text::language_from_setting(value);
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
    std::fprintf(stderr,
                 "usage: velucarta_demo_archive --state DIR [--port N] [--two-step] "
                 "[--no-large-files] [--language it|en]\n");
    return kUsage;
  }
  const bool english = arguments->language == ui_text::UiLanguage::English;
  auto say = [english](std::string_view italian, std::string_view in_english) {
    return std::string(english ? in_english : italian);
  };
  auto tell = [](FILE* to, const std::string& line) {
    std::fputs(line.c_str(), to);
    std::fflush(to);
  };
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
    test_support::DemoOptions options;
    options.port = arguments->port;
    options.state_dir = arguments->state;
    options.two_step = arguments->two_step;
    options.large_files = arguments->large_files;
    options.language = arguments->language;
    world = std::make_unique<test_support::DemoWorld>(options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "velucarta_demo_archive: %s\n", failure.what());
    return kFailed;
  }
  if (const auto& aside = world->set_aside()) {
    tell(stderr, say("velucarta_demo_archive: lo stato salvato dell'archivio dimostrativo non si "
                     "legge (",
                     "velucarta_demo_archive: the demonstration archive's saved state cannot be "
                     "read (") +
                     aside->why + say("): resta in ", "): it is kept as ") +
                     aside->kept_as.string() +
                     say(" e l'archivio riparte da capo, con una nuova password\n",
                         " and the archive starts afresh, with a new password\n"));
  }

  const std::string address = world->typed_url();
  std::string ready_text = "indirizzo=" + address + "\nemail=" + test_support::DemoWorld::kEmail +
                           "\npassword=" + world->password() + "\nelenco=" + world->listing_url() +
                           "\n";
  if (arguments->two_step) {
    ready_text += std::string("email_verifica=") + test_support::DemoWorld::kTwoStepEmail +
                  "\npassword_verifica=" + world->two_step_password() +
                  "\ncodice_recupero=" + world->recovery_code() + "\n";
  }
  if (!write_file(arguments->state / "ca.pem", world->ca().ca_pem()) ||
      !write_file(ready, ready_text)) {
    tell(stderr, say("velucarta_demo_archive: non riesco a scrivere in ",
                     "velucarta_demo_archive: cannot write into ") +
                     arguments->state.string() + "\n");
    return kFailed;
  }
  tell(stdout, say("archivio dimostrativo in ascolto su ", "demonstration archive listening on ") +
                   address + " (" +
                   (world->continued() ? say("continua dall'ultima volta", "continuing from last time")
                                       : say("appena creato", "newly made")) +
                   ")\n");

  // The state is written as it changes: looked at twice a second, and once more at the end.
  bool warned = false;
  const timespec pause{0, 500'000'000};
  while (sigtimedwait(&ending, nullptr, &pause) < 0) {
    if (!world->save() && !warned) {
      warned = true;
      tell(stderr, say("velucarta_demo_archive: lo stato non si salva in ",
                       "velucarta_demo_archive: the state cannot be saved in ") +
                       arguments->state.string() + say("; riprovo\n", "; trying again\n"));
    }
  }
  std::filesystem::remove(ready, error);
  world->server().stop();
  world.reset();
  return 0;
}
