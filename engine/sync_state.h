// What an engine is doing and why it cannot go on: its state (`SyncState`) with the reasons for a
// pause (`PauseReason`) and for a stop (`StopReason`), and why one item failed (`SyncError`).
// The engine changes its state, the fleet keeps it in the member status and logs it, and the
// front end receives it. Log lines carry the renderings declared here, for example
//   Stopped { reason: ServerError { code: Internal, raw_code: None, http_status: Some(500),
//   message: None } }
//
// All of these are plain values, copied freely. Equality is member by member: two stops are
// equal when they are the same case with equal data, which is what decides whether a state
// change is announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/fs/fs_error.h"
#include "protocol/error_code.h"

namespace engine {

// A value that is exactly one of the cases listed in the variant `V`, each case a type of its
// own, so the data one case carries cannot be mistaken for another's. Built from any case:
//   StopReason reason = StopReason::ShareRevoked{};
template <typename V>
class OneOf {
 public:
  using Case = V;
  static constexpr std::size_t kCaseCount = std::variant_size_v<V>;

  OneOf() = default;
  template <typename T>
  requires std::is_constructible_v<V, T&&> OneOf(T&& value)
      : case_(std::forward<T>(value)) {}  // NOLINT: implicit by design

  // The case's position in declaration order.
  std::size_t index() const { return case_.index(); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(case_);
  }
  // The case's data; null when the value is another case.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&case_);
  }
  const V& value() const { return case_; }
  // The case itself, moved out of a value that is used up.
  V&& take() && { return std::move(case_); }

  friend bool operator==(const OneOf&, const OneOf&) = default;

 private:
  V case_;
};

// Why the engine holds its work until something changes.
enum class PauseReason : std::uint8_t {
  QuotaFull = 0,
  StorageFull = 1,
  Maintenance = 2,
  MassChangePending = 3,
  User = 4,
  SpaceNotConfigured = 5,
};

inline constexpr std::size_t kPauseReasonCount = 6;

std::string_view variant_name(PauseReason reason);
void render_to(std::string& out, PauseReason reason);

// The cases of `StopReason`, in declaration order. Cases without data are equal by case alone.
struct StopReasonCases {
  struct NotEnabled {
    friend bool operator==(const NotEnabled&, const NotEnabled&) = default;
  };
  struct DeviceRevoked {
    friend bool operator==(const DeviceRevoked&, const DeviceRevoked&) = default;
  };
  struct DeviceWipe {
    friend bool operator==(const DeviceWipe&, const DeviceWipe&) = default;
  };
  struct LoginRequired {
    friend bool operator==(const LoginRequired&, const LoginRequired&) = default;
  };
  struct ClientTooOld {
    std::optional<std::string> min_version;
    friend bool operator==(const ClientTooOld&, const ClientTooOld&) = default;
  };
  struct ArchiveMoved {
    std::optional<std::string> new_url;
    friend bool operator==(const ArchiveMoved&, const ArchiveMoved&) = default;
  };
  struct LocalRootUnavailable {
    friend bool operator==(const LocalRootUnavailable&, const LocalRootUnavailable&) = default;
  };
  struct TwoFactorSetupRequired {
    friend bool operator==(const TwoFactorSetupRequired&, const TwoFactorSetupRequired&) = default;
  };
  struct EmailNotVerified {
    friend bool operator==(const EmailNotVerified&, const EmailNotVerified&) = default;
  };
  struct ServerError {
    protocol::ErrorCode code = protocol::ErrorCode::Unknown;
    std::optional<std::string> raw_code;
    std::optional<std::uint16_t> http_status;
    std::optional<std::string> message;
    friend bool operator==(const ServerError&, const ServerError&) = default;
  };
  struct SyncUnavailable {
    friend bool operator==(const SyncUnavailable&, const SyncUnavailable&) = default;
  };
  struct TwoFactorReauthRequired {
    friend bool operator==(const TwoFactorReauthRequired&,
                           const TwoFactorReauthRequired&) = default;
  };
  struct OrganizationSuspended {
    friend bool operator==(const OrganizationSuspended&, const OrganizationSuspended&) = default;
  };
  struct IpNotAllowed {
    friend bool operator==(const IpNotAllowed&, const IpNotAllowed&) = default;
  };
  struct LegalAcceptanceRequired {
    std::optional<std::string> url;
    friend bool operator==(const LegalAcceptanceRequired&,
                           const LegalAcceptanceRequired&) = default;
  };
  struct WorkspaceAccessRevoked {
    friend bool operator==(const WorkspaceAccessRevoked&, const WorkspaceAccessRevoked&) = default;
  };
  struct ShareRevoked {
    friend bool operator==(const ShareRevoked&, const ShareRevoked&) = default;
  };
  struct PleskBackupDisabled {
    friend bool operator==(const PleskBackupDisabled&, const PleskBackupDisabled&) = default;
  };

