// The archive server's description of itself: the answer of the server-information request that
// the client sends before sign-in, at service start and when it probes an address the user typed.
// It names the protocol and server versions, the oldest client the server still accepts, its
// feature names and sign-in methods, the upload and trash endpoints with their limits, folder
// depth and deletion rules, the legal pages, the shared-folder listing and five capability flags.
//
// The records are read exactly as the server sends them: nothing is trimmed, checked or
// rewritten while decoding. What a member means is decided by the capability tests below, which
// combine the flags with the feature names, and by the callers; the legal links in particular
// pass the web-link check only when asked for through `checked_legal_urls`.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/json_text/byte_stream.h"
#include "protocol/wire_enums.h"

namespace protocol {

namespace json_text {
class TextReader;
class StreamReader;
}  // namespace json_text

// Feature names of the server description that the client looks for.
namespace server_feature {
inline constexpr std::string_view kTus = "tus";
inline constexpr std::string_view kTrash = "trash";
inline constexpr std::string_view kTrashOperationId = "trash_operation_id";
inline constexpr std::string_view kDeviceWipe = "device_wipe";
inline constexpr std::string_view kBrowserLogin = "browser_login";
inline constexpr std::string_view kSecurityPause = "security_pause";
inline constexpr std::string_view kRansomwareList = "ransomware_list";
}  // namespace server_feature

// The server's resumable-upload endpoint and its size limits ("upload").
struct UploadLimits {
  std::string tus_endpoint;
  std::uint64_t max_chunk_size = 0;  // bytes
  std::optional<std::uint64_t> max_file_size;
  // The size limit and endpoint of the direct one-request upload, where the server offers it.
  std::optional<std::uint64_t> direct_max_size;
  std::optional<std::string> direct_endpoint;

  static constexpr auto json_declaration() {
    namespace r = json_record;
    return r::declare<UploadLimits>(
        "UploadLimits", r::required("tus_endpoint", &UploadLimits::tus_endpoint),
        r::required("max_chunk_size", &UploadLimits::max_chunk_size),
        r::optional_positional("max_file_size", &UploadLimits::max_file_size),
        r::optional("direct_max_size", &UploadLimits::direct_max_size),
        r::optional("direct_endpoint", &UploadLimits::direct_endpoint));
  }

  friend bool operator==(const UploadLimits&, const UploadLimits&) = default;
};

// The server trash: where it is listed and restored from, and how much one request may ask for
// ("trash"). A default-built value holds the defaults of a server that names none.
struct TrashLimits {
  static std::string default_list_endpoint() { return "/trash"; }
  static std::string default_restore_endpoint() { return "/trash/restore"; }
  static constexpr std::uint32_t kDefaultPageMax = 500;
  static constexpr std::uint32_t kDefaultRestoreMaxItems = 100;

  std::string list_endpoint = default_list_endpoint();
  std::string restore_endpoint = default_restore_endpoint();
  std::uint32_t page_max = kDefaultPageMax;
  std::uint32_t restore_max_items = kDefaultRestoreMaxItems;
  bool permanent_delete = false;
  // The request header that carries an operation id, and how long the server remembers one.
  std::optional<std::string> operation_id_header;
  std::optional<std::uint32_t> operation_id_ttl_s;

  static constexpr auto json_declaration() {
    namespace r = json_record;
    return r::declare<TrashLimits>(
        "TrashLimits",
        r::defaulted("list_endpoint", &TrashLimits::list_endpoint, default_list_endpoint),
        r::defaulted("restore_endpoint", &TrashLimits::restore_endpoint, default_restore_endpoint),
        r::defaulted("page_max", &TrashLimits::page_max, [] { return kDefaultPageMax; }),
        r::defaulted("restore_max_items", &TrashLimits::restore_max_items,
                     [] { return kDefaultRestoreMaxItems; }),
        r::defaulted("permanent_delete", &TrashLimits::permanent_delete, [] { return false; }),
        r::optional("operation_id_header", &TrashLimits::operation_id_header),
        r::optional("operation_id_ttl_s", &TrashLimits::operation_id_ttl_s));
  }

