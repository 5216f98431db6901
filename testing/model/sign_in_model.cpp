/*
 * Plays the sign-in side of a server in memory: it checks passwords and second steps, hands out
 * access and refresh tokens, and judges each token shown to it later. A session starts from login
 * directly, from two_factor after a challenge, from exchange after a one-time code, or from
 * issue_tokens with no check at all; all four meet in start_session. Sessions, devices, challenges
 * and codes are shared state under sign_in_mutex_, which the public methods take, while
 * start_session, new_tokens and device_of rely on their caller holding it. Sessions and device
 * flags can be written out by lasting_state and read back by restore_lasting_state, with expiry
 * times converted between the model's clock and Unix time.
 */
#include "testing/model/sign_in_model.h"

#include <algorithm>

#include <openssl/sha.h>

#include "platform/check.h"
#include "platform/encoding/base64.h"
#include "platform/encoding/hex.h"
#include "platform/encoding/random.h"
#include "platform/encoding/sha256.h"

namespace test_support {

using protocol::ErrorCode;

namespace {

// Turns 24 random bytes into 48 hex digits after the prefix, so an access token is "at-" plus 48
// characters.
std::string random_token(std::string_view prefix) {
  auto bytes = platform::random_bytes(24);
  CHECK(bytes.has_value(), "the system gives random bytes");
  return std::string(prefix) + platform::hex_lower(*bytes);
}

// The server keeps a token's digest only, as a real one does, so no state it writes out holds
// a token that could be used.
std::string token_digest(std::string_view token) { return platform::sha256_hex(token); }

protocol::ServerInfo default_server_info() {
  protocol::ServerInfo info;
  info.api_version = "1";
  info.server_version = "9.4.0";
  info.min_client_version = "1.0.0";
  for (auto feature :
       {protocol::server_feature::kTus, protocol::server_feature::kTrash,
        protocol::server_feature::kTrashOperationId, protocol::server_feature::kDeviceWipe,
        protocol::server_feature::kBrowserLogin, protocol::server_feature::kSecurityPause,
        protocol::server_feature::kRansomwareList, protocol::account_feature::kShared,
        protocol::account_feature::kWorkspaces}) {
    info.features.emplace_back(feature);
  }
  protocol::AuthMethodInfo password;
  password.id = "password";
  password.kind = protocol::AuthMethodKind::Password;
  password.label = "Email e password";
  password.requires_external_browser = false;
  info.auth_methods.push_back(password);
  info.upload.tus_endpoint = "/api/sync/v1/uploads";
  // Sizes are in bytes: chunks go up to 8,388,608, and a direct upload up to 16,777,216.
  info.upload.max_chunk_size = 8 * 1024 * 1024;
  info.upload.direct_max_size = 16 * 1024 * 1024;
  info.upload.direct_endpoint = "/api/sync/v1/uploads/direct";
  info.longpoll_max_wait_s = 30;
  info.trash = protocol::TrashLimits();
  info.device_wipe = true;
  info.browser_login = true;
  info.ransomware_list = true;
  info.security_pause = true;
  return info;
}

}  // namespace

// Computes the S256 challenge of PKCE: the 32-byte SHA-256 of the verifier becomes 43 base64url
// characters. The padding must stay off, since exchange compares the text exactly with the
// challenge stored along with the code.
std::string s256_code_challenge(std::string_view verifier) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return platform::base64url_encode_unpadded(std::span<const std::uint8_t>(digest));
}

SignInModel::SignInModel(platform::Clock& clock, SignInOptions options)
    : clock_(clock),
      options_(options),
      server_info_(default_server_info()),
      legal_status_({{"legal", {{"required", false}, {"enforced", false}}}}) {}

void SignInModel::add_account(std::string email, std::string password,
                              std::optional<SecondStep> second_step) {
  std::lock_guard lock(sign_in_mutex_);
  // Adding an email that is already there replaces its password and second step; sessions already
  // started for it go on.
  accounts_[std::move(email)] = {std::move(password), std::move(second_step)};
}

// Starts a session without looking the email up in accounts_, so it works for an email that was
// never added.
protocol::TokenPair SignInModel::issue_tokens(const std::string& email,
                                              const std::string& device_id) {
  std::lock_guard lock(sign_in_mutex_);
  return start_session(email, device_id);
}

