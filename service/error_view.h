// What the service hands the application when a call to the server, a sign-in or a start
// failed: a kind, from which the front end picks its own words, and for a few kinds the data
// those words need. Raw client failures never reach the front end: `map_client_error` turns
// each into a view, and drops the transport's and the parser's own texts on the way, since
// they may quote addresses or answers the user should not be shown.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/fs_error.h"
#include "protocol/client_error.h"
#include "protocol/error_code.h"
#include "protocol/wire_enum.h"

namespace service {

struct ServiceErrorKindDef {
  enum Value : std::uint8_t {
    InvalidUrl,
    InsecureUrl,
    Tls,
    Network,
    ServerNotResponding,
    Server,
    ClientTooOld,
    ArchiveMoved,
    ServerNotSupported,
    ServerTooOld,
    NotVelucarta,
    FolderNotEmpty,
    ServerForbidden,
    Keychain,
    LocalFolder,
    ProxyAuthRequired,
    FolderInUse,
    FolderUnknownOwner,
    AlreadyRunning,
    LoginRequired,
    KeychainUnavailable,
    BrowserLoginTimeout,
    BrowserLoginCancelled,
    BrowserLoginFailed,
    Internal,
  };
  static constexpr std::array<std::string_view, 25> kWireNames{
      "invalid_url",
      "insecure_url",
      "tls",
      "network",
      "server_not_responding",
      "server",
      "client_too_old",
      "archive_moved",
      "server_not_supported",
      "server_too_old",
      "not_velucarta",
      "folder_not_empty",
      "server_forbidden",
      "keychain",
      "local_folder",
      "proxy_auth_required",
      "folder_in_use",
      "folder_unknown_owner",
      "already_running",
      "login_required",
      "keychain_unavailable",
      "browser_login_timeout",
      "browser_login_cancelled",
      "browser_login_failed",
      "internal",
  };
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::NotRead;
};
using ServiceErrorKind = protocol::WireEnum<ServiceErrorKindDef>;

// The data of the "server" kind.
struct ServerErrorView {
  protocol::ErrorCode code = protocol::ErrorCode::Unknown;
  std::optional<std::uint64_t> retry_after_s;
  // Only for legal_acceptance_required: the page to accept the terms on, when it is a plain
  // https link.
  std::optional<std::string> url;
  // Only for a code this client does not know: the server's message, cleaned for display.
  std::optional<std::string> message;
  std::optional<std::string> raw_code;
  std::optional<std::uint16_t> http_status;

  friend bool operator==(const ServerErrorView&, const ServerErrorView&) = default;
};

// A plain value. Only the member of its own kind is filled: `server` for Server, `min_version`
// for ClientTooOld, `new_url` for ArchiveMoved; the others stay empty.
struct ServiceErrorView {
  ServiceErrorKind kind = ServiceErrorKind::Internal;
  std::optional<ServerErrorView> server;
  std::string min_version;  // may be empty: the server did not say
  std::string new_url;      // may be empty: none, or not a link the client accepts

  // A kind without data (not Server, ClientTooOld or ArchiveMoved).
  static ServiceErrorView of(ServiceErrorKind kind);
  static ServiceErrorView server_error(ServerErrorView server);
  static ServiceErrorView client_too_old(std::string min_version);
  static ServiceErrorView archive_moved(std::string new_url);

  friend bool operator==(const ServiceErrorView&, const ServiceErrorView&) = default;
};

// Never fails, logs nothing, blocks on nothing.
ServiceErrorView map_client_error(protocol::ClientError error);

// A local input/output failure as the front end may see it: the internal kind. The failure's
// text names paths on this computer and is dropped, neither logged nor kept.
ServiceErrorView discard_io_error(platform::FsError error);

}  // namespace service
