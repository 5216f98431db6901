#include "service/run/fleet_thread.h"

#include <exception>
#include <utility>

#include <cxxabi.h>

#include "service/fleet/account_client.h"
#include "service/fleet/run_loop.h"
#include "service/logfile.h"

namespace service::fleet {
namespace {

void release(std::string& text) { std::string().swap(text); }

}  // namespace

std::expected<platform::NamedThread, ServiceErrorView> spawn_fleet_thread(
    platform::NamedThread::Body body) {
  auto guarded = [body = std::move(body)]() mutable {
    try {
      body();
    } catch (const abi::__forced_unwind&) {
      throw;  // a thread being cancelled must finish unwinding
    } catch (...) {
      // The exception's own text is left out: a parser's message may quote the bytes it read,
      // and those may be a server answer holding a token.
      logfile::write_line(logfile::kError,
                          "motore terminato per un errore interno inatteso: sincronizzazione "
                          "ferma fino al prossimo avvio del servizio");
    }
  };
  auto thread = platform::NamedThread::start(kFleetThreadName, std::move(guarded));
  if (!thread) return std::unexpected(ServiceErrorView::of(ServiceErrorKind::Internal));
  return std::move(*thread);
}

void thread_main(FleetThreadInputs inputs) {
  // The account's calls the fleet was started with, else those of the service's own client.
  std::shared_ptr<AccountClient> account = inputs.context.environment.account;
  if (!account && inputs.client) account = std::make_shared<ApiAccountClient>(inputs.client);
  // The loop takes the context by value: the members, their engines and databases are gone
  // when it returns.
  run_loop(std::move(inputs.context), account,
           LogoSettings{inputs.data_dir, inputs.server_url, inputs.email},
           std::move(inputs.timings), inputs.receiver);
  account.reset();
  inputs.client.reset();
  release(inputs.data_dir);
  release(inputs.server_url);
  release(inputs.email);
  // Last: from here on the service's sends fail and are dropped.
  const FleetReceiver receiver = std::move(inputs.receiver);
}

}  // namespace service::fleet
