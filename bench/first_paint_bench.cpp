// From the start of a program to the first paint of the page in its window, under a virtual
// display (scripts/with-desktop): the program as a user starts it, signed in to an archive that
// never answers (a loopback listener that accepts nothing), against a bare WebKitGTK window that
// loads the same page from the same asset table (bench/bare_page_window.cpp). A window counts as
// painted once it shows more than its background, the wordmark of the page's first screen.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include "bench/run_size.h"

// Last: Xlib defines macros (Status, Bool, None) that other headers would trip over.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

extern char** environ;

namespace {

// Only a hang reaches it.
constexpr auto kPatience = std::chrono::seconds(60);

// A port on the loopback that takes connections into its queue and never answers them.
class SilentArchive {
 public:
  SilentArchive() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
  }
  SilentArchive(const SilentArchive&) = delete;
  SilentArchive& operator=(const SilentArchive&) = delete;
  ~SilentArchive() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The program's own folders for the run, its settings bound to an account at `port`.
struct Home {
  std::filesystem::path root;

  explicit Home(int port) {
    char pattern[] = "/tmp/velucarta-first-paint.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    std::filesystem::create_directories(root / "config/velucarta");
    std::filesystem::create_directories(root / "Velucarta");
    std::ofstream(root / "config/velucarta/impostazioni.json")
        << nlohmann::json{{"server_url", "https://127.0.0.1:" + std::to_string(port)},
                          {"email", "mario@studio.example"},
                          {"local_root", (root / "Velucarta").string()}}
               .dump();
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  ~Home() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("XDG_DATA_HOME=") &&
          !text.starts_with("XDG_CACHE_HOME=")) {
        out.push_back(text);
      }
    }
    out.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    out.push_back("XDG_DATA_HOME=" + (root / "data").string());
    out.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    return out;
  }
};

// The top-level window of process `pid`, once it is mapped at its size; 0 before.
Window window_of(Display* display, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == 0) return 0;
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_back, &parent, &children, &count) == 0)
    return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable && attributes.width >= 600) {
        found = children[i];
      }
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Whether the window shows more than a background: the page's first screen draws the wordmark
// (the loading state) or a screen of its own.
bool painted(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  std::set<unsigned long> colours;
  for (int y = 0; y < image->height && colours.size() <= 16; y += 2) {
    for (int x = 0; x < image->width && colours.size() <= 16; x += 2) {
      colours.insert(XGetPixel(image, x, y));
    }
  }
  XDestroyImage(image);
  return colours.size() > 16;
}

class Started {
 public:
  Started(const std::string& program, const std::vector<std::string>& environment)
      : program_(program) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      std::abort();
    posix_spawn_file_actions_destroy(&actions);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  // The next start finds no running instance to hand itself to.
  ~Started() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  void wait_for_paint(Display* display) const {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      const Window window = window_of(display, pid_);
      if (window != 0 && painted(display, window)) return;
      // Reading the window costs a little: a few reads a second leave the cores to the starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Never painted: a hang, not a figure.
    std::fprintf(stderr, "no paint of %s (pid %d) within %lld s; its window %s\n", program_.c_str(),
                 static_cast<int>(pid_), static_cast<long long>(kPatience.count()),
                 window_of(display, pid_) != 0 ? "shows only a background" : "never mapped");
    std::abort();
  }

 private:
  std::string program_;
  pid_t pid_ = 0;
};

void BM_StartToFirstPaint(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no display: run under scripts/with-desktop");
    return;
  }
  // A window found in the tree may be gone by the time it is asked about (a start's passing
  // windows, the previous start's): the question simply finds nothing.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  const SilentArchive archive;
  const Home home(archive.port());
  const std::vector<std::string> environment = home.environment();
  std::unique_ptr<Started> running;
  bench::ratio(
      state,
      [&] {
        running = std::make_unique<Started>(VELUCARTA_PROGRAM, environment);
        running->wait_for_paint(display);
      },
      [&] {
        running = std::make_unique<Started>(VELUCARTA_BARE_WINDOW, environment);
        running->wait_for_paint(display);
      },
      [&] { running.reset(); });
  running.reset();
  XCloseDisplay(display);
}
BENCHMARK(BM_StartToFirstPaint)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::min_seconds(20))
    ->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