// Ties a fresh code to the email and the PKCE challenge. The code has no expiry and waits in
// exchange_codes_ until exchange spends it; the counter goes up at issue, whether or not the code
// is ever used.
std::string SignInModel::issue_exchange_code(const std::string& email, std::string code_challenge) {
  std::lock_guard lock(sign_in_mutex_);
  std::string code = random_token("code-");
  exchange_codes_[code] = {email, std::move(code_challenge)};
  ++exchange_codes_issued_;
  return code;
}

SignInModel::PasswordCheck SignInModel::check_password(const std::string& email,
                                                       const std::string& password) const {
  std::lock_guard lock(sign_in_mutex_);
  auto account = accounts_.find(email);
  // An unknown email and a wrong password give the same answer. Nothing is started here: this only
  // reports which step comes next.
  if (account == accounts_.end() || account->second.first != password) return PasswordCheck::Wrong;
  return account->second.second ? PasswordCheck::NeedsSecondStep : PasswordCheck::Right;
}

// Compares the code alone and touches no challenge. An unknown email, or an account without a
// second step, gives false.
bool SignInModel::check_second_step(const std::string& email, const std::string& code) const {
  std::lock_guard lock(sign_in_mutex_);
  auto account = accounts_.find(email);
  return account != accounts_.end() && account->second.second &&
         account->second.second->code == code;
}

void SignInModel::revoke_device(const std::string& device_id) {
  std::lock_guard lock(sign_in_mutex_);
  // Indexing creates the entry if the device is unknown, so a device can be revoked before its
  // first session. Sessions are not ended: authorize and refresh read the flag on their next call.
  devices_[device_id].revoked = true;
}

void SignInModel::request_wipe(const std::string& device_id) {
  std::lock_guard lock(sign_in_mutex_);
  // From here authorize answers DeviceWipe, except to a caller that is confirming the wipe, until
  // wipe_done clears the flag. refresh does not look at this flag, so a waiting device can still
  // renew its tokens.
  devices_[device_id].wipe_requested = true;
}

void SignInModel::set_server_info(protocol::ServerInfo info) {
  std::lock_guard lock(sign_in_mutex_);
  server_info_ = std::move(info);
}

protocol::ServerInfo SignInModel::server_info() const {
  std::lock_guard lock(sign_in_mutex_);
  return server_info_;
}

void SignInModel::set_legal_status(nlohmann::json answer) {
  std::lock_guard lock(sign_in_mutex_);
  legal_status_ = std::move(answer);
}

nlohmann::json SignInModel::legal_status() const {
  std::lock_guard lock(sign_in_mutex_);
  return legal_status_;
}

void SignInModel::set_logo(bool dark, std::optional<ServedLogo> logo) {
  std::lock_guard lock(sign_in_mutex_);
  (dark ? logo_dark_ : logo_light_) = std::move(logo);
}

std::optional<ServedLogo> SignInModel::logo(bool dark) const {
  std::lock_guard lock(sign_in_mutex_);
  return dark ? logo_dark_ : logo_light_;
}

ModelResult<protocol::LoginResponse> SignInModel::login(const protocol::LoginRequest& request) {
  std::lock_guard lock(sign_in_mutex_);
  auto account = accounts_.find(request.email);
  if (account == accounts_.end() || account->second.first != request.password) {
    return std::unexpected(api_error(ErrorCode::InvalidCredentials, "credenziali non valide"));
  }
  // The device is named before the second step is considered, so the challenge carries the id and
  // two_factor starts the session under that same one.
  const std::string device_id = device_of(&request.device);
  if (const auto& second = account->second.second) {
    protocol::TwoFactorChallenge challenge;
    challenge.challenge_id = random_token("ch-");
    challenge.methods = second->methods;
    challenge.expires_in_s = options_.challenge_ttl_s;
    // Lifetimes are in seconds and the clock in milliseconds: with a lifetime of 300 at clock time
    // 10,000, the challenge expires at 310,000.
    challenges_[challenge.challenge_id] = {request.email, device_id,
                                           clock_.now_ms() + options_.challenge_ttl_s * 1000};
    return protocol::LoginResponse{std::move(challenge)};
  }
  return protocol::LoginResponse{start_session(request.email, device_id)};
}