  friend bool operator==(const TrashLimits&, const TrashLimits&) = default;
};

// Structural limits of the archive ("limits").
struct ServerLimits {
  std::optional<std::uint32_t> max_folder_depth;

  static constexpr auto json_declaration() {
    return json_record::declare<ServerLimits>(
        "ServerLimits", json_record::optional("max_folder_depth", &ServerLimits::max_folder_depth));
  }

  friend bool operator==(const ServerLimits&, const ServerLimits&) = default;
};

// How the server deletes folders ("delete"): whether a folder delete is recursive unless told
// otherwise, and from which server version the client must say so explicitly.
struct DeleteInfo {
  bool recursive_default = false;
  std::optional<std::string> explicit_recursive_from_version;

  static constexpr auto json_declaration() {
    namespace r = json_record;
    return r::declare<DeleteInfo>(
        "DeleteInfo",
        r::defaulted("recursive_default", &DeleteInfo::recursive_default, [] { return false; }),
        r::optional("explicit_recursive_from_version",
                    &DeleteInfo::explicit_recursive_from_version));
  }

  friend bool operator==(const DeleteInfo&, const DeleteInfo&) = default;
};

// The links of the legal pages ("legal_urls"), as sent; see `ServerInfo::checked_legal_urls`.
struct LegalUrls {
  std::string terms;
  std::string privacy;
  std::string cookies;
  std::string acceptable_use;
  // The page where the user accepts the terms.
  std::optional<std::string> acceptance;

  static constexpr auto json_declaration() {
    namespace r = json_record;
    return r::declare<LegalUrls>("LegalUrls", r::required("terms", &LegalUrls::terms),
                                 r::required("privacy", &LegalUrls::privacy),
                                 r::required("cookies", &LegalUrls::cookies),
                                 r::required("acceptable_use", &LegalUrls::acceptable_use),
                                 r::optional("acceptance", &LegalUrls::acceptance));
  }

  friend bool operator==(const LegalUrls&, const LegalUrls&) = default;
};

// The listing of the folders shared with the user ("shared").
struct SharedInfo {
  std::string list_endpoint;  // empty when the server names none
  bool read_only = false;

  static constexpr auto json_declaration() {
    namespace r = json_record;
    return r::declare<SharedInfo>(
        "SharedInfo",
        r::defaulted("list_endpoint", &SharedInfo::list_endpoint, [] { return std::string(); }),
        r::defaulted("read_only", &SharedInfo::read_only, [] { return false; }));
  }

  friend bool operator==(const SharedInfo&, const SharedInfo&) = default;
};

// One sign-in method the server offers (an element of "auth_methods").
struct AuthMethodInfo {
  std::string id;
  AuthMethodKind kind = AuthMethodKind::Password;
  std::string label;  // shown to the user
  std::optional<std::string> start_url;
  // A method that says nothing needs the external browser.
  bool requires_external_browser = true;

  static constexpr auto json_declaration() {
    namespace r = json_record;
    return r::declare<AuthMethodInfo>(
        "AuthMethodInfo", r::required("id", &AuthMethodInfo::id),
        r::required("kind", &AuthMethodInfo::kind), r::required("label", &AuthMethodInfo::label),
        r::optional_positional("start_url", &AuthMethodInfo::start_url),
        r::defaulted("requires_external_browser", &AuthMethodInfo::requires_external_browser,
                     [] { return true; }));
  }