  using Variant =
      std::variant<NotEnabled, DeviceRevoked, DeviceWipe, LoginRequired, ClientTooOld, ArchiveMoved,
                   LocalRootUnavailable, TwoFactorSetupRequired, EmailNotVerified, ServerError,
                   SyncUnavailable, TwoFactorReauthRequired, OrganizationSuspended, IpNotAllowed,
                   LegalAcceptanceRequired, WorkspaceAccessRevoked, ShareRevoked,
                   PleskBackupDisabled>;

  friend bool operator==(const StopReasonCases&, const StopReasonCases&) = default;
};

// Why the engine stopped; a stop lasts until the user or the server changes something.
class StopReason : public StopReasonCases, public OneOf<StopReasonCases::Variant> {
 public:
  using OneOf::OneOf;
  StopReason() = default;

  // The case's name as logs show it: "NotEnabled", "ServerError" ...
  std::string_view variant_name() const;

  friend bool operator==(const StopReason&, const StopReason&) = default;
};

void render_to(std::string& out, const StopReason& reason);

// The cases of `SyncState`, in declaration order.
struct SyncStateCases {
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Syncing {
    friend bool operator==(const Syncing&, const Syncing&) = default;
  };
  struct Offline {
    friend bool operator==(const Offline&, const Offline&) = default;
  };
  struct KeychainUnavailable {
    friend bool operator==(const KeychainUnavailable&, const KeychainUnavailable&) = default;
  };
  struct Paused {
    PauseReason reason = PauseReason::User;
    friend bool operator==(const Paused&, const Paused&) = default;
  };
  struct Stopped {
    StopReason reason;
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };

  using Variant = std::variant<Idle, Syncing, Offline, KeychainUnavailable, Paused, Stopped>;

  friend bool operator==(const SyncStateCases&, const SyncStateCases&) = default;
};

// The state of one engine; a new engine is Idle.
class SyncState : public SyncStateCases, public OneOf<SyncStateCases::Variant> {
 public:
  using OneOf::OneOf;
  SyncState() = default;

  std::string_view variant_name() const;

  friend bool operator==(const SyncState&, const SyncState&) = default;
};

void render_to(std::string& out, const SyncState& state);

// What made the server block a file.
enum class BlockedReason : std::uint8_t {
  Ransomware = 0,
  OfficeMacros = 1,
  FileType = 2,
  Unknown = 3,
};

inline constexpr std::size_t kBlockedReasonCount = 4;

std::string_view variant_name(BlockedReason reason);
void render_to(std::string& out, BlockedReason reason);

// The cases of `SyncError`, in declaration order.
struct SyncErrorCases {
  // A refusal with a code the client knows.
  struct Server {
    protocol::ErrorCode code = protocol::ErrorCode::Unknown;
    friend bool operator==(const Server&, const Server&) = default;
  };
  // A refusal whose code the client does not know, with what the answer said instead.
  struct ServerUnknown {
    std::optional<std::string> raw_code;
    std::optional<std::uint16_t> http_status;
    std::optional<std::string> message;
    friend bool operator==(const ServerUnknown&, const ServerUnknown&) = default;
  };
  // The server's content policy blocked the file.
  struct Blocked {
    BlockedReason reason = BlockedReason::Unknown;
    std::optional<std::string> message;
    std::optional<std::string> family;
    std::optional<std::string> blocked_by;
    friend bool operator==(const Blocked&, const Blocked&) = default;
  };
  struct RetriesExhausted {
    std::uint32_t attempts = 0;
    friend bool operator==(const RetriesExhausted&, const RetriesExhausted&) = default;
  };
  struct RepeatedConflict {
    std::uint32_t copies = 0;
    friend bool operator==(const RepeatedConflict&, const RepeatedConflict&) = default;
  };
  struct Network {
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct Protocol {
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  struct LocalFs {
    platform::FsErrorKind kind = platform::FsErrorKind::Other;
    friend bool operator==(const LocalFs&, const LocalFs&) = default;
  };

  using Variant = std::variant<Server, ServerUnknown, Blocked, RetriesExhausted, RepeatedConflict,
                               Network, Protocol, LocalFs>;

  friend bool operator==(const SyncErrorCases&, const SyncErrorCases&) = default;
};

// Why one item failed; the item is tried again in a later pass or waits for the user.
class SyncError : public SyncErrorCases, public OneOf<SyncErrorCases::Variant> {
 public:
  using OneOf::OneOf;
  SyncError() = default;

  std::string_view variant_name() const;

  friend bool operator==(const SyncError&, const SyncError&) = default;
};

void render_to(std::string& out, const SyncError& error);

}  // namespace engine
