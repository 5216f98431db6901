/*
 * Forwards the account's calls to the API object behind the personal space's client, and wraps the
 * logo call as a plain callable.
 */
#include "service/fleet/account_client.h"

#include <utility>

#include "platform/check.h"

namespace service::fleet {

ApiAccountClient::ApiAccountClient(std::shared_ptr<http::SpaceClient> personal)
    : personal_(std::move(personal)) {
  // Tests the member, as the parameter has been moved from by now.
  CHECK(personal_ != nullptr, "the account's calls go through the personal space's client");
}

bool ApiAccountClient::wipe_requested() const { return personal_->api().wipe_requested(); }

bool ApiAccountClient::credentials_memory_only() const {
  return personal_->api().credentials_memory_only();
}

std::optional<bool> ApiAccountClient::legal_status() {
  return personal_->api().legal_status(*personal_);
}

http::ApiResult<http::LogoFetch> ApiAccountClient::download_logo(
    const std::optional<std::string>& saved_etag, bool dark) {
  return personal_->api().download_logo(*personal_, saved_etag, dark);
}

http::LogoDownload logo_download(std::shared_ptr<AccountClient> client) {
  CHECK(client != nullptr, "a logo download needs the account's client");
  // The callable owns a share of the client, so it stays usable after the caller lets go of its
  // own pointer.
  return [client = std::move(client)](const std::optional<std::string>& saved_etag, bool dark) {
    return client->download_logo(saved_etag, dark);
  };
}

}  // namespace service::fleet