ModelResult<protocol::TokenPair> SignInModel::two_factor(
    const protocol::TwoFactorRequest& request) {
  std::lock_guard lock(sign_in_mutex_);
  auto it = challenges_.find(request.challenge_id);
  // The expiry moment itself already counts as expired. An unknown id and an expired one get the
  // same error, and the expired entry is dropped on the way.
  if (it == challenges_.end() || clock_.now_ms() >= it->second.expires_ms) {
    if (it != challenges_.end()) challenges_.erase(it);
    return std::unexpected(api_error(ErrorCode::ChallengeExpired, "verifica scaduta"));
  }
  const auto& second = accounts_.at(it->second.email).second;
  const bool offered = std::find(second->methods.begin(), second->methods.end(), request.method) !=
                       second->methods.end();
  // A method that was not offered fails just like a wrong code. The challenge stays in place, so
  // another try is possible until it expires.
  if (!offered || request.code != second->code) {
    return std::unexpected(api_error(ErrorCode::InvalidTwoFactorCode, "codice non valido"));
  }
  // Copied because erase destroys the entry that the iterator points to, and the email and device
  // id are still needed.
  const Challenge challenge = it->second;
  challenges_.erase(it);
  return start_session(challenge.email, challenge.device_id);
}

ModelResult<protocol::TokenPair> SignInModel::exchange(const protocol::ExchangeRequest& request) {
  std::lock_guard lock(sign_in_mutex_);
  auto it = exchange_codes_.find(request.code);
  if (it == exchange_codes_.end()) {
    return std::unexpected(api_error(ErrorCode::InvalidCode, "codice non valido"));
  }
  // A code is spent by its first use, right or wrong.
  const ExchangeCode code = it->second;
  // Erased before the verifier is checked, which is why the entry had to be copied first.
  exchange_codes_.erase(it);
  if (s256_code_challenge(request.code_verifier) != code.code_challenge) {
    return std::unexpected(api_error(ErrorCode::InvalidCode, "codice non valido"));
  }
  // Without a device in the request, device_of gets null and makes up a new id.
  return start_session(code.email, device_of(request.device ? &*request.device : nullptr));
}

// Trades a refresh token for a new pair within the same session. new_tokens overwrites both
// digests, so the old access and refresh tokens stop matching at once.
ModelResult<protocol::TokenPair> SignInModel::refresh(const protocol::RefreshRequest& request) {
  std::lock_guard lock(sign_in_mutex_);
  const std::uint64_t now = clock_.now_ms();
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& session) {
    return !session.ended && session.refresh_digest == token_digest(request.refresh_token);
  });
  // A session without refresh_expires_ms has no time limit on its refresh token.
  if (it == sessions_.end() || (it->refresh_expires_ms && now >= *it->refresh_expires_ms)) {
    return std::unexpected(api_error(ErrorCode::InvalidRefreshToken, "sessione scaduta"));
  }
  if (devices_[it->device_id].revoked) {
    return std::unexpected(api_error(ErrorCode::DeviceRevoked, "dispositivo revocato"));
  }
  ++refreshes_;
  // Set here because new_tokens replaces the tokens but leaves the session's expiry times alone.
  it->access_expires_ms = now + options_.access_ttl_s * 1000;
  return new_tokens(*it);
}

// Ending the session disables its refresh token too, since refresh skips ended sessions. A token
// that matches nothing still gets success, so logging out twice does no harm.
ModelResult<void> SignInModel::logout(std::string_view access_token) {
  std::lock_guard lock(sign_in_mutex_);
  for (auto& session : sessions_) {
    if (!session.ended && session.access_digest == token_digest(access_token)) session.ended = true;
  }
  return {};
}

