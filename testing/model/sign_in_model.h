// The archive server's sign-in side, in memory: accounts with a password and an optional second
// step, the sessions it issued (access tokens that expire on the model's clock, refresh tokens
// that rotate on every refresh), the devices with their revoked and wipe-requested flags, the
// browser sign-in's one-time exchange codes with their proof-key challenge, and the records the
// server describes itself and the account with outside the sync operations (server
// information, legal status, logos, the web hand-off).
//
// Every token and code is drawn at random; a used or replaced one is refused from then on. Of a
// token only its SHA-256 is kept.
//
// Thread-safe: one mutex (`sign_in_mutex_`) guards everything.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "protocol/api_error.h"
#include "protocol/server_info.h"
#include "protocol/sign_in.h"
#include "testing/model/archive_model.h"

namespace test_support {

// The second step of an account that has one: a challenge answered with `code`.
struct SecondStep {
  std::string code = "123456";
  std::vector<protocol::TwoFactorMethod> methods{protocol::TwoFactorMethod::Totp};
};

// A logo as the server serves it for one theme.
struct ServedLogo {
  std::string bytes;
  std::string content_type = "image/png";
  std::string etag;  // the bare tag, written quoted
};

// The device a valid access token belongs to.
struct Authorized {
  std::string email;
  std::string device_id;
};

// Lifetimes, in seconds.
struct SignInOptions {
  std::uint64_t access_ttl_s = 3600;
  std::optional<std::uint64_t> refresh_ttl_s = 30 * 24 * 3600;
  std::uint64_t challenge_ttl_s = 300;
};

class SignInModel {
 public:
  // `clock` must outlive the model.
  explicit SignInModel(platform::Clock& clock, SignInOptions options = {});

  // --- Set-up -------------------------------------------------------------------------------

  void add_account(std::string email, std::string password,
                   std::optional<SecondStep> second_step = std::nullopt);
  // Signs the device in without a password, as a finished sign-in would have.
  protocol::TokenPair issue_tokens(const std::string& email, const std::string& device_id);
  // A browser sign-in's code for `email`, usable once with the verifier whose S256 challenge
  // (unpadded base64url of its SHA-256) is `code_challenge`.
  std::string issue_exchange_code(const std::string& email, std::string code_challenge);
  // Whether `password` is the account's (an unknown e-mail never matches), and whether the
  // account then asks its second step, checked with `check_second_step`.
  enum class PasswordCheck { Wrong, Right, NeedsSecondStep };
  PasswordCheck check_password(const std::string& email, const std::string& password) const;
  bool check_second_step(const std::string& email, const std::string& code) const;
  void revoke_device(const std::string& device_id);
  void request_wipe(const std::string& device_id);

  void set_server_info(protocol::ServerInfo info);
  protocol::ServerInfo server_info() const;
  // The body of GET legal/status.
  void set_legal_status(nlohmann::json answer);
  nlohmann::json legal_status() const;
  void set_logo(bool dark, std::optional<ServedLogo> logo);
  std::optional<ServedLogo> logo(bool dark) const;

  // --- The requests -------------------------------------------------------------------------

  ModelResult<protocol::LoginResponse> login(const protocol::LoginRequest& request);
  ModelResult<protocol::TokenPair> two_factor(const protocol::TwoFactorRequest& request);
  ModelResult<protocol::TokenPair> exchange(const protocol::ExchangeRequest& request);
  ModelResult<protocol::TokenPair> refresh(const protocol::RefreshRequest& request);
  // The session of the token ends.
  ModelResult<void> logout(std::string_view access_token);
  // The device behind a bearer token, or the refusal: unauthenticated (unknown or ended),
  // token_expired, device_revoked, device_wipe (unless `confirming_wipe`, the one request a
  // device asked to wipe itself may still make).
  ModelResult<Authorized> authorize(std::string_view access_token, bool confirming_wipe = false);
  // The device confirms its wipe: wipe_not_requested when none was asked; its sessions end.
  ModelResult<void> wipe_done(const std::string& device_id);

  // --- Inspection ---------------------------------------------------------------------------

  std::size_t refreshes() const;
  // Browser sign-in codes drawn so far, used or not.
  std::size_t exchange_codes_issued() const;
  bool device_signed_in(const std::string& device_id) const;

  // --- The lasting state (the demonstration archive keeps it between runs) -------------------

  // The sessions that have not ended (their tokens' digests and expiry times) and the devices,
  // as a JSON document of this model's own; accounts, codes and records are set up anew.
  nlohmann::json lasting_state() const;
  // Replaces the sessions and devices by those `lasting_state` wrote; a document that cannot be
  // read leaves them as they were and gives why.
  std::expected<void, std::string> restore_lasting_state(const nlohmann::json& document);

 private:
  struct Session {
    std::string email;
    std::string device_id;
    std::string access_digest;  // of the tokens, never the tokens
    std::uint64_t access_expires_ms = 0;
    std::string refresh_digest;
    std::optional<std::uint64_t> refresh_expires_ms;
    bool ended = false;
  };
  struct Challenge {
    std::string email;
    std::string device_id;
    std::uint64_t expires_ms = 0;
  };
  struct ExchangeCode {
    std::string email;
    std::string code_challenge;
  };
  struct Device {
    bool revoked = false;
    bool wipe_requested = false;
  };

  protocol::TokenPair start_session(const std::string& email, const std::string& device_id);
  // Draws the session's next pair of tokens, keeping their digests.
  protocol::TokenPair new_tokens(Session& session);
  std::string device_of(const protocol::DeviceInfo* device);

  mutable std::mutex sign_in_mutex_;  // guards everything below
  platform::Clock& clock_;
  const SignInOptions options_;
  std::map<std::string, std::pair<std::string, std::optional<SecondStep>>> accounts_;
  std::vector<Session> sessions_;
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, ExchangeCode> exchange_codes_;
  std::map<std::string, Device> devices_;
  protocol::ServerInfo server_info_;
  nlohmann::json legal_status_;
  std::optional<ServedLogo> logo_light_;
  std::optional<ServedLogo> logo_dark_;
  std::size_t refreshes_ = 0;
  std::size_t exchange_codes_issued_ = 0;
  std::uint64_t next_device_ = 1;
};

// The unpadded base64url SHA-256 of a proof-key verifier.
std::string s256_code_challenge(std::string_view verifier);

}  // namespace test_support
