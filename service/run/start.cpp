#include "service/run/start.h"

#include <utility>

#include "http/client/api_client.h"
#include "http/core/http_core.h"
#include "http/core/sign_in_requests.h"
#include "platform/check.h"
#include "service/logfile.h"
#include "service/run/bring_up.h"
#include "service/signin/client_profile.h"

namespace service {
namespace {

// Read without the session. The server's description only refines what the service does, so
// whatever keeps it from being read (an unreachable server, an answer that does not decode)
// leaves it out and the start goes on.
std::optional<protocol::ServerInfo> read_server_info(const ServiceConfig& config) {
  auto core = http::HttpCore::new_(config.server_url, client_profile(config.device),
                                   config.client_environment);
  if (!core) return std::nullopt;
  auto info = http::fetch_server_info(**core);
  if (!info) return std::nullopt;
  return std::move(*info);
}

}  // namespace

std::expected<ServiceHandle, ServiceErrorView> start(
    ServiceConfig config, std::shared_ptr<protocol::CredentialStore> store, EventCallback events) {
  CHECK(store != nullptr, "the service starts with a credential store");
  // The session is only read here, for the account's e-mail; the client reads its tokens from
  // the store itself.
  auto session = store->load_cached();
  if (!session) {
    logfile::warn("portachiavi non disponibile all'avvio: " + session.error());
    return std::unexpected(ServiceErrorView::of(ServiceErrorKind::KeychainUnavailable));
  }
  if (!*session) return std::unexpected(ServiceErrorView::of(ServiceErrorKind::LoginRequired));
  std::string email = std::move((*session)->account_email);
  session->reset();

  auto client = http::ApiClient::new_(config.server_url, client_profile(config.device), store,
                                      config.client_environment);
  if (!client) return std::unexpected(map_client_error(std::move(client.error())));

  std::optional<protocol::ServerInfo> server_info = read_server_info(config);
  if (server_info) (*client)->api().set_wipe_support(server_info->supports_device_wipe());

  std::shared_ptr<http::SpaceClient> personal = std::move(*client);
  http::SyncApiHandle api = personal;
  return bring_up(std::move(config), std::move(server_info), std::move(email), std::move(api),
                  std::move(personal), std::move(events));
}

}  // namespace service
