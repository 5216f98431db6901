/*
 * Tells the server that a remote wipe is done and settles what becomes of the record kept for it.
 * The first try sends the counts through the clients the wipe hands over; later tries build a
 * client from the record alone. Both sort the result the same way: acceptance or a final refusal
 * removes the record, while a passing failure leaves it for another try. A later try first drops a
 * record that is unreadable or too old, before a client is made.
 */
#include "service/wipe/remote_wipe.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "http/client/api_client.h"
#include "service/logfile.h"
#include "service/root/root_rules.h"
#include "service/signin/client_profile.h"
#include "service/web_view_folder.h"

namespace service {

namespace {

constexpr std::string_view kConfirmedLine = "cancellazione a distanza confermata al server";

// "Some(WipeWindowExpired)", or "None" for a failure that carries no server code.
std::string refusal_code(const protocol::ClientError& error) {
  if (error.kind() != protocol::ClientError::Kind::Api) return "None";
  return fmt::format("Some({})", error.api_error().code.display_name());
}

void log_refusal(const protocol::ClientError& error) {
  logfile::warn(
      fmt::format("conferma della cancellazione a distanza rifiutata: {}", refusal_code(error)));
}

}  // namespace

bool may_clear_folder(const std::string& folder, const std::optional<std::string>& home) {
  return forbidden_root_reason(folder, home, {}).has_value();
}

bool is_passing_failure(const protocol::ClientError& error) {
  // Without a server code the server has decided nothing, so the confirmation stays open.
  if (error.kind() != protocol::ClientError::Kind::Api) return true;
  switch (error.api_error().code) {
    case protocol::ErrorCode::FileNotAvailable:
    case protocol::ErrorCode::FileTemporarilyUnavailable:
    case protocol::ErrorCode::RateLimited:
    case protocol::ErrorCode::Maintenance:
    case protocol::ErrorCode::Internal:
      return true;
    // A code not listed above is final and costs the record, so a new code that should be retried
    // must be added to the list.
    default:
      return false;
  }
}

// Success means that nothing is left to retry: a final refusal returns it too, and only the log
// tells the two apart.
std::expected<void, ServiceErrorView> confirm_wipe_now(WipeOutcome outcome) {
  const protocol::WipeDoneReport report{outcome.removed, outcome.errors};
  // Stays empty when there is no client to send with; that counts as a passing failure, shown as
  // Internal.
  std::optional<http::ApiResult<void>> sent;
  if (outcome.api) sent = outcome.api->confirm_wipe_done(report);
  // Comes after the send, whatever its answer. Later tries do not need the session, as the record
  // has its own token.
  if (outcome.client) outcome.client->api().forget_session();
  if (sent && *sent) {
    Pending::remove(outcome.record);
    logfile::info(kConfirmedLine);
    return {};
  }
  if (!sent || is_passing_failure(sent->error())) {
    logfile::warn("conferma della cancellazione a distanza non riuscita: si riprova");
    if (!sent) return std::unexpected(ServiceErrorView::of(ServiceErrorKind::Internal));
    return std::unexpected(map_client_error(sent->error()));
  }
  Pending::remove(outcome.record);
  log_refusal(sent->error());
  return {};
}

WipeConfirmation confirm_pending_wipe(const PendingAccess& access,
                                      const WipeClientMaker& make_client) {
  if (!wipe_pending_exists(access.data_dir)) return WipeConfirmation::NothingPending;
  auto record = Pending::load(access);
  if (!record) {
    // The token is there or not; the keychain cannot say for now, and the record waits.
    if (record.error() == PendingLoadFailure::KeychainUnavailable) {
      return WipeConfirmation::RetryLater;
    }
    Pending::remove(access);
    logfile::warn("conferma della cancellazione a distanza illeggibile: abbandonata");
    return WipeConfirmation::Dropped;
  }
  // A clock before 1970 reads 0: it tells nothing of the record's age.
  if (const std::uint64_t now = access.clock->unix_secs(); now != 0) {
    // The subtraction is unsigned: a record dated 60 s ahead of the clock would wrap to a huge age
    // and be dropped, so it counts as age 0.
    const std::uint64_t age = now > record->created ? now - record->created : 0;
    // Exactly 2'592'000 s, 30 days, is still sent; one second more is not.
    if (age > kPendingWipeMaxAgeS) {
      Pending::remove(access);
      logfile::warn(
          "conferma della cancellazione a distanza non inviata in 30 giorni: abbandonata");
      return WipeConfirmation::Dropped;
    }
  }

  auto store = std::make_shared<protocol::MemoryCredentialStore>();
  store->save(record->device_credentials());
  auto client = make_client(record->server_url, store);
  // A maker may succeed and still hand over a null handle, which must not be dereferenced below.
  if (client && *client == nullptr) return WipeConfirmation::RetryLater;
  // A client that could not be built yields its error as the send's result, so the same sorting
  // applies to it.
  const http::ApiResult<void> sent =
      client ? (*client)->confirm_wipe_done(record->report)
             : http::ApiResult<void>(std::unexpected(std::move(client.error())));
  if (sent) {
    Pending::remove(access);
    logfile::info(kConfirmedLine);
    return WipeConfirmation::Finished;
  }
  if (is_passing_failure(sent.error())) return WipeConfirmation::RetryLater;
  Pending::remove(access);
  log_refusal(sent.error());
  return WipeConfirmation::Finished;
}

WipeConfirmation confirm_remote_wipe(const std::string& data_dir,
                                     const std::optional<protocol::DeviceInfo>& device,
                                     const std::string& keychain_service) {
  // The lambda below holds this by reference, which is sound because confirm_pending_wipe calls it
  // before returning and does not keep it.
  const http::HttpClientConfig config = client_profile(device);
  return confirm_pending_wipe(
      PendingAccess::desktop(data_dir, keychain_service),
      [&config](const std::string& server_url, std::shared_ptr<protocol::CredentialStore> store)
          -> std::expected<http::SyncApiHandle, protocol::ClientError> {
        auto made = http::ApiClient::new_(server_url, config, std::move(store));
        if (!made) return std::unexpected(std::move(made.error()));
        return http::SyncApiHandle(std::move(*made));
      });
}

}  // namespace service