  friend bool operator==(const AuthMethodInfo&, const AuthMethodInfo&) = default;
};

// The server's description. Values, copied and compared freely; not tied to any thread.
struct ServerInfo {
  std::string api_version;
  std::string server_version;
  std::string min_client_version;
  std::vector<std::string> features;         // compared exactly, case-sensitive
  std::vector<AuthMethodInfo> auth_methods;  // in the server's order
  std::optional<std::string> password_reset_url;
  UploadLimits upload;
  std::uint32_t longpoll_max_wait_s = 0;
  std::optional<std::string> tenant_name;
  std::optional<std::uint32_t> max_parallel_transfers;
  std::optional<TrashLimits> trash;
  std::optional<std::string> account_settings_url;
  std::optional<ServerLimits> limits;
  std::optional<DeleteInfo> delete_;  // "delete" on the wire
  // The flags are three-valued on the wire; every test below treats false and absent alike.
  std::optional<bool> legal_pages;
  std::optional<LegalUrls> legal_urls;
  std::optional<SharedInfo> shared;
  std::optional<bool> device_wipe;
  std::optional<bool> browser_login;
  std::optional<bool> ransomware_list;
  std::optional<bool> security_pause;

  // Members 0 to 8 must be there in the array form (5 and 8 may be null); the rest may be left
  // off its end.
  static constexpr auto json_declaration() {
    namespace r = json_record;
    using S = ServerInfo;
    return r::declare<ServerInfo>(
        "ServerInfo", r::required("api_version", &S::api_version),
        r::required("server_version", &S::server_version),
        r::required("min_client_version", &S::min_client_version),
        r::required("features", &S::features), r::required("auth_methods", &S::auth_methods),
        r::optional_positional("password_reset_url", &S::password_reset_url),
        r::required("upload", &S::upload),
        r::required("longpoll_max_wait_s", &S::longpoll_max_wait_s),
        r::optional_positional("tenant_name", &S::tenant_name),
        r::optional("max_parallel_transfers", &S::max_parallel_transfers),
        r::optional("trash", &S::trash),
        r::optional("account_settings_url", &S::account_settings_url),
        r::optional("limits", &S::limits), r::optional("delete", &S::delete_),
        r::optional("legal_pages", &S::legal_pages), r::optional("legal_urls", &S::legal_urls),
        r::optional("shared", &S::shared), r::optional("device_wipe", &S::device_wipe),
        r::optional("browser_login", &S::browser_login),
        r::optional("ransomware_list", &S::ransomware_list),
        r::optional("security_pause", &S::security_pause));
  }

  // One description at the reader's position, in its object or array form.
  static std::expected<ServerInfo, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<ServerInfo, DecodeError> from_reader(json_text::StreamReader& reader);
  // A whole answer body: the description, then nothing but whitespace.
  static std::expected<ServerInfo, DecodeError> body_from_text(std::string_view body);
  static std::expected<ServerInfo, DecodeError> body_from_reader(json_text::ByteStream& body);
  // A parsed answer, taken over (the server-discovery probe). Members are read in the key order
  // of the parsed object, so of two faulty members the one whose key sorts first is reported;
  // a repeated key has already been reduced to its last value.
  static std::expected<ServerInfo, DecodeError> from_value(nlohmann::json value);

  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;

  // Whether the feature list names `feature`, exactly.
  bool has_feature(std::string_view feature) const;

  // The trash limits when the server both describes its trash and names the "trash" feature.
  std::optional<TrashLimits> trash_limits_if_supported() const;
  // The legal links, each through the web-link check, when legal pages are in force. One bad
  // required link drops them all (a partial set of terms is no set of terms); a bad acceptance
  // link drops only itself.
  std::optional<LegalUrls> checked_legal_urls() const;
  // The server's cap on parallel transfers; a cap of 0 means none.
  std::optional<std::uint32_t> parallel_transfer_limit() const;
  bool supports_device_wipe() const;
  bool has_trash_operation_id() const;
  bool supports_browser_login() const;
  bool supports_security_pause() const;
  bool supports_ransomware_list() const;
};

// Whether one entry of `features` is exactly "tus": resumable uploads, which this client needs.
bool features_include_tus(const std::vector<std::string>& features);

}  // namespace protocol