// The order of the checks decides which error a client sees: unknown token, expired token, revoked
// device, then pending wipe. A device that is both revoked and due for a wipe therefore gets
// DeviceRevoked, even when confirming_wipe is set.
ModelResult<Authorized> SignInModel::authorize(std::string_view access_token,
                                               bool confirming_wipe) {
  std::lock_guard lock(sign_in_mutex_);
  const std::string digest = token_digest(access_token);
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& session) {
    return !session.ended && !access_token.empty() && session.access_digest == digest;
  });
  if (it == sessions_.end()) {
    return std::unexpected(api_error(ErrorCode::Unauthenticated, "accesso richiesto"));
  }
  if (clock_.now_ms() >= it->access_expires_ms) {
    return std::unexpected(api_error(ErrorCode::TokenExpired, "token scaduto"));
  }
  const Device& device = devices_[it->device_id];
  if (device.revoked) {
    return std::unexpected(api_error(ErrorCode::DeviceRevoked, "dispositivo revocato"));
  }
  if (device.wipe_requested && !confirming_wipe) {
    return std::unexpected(api_error(ErrorCode::DeviceWipe, "cancellazione remota richiesta"));
  }
  return Authorized{it->email, it->device_id};
}

// Closes a requested wipe. The request flag is cleared, so a second call gets WipeNotRequested,
// and the device is left revoked.
ModelResult<void> SignInModel::wipe_done(const std::string& device_id) {
  std::lock_guard lock(sign_in_mutex_);
  Device& device = devices_[device_id];
  if (!device.wipe_requested) {
    return std::unexpected(
        api_error(ErrorCode::WipeNotRequested, "nessuna cancellazione richiesta"));
  }
  device.wipe_requested = false;
  device.revoked = true;
  for (auto& session : sessions_) {
    // Tokens of these sessions now get Unauthenticated rather than DeviceRevoked, because
    // authorize passes over ended sessions before it looks at the device.
    if (session.device_id == device_id) session.ended = true;
  }
  return {};
}

std::size_t SignInModel::refreshes() const {
  std::lock_guard lock(sign_in_mutex_);
  return refreshes_;
}

std::size_t SignInModel::exchange_codes_issued() const {
  std::lock_guard lock(sign_in_mutex_);
  return exchange_codes_issued_;
}

// Counts a session until it is ended, so one whose tokens have expired or whose device was merely
// revoked still makes this true.
bool SignInModel::device_signed_in(const std::string& device_id) const {
  std::lock_guard lock(sign_in_mutex_);
  return std::any_of(sessions_.begin(), sessions_.end(), [&](const Session& session) {
    return !session.ended && session.device_id == device_id;
  });
}

protocol::TokenPair SignInModel::start_session(const std::string& email,
                                               const std::string& device_id) {
  Session session;
  session.email = email;
  session.device_id = device_id;
  session.access_expires_ms = clock_.now_ms() + options_.access_ttl_s * 1000;
  if (options_.refresh_ttl_s) {
    session.refresh_expires_ms = clock_.now_ms() + *options_.refresh_ttl_s * 1000;
  }
  // Creates the entry with default flags if there is none and leaves existing flags as they are,
  // so signing in again does not lift a revocation.
  devices_[device_id];
  sessions_.push_back(session);
  // Works on the stored element, not the local copy: new_tokens writes the digests into the
  // session it is given, and lookups search sessions_.
  return new_tokens(sessions_.back());
}

// The plain tokens exist only in the returned pair; the session keeps their digests, replacing any
// earlier ones.
protocol::TokenPair SignInModel::new_tokens(Session& session) {
  protocol::TokenPair pair;
  pair.access_token = random_token("at-");
  pair.access_expires_in_s = options_.access_ttl_s;
  pair.refresh_token = random_token("rt-");
  pair.device_id = session.device_id;
  pair.refresh_expires_in_s = options_.refresh_ttl_s;
  session.access_digest = token_digest(pair.access_token);
  session.refresh_digest = token_digest(pair.refresh_token);
  return pair;
}

