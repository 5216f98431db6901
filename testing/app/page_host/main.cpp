// Serves the embedded page on 127.0.0.1 for the browser tests: prints "port <n>" on one line
// once it listens, then serves until SIGTERM or SIGINT.
//
// With --bridge it also serves the bridge to a real application (testing/app/page_bridge.h)
// signed out of a loopback archive with one account, and first prints the lines
// "server <address>", "email <address>", "password <text>" and "folder <path>" (what the
// folder dialog answers, an empty folder). Run it under scripts/with-keyring then.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "testing/app/app_harness.h"
#include "testing/app/page_bridge.h"
#include "testing/app/page_server.h"

int main(int argc, char** argv) {
  const bool bridged = argc == 2 && std::string_view(argv[1]) == "--bridge";
  if (argc > 1 && !bridged) {
    std::fprintf(stderr, "usage: page_host [--bridge]\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked before the server's threads start, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<test_support::AppHarness> harness;
  std::unique_ptr<test_support::PageBridge> bridge;
  test_support::PageServer::Routes routes;
  if (bridged) {
    harness =
        std::make_unique<test_support::AppHarness>(test_support::AppHarness::Start::SignedOut);
    bridge = std::make_unique<test_support::PageBridge>(*harness);
    const std::string folder = harness->home / "Scelta";
    std::filesystem::create_directory(folder);
    harness->shell->answer_folder_picks({folder});
    routes = [&bridge](httplib::Server& server) { bridge->add_routes(server); };
    std::printf("server %s\nemail %s\npassword %s\nfolder %s\n",
                harness->account.server->typed_url().c_str(), test_support::SignedInAccount::kEmail,
                test_support::SignedInAccount::kPassword, folder.c_str());
  }
  auto server = std::make_unique<test_support::PageServer>(app::assets::front_end_assets(), routes);
  std::printf("port %u\n", static_cast<unsigned>(server->port()));
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  if (bridge) bridge->close();
  server->stop();
  // The server's threads are gone before the bridge and the application they reach.
  server.reset();
  bridge.reset();
  harness.reset();
  return 0;
}
