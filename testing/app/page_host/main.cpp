// Serves the embedded page on 127.0.0.1 for the browser tests: prints "port <n>" on one line
// once it listens, then serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>

#include "testing/app/page_server.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked before the server's threads start, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  test_support::PageServer server;
  std::printf("port %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