namespace {

// A time of the model's clock as milliseconds since 1970, and back: the model's clock counts
// from its own start, which a later run does not share.
std::uint64_t wall_ms(platform::Clock& clock, std::uint64_t at) {
  const std::uint64_t now = clock.now_ms();
  const std::uint64_t wall = clock.unix_ms();
  // With the clock at 5,000 and Unix time at 1,000,000, a time of 8,000 becomes 1,003,000 and one
  // of 3,000 becomes 998,000. The branches keep the unsigned subtraction from going below zero,
  // and min stops the result at 0.
  return at >= now ? wall + (at - now) : wall - std::min(wall, now - at);
}

std::uint64_t clock_ms(platform::Clock& clock, std::uint64_t wall) {
  const std::uint64_t now = clock.now_ms();
  const std::uint64_t wall_now = clock.unix_ms();
  // If a later run reads 1,003,000 when its clock is at 1,000 and Unix time is 1,010,000, the
  // expiry lies 7,000 back, further than the clock reaches. min makes the result 0, which still
  // counts as expired.
  return wall >= wall_now ? now + (wall - wall_now) : now - std::min(now, wall_now - wall);
}

}  // namespace

// Writes out live sessions, device flags and the next device number. Accounts, open challenges,
// unspent exchange codes and the counters are not included, so they do not survive a restore into
// a new model.
nlohmann::json SignInModel::lasting_state() const {
  std::lock_guard lock(sign_in_mutex_);
  nlohmann::json sessions = nlohmann::json::array();
  for (const Session& session : sessions_) {
    if (session.ended) continue;
    nlohmann::json kept{{"email", session.email},
                        {"device_id", session.device_id},
                        {"access_digest", session.access_digest},
                        {"access_expires_unix_ms", wall_ms(clock_, session.access_expires_ms)},
                        {"refresh_digest", session.refresh_digest}};
    // A missing key stands for a refresh token without expiry, and restore_lasting_state reads it
    // that way.
    if (session.refresh_expires_ms) {
      kept["refresh_expires_unix_ms"] = wall_ms(clock_, *session.refresh_expires_ms);
    }
    sessions.push_back(std::move(kept));
  }
  nlohmann::json devices = nlohmann::json::object();
  for (const auto& [id, device] : devices_) {
    devices[id] = {{"revoked", device.revoked}, {"wipe_requested", device.wipe_requested}};
  }
  return {{"sessions", std::move(sessions)},
          {"devices", std::move(devices)},
          {"next_device", next_device_}};
}

// Builds everything in locals and swaps it in at the end, so a document with a missing key or a
// wrong type returns the error text and leaves the model as it was. On success the current
// sessions and devices are replaced, not merged.
std::expected<void, std::string> SignInModel::restore_lasting_state(
    const nlohmann::json& document) {
  std::vector<Session> sessions;
  std::map<std::string, Device> devices;
  std::uint64_t next_device = 1;
  try {
    for (const auto& kept : document.at("sessions")) {
      Session session;
      session.email = kept.at("email").get<std::string>();
      session.device_id = kept.at("device_id").get<std::string>();
      session.access_digest = kept.at("access_digest").get<std::string>();
      session.access_expires_ms =
          clock_ms(clock_, kept.at("access_expires_unix_ms").get<std::uint64_t>());
      session.refresh_digest = kept.at("refresh_digest").get<std::string>();
      if (kept.contains("refresh_expires_unix_ms")) {
        session.refresh_expires_ms =
            clock_ms(clock_, kept.at("refresh_expires_unix_ms").get<std::uint64_t>());
      }
      sessions.push_back(std::move(session));
    }
    for (const auto& [id, kept] : document.at("devices").items()) {
      // The two flags go in by position, so this depends on the order in which Device declares
      // them.
      devices[id] = {kept.at("revoked").get<bool>(), kept.at("wipe_requested").get<bool>()};
    }
    next_device = document.at("next_device").get<std::uint64_t>();
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  std::lock_guard lock(sign_in_mutex_);
  sessions_ = std::move(sessions);
  devices_ = std::move(devices);
  // Carrying the number on keeps new devices from receiving a "dev-" id already handed out before
  // the state was saved.
  next_device_ = next_device;
  return {};
}

// The device as the server names it: the one the client described, else a new one.
std::string SignInModel::device_of(const protocol::DeviceInfo* device) {
  // A client's own id is taken as it stands, and an empty one counts as none.
  if (device != nullptr && !device->device_id.empty()) return device->device_id;
  // With next_device_ at 3 this gives "dev-3" and leaves 4 for the next device.
  return "dev-" + std::to_string(next_device_++);
}

}  // namespace test_support
