// The four calls the fleet makes on the account itself rather than on a space: whether the
// server asked this device for a remote wipe, whether the last save of the session stayed in
// memory because the keychain failed, whether new legal terms await acceptance, and the
// organisation's logo. The real adapter goes to the account's client through the personal
// space's client; tests script the answers (testing/scripted_account_client.h).
//
// Shared by the fleet thread and whoever built it; every implementation may be called from any
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/client/space_client.h"
#include "http/logo_fetch.h"

namespace service::fleet {

class AccountClient {
 public:
  virtual ~AccountClient() = default;

  // The server asked this device for a remote wipe (recorded during a token refresh).
  virtual bool wipe_requested() const = 0;
  // The last save of the session stayed in process memory.
  virtual bool credentials_memory_only() const = 0;
  // Whether new legal terms must be accepted and that is enforced; none when it is not known.
  virtual std::optional<bool> legal_status() = 0;
  // The logo of the light or the dark theme, sent with the saved ETag (none: unconditional).
  virtual http::ApiResult<http::LogoFetch> download_logo(
      const std::optional<std::string>& saved_etag, bool dark) = 0;
};

// The adapter over the account's real client, reached through its personal space's client.
class ApiAccountClient final : public AccountClient {
 public:
  explicit ApiAccountClient(std::shared_ptr<http::SpaceClient> personal);

  bool wipe_requested() const override;
  bool credentials_memory_only() const override;
  std::optional<bool> legal_status() override;
  http::ApiResult<http::LogoFetch> download_logo(const std::optional<std::string>& saved_etag,
                                                 bool dark) override;

 private:
  const std::shared_ptr<http::SpaceClient> personal_;
};

// The logo download of `client` in the shape the logo cache takes.
http::LogoDownload logo_download(std::shared_ptr<AccountClient> client);

}  // namespace service::fleet
