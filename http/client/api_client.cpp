/*
 * Keeps one account's session usable: it hands out an access token, renews it through the server
 * and saves the result. A token comes from the cache, then from the stored session, then from a
 * refresh, whose new pair goes to the session copy, the store and the cache in that order.
 * Refreshes run one at a time under refresh_mutex_, which is taken before the short locks on the
 * single fields. Refusals of the session delete it, while server trouble leaves it in place.
 */
#include "http/client/api_client.h"

#include "http/core/sign_in_requests.h"
#include "platform/check.h"
#include "protocol/api_error.h"
#include "protocol/error_code.h"

namespace http {
namespace {

using protocol::ClientError;
using protocol::ErrorCode;
using protocol::StoredCredentials;

// Keeps the cause readable when on_refresh_error turns a server failure into a Network error.
constexpr std::string_view kRefreshServerError = "refresh_server_error: ";

// T appears only in the result, so callers have to name it.
template <typename T>
std::expected<T, ClientError> api_failed(ClientError error) {
  return std::expected<T, ClientError>(std::unexpect, std::move(error));
}

bool is_api(const ClientError& error, std::initializer_list<ErrorCode::Value> codes) {
  if (error.kind() != ClientError::Kind::Api) return false;
  for (const ErrorCode::Value code : codes) {
    if (error.api_error().code == code) return true;
  }
  return false;
}

// A Protocol text for an answer that was neither a success nor a recognisable error.
bool is_unreadable_answer(const ClientError& error) {
  // The text prefix is the only mark of such an answer; rewording those messages would change both
  // the retries and on_refresh_error.
  return error.kind() == ClientError::Kind::Protocol && error.detail().starts_with("risposta ");
}

// Failures a later attempt may not meet: the server's own trouble, a gateway without an error
// body ("HTTP 5xx"), and transport failures after the request may have left.
bool is_retryable(const ClientError& error) {
  switch (error.kind()) {
    case ClientError::Kind::Api: {
      const protocol::ApiError& api = error.api_error();
      if (api.code == ErrorCode::Internal || api.code == ErrorCode::Unknown) return true;
      // Maintenance with a message such as "HTTP 503" is retried; with a message of the server's
      // own it is final.
      return api.code == ErrorCode::Maintenance && api.message.starts_with("HTTP 5");
    }
    case ClientError::Kind::Network:
      return !error.detail().starts_with("not_sent: ") &&
             !error.detail().starts_with("proxy_auth_required");
    case ClientError::Kind::Protocol:
      return is_unreadable_answer(error);
    case ClientError::Kind::Keychain:
      return false;
  }
  return false;
}

}  // namespace

// clock_ is read through core_, not the moved-from parameter, so core_ must be declared before
// clock_ in the class.
ApiClient::ApiClient(std::unique_ptr<HttpCore> core,
                     std::shared_ptr<protocol::CredentialStore> store)
    : core_(std::move(core)), store_(std::move(store)), clock_(core_->clock()) {}

std::expected<std::shared_ptr<ApiClient>, ClientError> ApiClient::create(
    std::string_view address, HttpClientConfig config,
    std::shared_ptr<protocol::CredentialStore> store, ClientEnvironment environment) {
  CHECK(store != nullptr, "an account's client needs a credential store");
  auto core = HttpCore::new_(address, std::move(config), std::move(environment));
  if (!core) return api_failed<std::shared_ptr<ApiClient>>(std::move(core.error()));
  return std::shared_ptr<ApiClient>(new ApiClient(std::move(*core), std::move(store)));
}

// The store is read once and its session kept; an empty or failed read is not remembered, so the
// next call asks again. A missing session comes back as InvalidRefreshToken, just like one the
// server refused.
std::expected<StoredCredentials, ClientError> ApiClient::load_credentials() {
  const std::lock_guard lock(session_mutex_);
  if (!session_copy_) {
    auto loaded = store_->load_cached();
    if (!loaded) return api_failed<StoredCredentials>(ClientError::keychain(loaded.error()));
    session_copy_ = std::move(*loaded);
  }
  if (!session_copy_) {
    protocol::ApiError error;
    error.code = ErrorCode::InvalidRefreshToken;
    error.message = "nessuna credenziale salvata";
    return api_failed<StoredCredentials>(ClientError::api(std::move(error)));
  }
  return *session_copy_;
}

void ApiClient::store_credentials(const StoredCredentials& session) {
  store_->save(session);
  // Asked after the save, because the answer tells whether that save reached the keychain. Each
  // failure starts the retry interval anew.
  const bool in_memory = store_->memory_only();
  memory_only_.store(in_memory);
  const std::lock_guard lock(instant_mutex_);
  if (in_memory) {
    keychain_unavailable_since_ms_ = clock_.now_ms();
  } else {
    keychain_unavailable_since_ms_.reset();
  }
}

void ApiClient::retry_keychain_save() {
  if (!memory_only_.load()) return;
  {
    const std::lock_guard lock(instant_mutex_);
    if (keychain_unavailable_since_ms_) {
      const std::uint64_t now = clock_.now_ms();
      const std::uint64_t since = *keychain_unavailable_since_ms_;
      // A clock that went back counts as not yet due; testing it first keeps the unsigned
      // difference from wrapping.
      if (now < since || now - since < kKeychainRetryIntervalMs) return;
    }
  }
  // A request that finds a refresh running goes on; the refresh saves the session itself.
  std::unique_lock refresh(refresh_mutex_, std::try_to_lock);
  // A refresh may have saved the session between the first check and this lock, so the flag is
  // read again.
  if (!refresh.owns_lock() || !memory_only_.load()) return;
  std::optional<StoredCredentials> session;
  {
    const std::lock_guard lock(session_mutex_);
    session = session_copy_;
  }
  if (session) store_credentials(*session);
}

std::expected<std::string, ClientError> ApiClient::ensure_fresh_token(std::uint64_t epoch_seen) {
  {
    const std::lock_guard lock(token_mutex_);
    if (cached_access_token_) return *cached_access_token_;
  }
  RefreshRun run = lock_refresh();
  {
    // Another thread may have filled the cache while this one waited for the lock; looking again
    // saves a needless refresh.
    const std::lock_guard lock(token_mutex_);
    if (cached_access_token_) return *cached_access_token_;
  }
  auto session = load_credentials();
  if (!session) return api_failed<std::string>(std::move(session.error()));
  if (session->access_token) {
    // Used as stored: the server's 401 tells when it has expired.
    const std::lock_guard lock(token_mutex_);
    cached_access_token_ = *session->access_token;
    return *cached_access_token_;
  }
  return refresh_session(run, std::nullopt, epoch_seen);
}

// The last failure is handed out with the lock because refresh_mutex_ guards it.
RefreshRun ApiClient::lock_refresh() {
  return RefreshRun(std::unique_lock(refresh_mutex_), last_refresh_failure_);
}

std::expected<std::string, ClientError> ApiClient::refresh_session(
    RefreshRun& run, const std::optional<std::string>& stale_token, std::uint64_t epoch_seen) {
  CHECK(run.lock_.mutex() == &refresh_mutex_ && run.lock_.owns_lock(),
        "a refresh needs this account's refresh lock");
  {
    const std::lock_guard lock(token_mutex_);
    // If two requests are refused with token A and the first refresh brings B, the second caller
    // passes A as stale and gets B without another call.
    if (cached_access_token_ && (!stale_token || *cached_access_token_ != *stale_token)) {
      return *cached_access_token_;
    }
  }
  // A caller that saw epoch 4 and now finds 5 waited through someone else's run; if that run
  // failed, it shares the failure instead of asking the server again. One that saw 5 starts a new
  // run.
  if (refresh_epoch_.load() != epoch_seen && run.last_failure()) {
    return api_failed<std::string>(*run.last_failure());
  }
  auto outcome = run_refresh();
  if (outcome) {
    run.last_failure_->reset();
  } else {
    *run.last_failure_ = outcome.error();
  }
  refresh_epoch_.fetch_add(1);
  return outcome;
}

std::expected<std::string, ClientError> ApiClient::run_refresh() {
  auto session = load_credentials();
  if (!session) return api_failed<std::string>(std::move(session.error()));
  auto tokens = attempt_with_retries(session->refresh_token);
  if (tokens) return adopt(std::move(*session), *tokens);
  ClientError error = std::move(tokens.error());
  // Only a refused token leads to the keychain, which may hold a newer one. A session kept in
  // memory alone skips this.
  if (is_api(error, {ErrorCode::Unauthenticated, ErrorCode::InvalidRefreshToken}) &&
      !memory_only_.load()) {
    return recover_from_keychain(session->refresh_token, std::move(error));
  }
  return api_failed<std::string>(on_refresh_error(std::move(error)));
}

std::expected<protocol::TokenPair, ClientError> ApiClient::attempt_with_retries(
    const std::string& refresh_token) {
  const std::uint64_t start = clock_.now_ms();
  const auto elapsed = [&] {
    const std::uint64_t now = clock_.now_ms();
    return now < start ? 0 : now - start;
  };
  auto result = call_refresh(refresh_token);
  // Deadlines count from the start, not from the last attempt: with a deadline of 1000 and 300 ms
  // gone it sleeps 700, and with 1200 gone it tries at once.
  for (const std::uint64_t deadline : kRefreshRetryDeadlinesMs) {
    if (result || !is_retryable(result.error())) break;
    if (const std::uint64_t so_far = elapsed(); deadline > so_far) clock_.sleep(deadline - so_far);
    // Measured after the sleep, so a pause that ran too long ends with the earlier error instead
    // of a late attempt.
    if (elapsed() > kRefreshGiveUpMs) break;
    result = call_refresh(refresh_token);
  }
  return result;
}

std::string ApiClient::adopt(StoredCredentials session, const protocol::TokenPair& tokens) {
  session.refresh_token = tokens.refresh_token;
  session.access_token = tokens.access_token;
  session.device_id = tokens.device_id;
  {
    const std::lock_guard lock(session_mutex_);
    session_copy_ = session;
  }
  // Saved before the token is cached, so a thread that finds the new token in the cache cannot
  // overtake the save. The old refresh token is replaced too.
  store_credentials(session);
  const std::lock_guard lock(token_mutex_);
  cached_access_token_ = tokens.access_token;
  return tokens.access_token;
}

std::expected<std::string, ClientError> ApiClient::recover_from_keychain(
    const std::string& refused_token, ClientError refusal) {
  auto entry = store_->read_keychain();
  if (!entry) return api_failed<std::string>(ClientError::keychain(std::move(entry.error())));
  // No entry, or the very token just refused, offers nothing new to try, so the first refusal
  // stands.
  if (!*entry || (*entry)->refresh_token == refused_token) {
    return api_failed<std::string>(on_refresh_error(std::move(refusal)));
  }
  // Tried once, without the retry schedule; if this token is refused as well, on_refresh_error
  // deletes the session.
  auto tokens = call_refresh((*entry)->refresh_token);
  if (!tokens) return api_failed<std::string>(on_refresh_error(std::move(tokens.error())));
  return adopt(std::move(**entry), *tokens);
}

std::expected<protocol::TokenPair, ClientError> ApiClient::call_refresh(
    const std::string& refresh_token) {
  return refresh_tokens(*core_, protocol::RefreshRequest{refresh_token});
}

// Expects the final error of a refresh. A wipe order is settled first and leaves the credentials
// alone; Internal, Unknown and unreadable answers become Network errors, so callers do not take
// them for a lost session.
ClientError ApiClient::on_refresh_error(ClientError error) {
  if (is_api(error, {ErrorCode::DeviceWipe})) return check_wipe_request(std::move(error));
  if (is_api(error, {ErrorCode::Unauthenticated, ErrorCode::InvalidRefreshToken,
                     ErrorCode::DeviceRevoked})) {
    delete_credentials();
    return error;
  }
  if (is_api(error, {ErrorCode::Internal, ErrorCode::Unknown})) {
    const protocol::ApiError& api = error.api_error();
    return ClientError::network(std::string(kRefreshServerError) +
                                std::string(api.code.display_name()) + " " + api.message);
  }
  if (is_unreadable_answer(error)) {
    return ClientError::network(std::string(kRefreshServerError) + error.detail());
  }
  return error;
}

ClientError ApiClient::check_wipe_request(ClientError error) {
  if (error.kind() != ClientError::Kind::Api) return error;
  WipeSupport support = wipe_support_.load();
  if (support == WipeSupport::Unknown) {
    // A server that cannot say counts as one without remote wipe, and is asked again next time.
    support = WipeSupport::NotSupported;
    if (auto info = fetch_server_info(*core_)) {
      support = info->supports_device_wipe() ? WipeSupport::Supported : WipeSupport::NotSupported;
      wipe_support_.store(support);
    }
  }
  if (support == WipeSupport::Supported) {
    wipe_requested_.store(true);
    return error;
  }
  // Without remote wipe the order becomes an Unknown error, and the raw code keeps what the server
  // really sent.
  protocol::ApiError& api = error.api_error();
  api.code = ErrorCode::Unknown;
  api.set_origin_raw_code(std::string(ErrorCode(ErrorCode::DeviceWipe).wire_name()));
  return error;
}

void ApiClient::delete_credentials() {
  // The store goes first: if the copy were dropped before it, a load in between could bring the
  // old session back.
  store_->delete_();
  {
    const std::lock_guard lock(session_mutex_);
    session_copy_.reset();
  }
  {
    const std::lock_guard lock(token_mutex_);
    cached_access_token_.reset();
  }
  // Ends the keychain retries, which have no session left to save.
  memory_only_.store(false);
}

std::optional<StoredCredentials> ApiClient::session_snapshot() {
  // Waiting for a running refresh keeps old and new tokens from being mixed in the snapshot.
  const RefreshRun run = lock_refresh();
  auto session = load_credentials();
  if (!session) return std::nullopt;
  const std::lock_guard lock(token_mutex_);
  if (cached_access_token_) session->access_token = *cached_access_token_;
  return std::move(*session);
}

void ApiClient::forget_session() {
  // Without this lock a refresh in progress could adopt its new tokens after the deletion and
  // revive the session.
  const RefreshRun run = lock_refresh();
  delete_credentials();
}

void ApiClient::set_wipe_support(bool supported) {
  // A known answer spares check_wipe_request its question to the server.
  wipe_support_.store(supported ? WipeSupport::Supported : WipeSupport::NotSupported);
}

}  // namespace http
