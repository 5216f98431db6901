// The organisation's logo, one image per theme, kept in the folder "logo" of the data folder
// with a small record naming the server, the account and the version it was fetched for, so the
// front end has it at once after a start and it is fetched again only when the account data
// announce another version (or the fleet forces it).
//
// Files per theme: "logo.json" and "logo.img" for the light theme, "logo-scuro.json" and
// "logo-scuro.img" for the dark one. Both are read only as regular files, never through a link.
//
// No lock is taken: refreshes run on the fleet thread, one theme after the other, while the front
// end may read on its command threads. A save removes the record before it replaces the image and
// each file is replaced by one rename, so a reader sees the old record, none, or the new one, and
// never a record with an image it does not describe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/logo_fetch.h"
#include "platform/fs/fs_error.h"
#include "protocol/account_status.h"
#include "protocol/decode_error.h"
#include "protocol/json_text/record.h"

namespace service::branding {

inline constexpr std::string_view kLogoFolder = "logo";

// The record of one cached image. A plain value.
struct SavedLogo {
  std::string server_url;    // without trailing "/"
  std::string email;         // trimmed, case kept
  std::string hash;          // the download's ETag, else the account data's hash
  std::string content_type;  // "image/png", "image/jpeg" or "image/svg+xml"

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare<SavedLogo>("SavedLogo", r::required("server_url", &SavedLogo::server_url),
                                 r::required("email", &SavedLogo::email),
                                 r::required("hash", &SavedLogo::hash),
                                 r::required("content_type", &SavedLogo::content_type));
  }

  // The record from the whole text of a file: an object or an array of the four texts.
  static std::expected<SavedLogo, protocol::DecodeError> from_json(std::string_view text);
  // The compact object, members in declaration order.
  std::string to_json() const;

  friend bool operator==(const SavedLogo&, const SavedLogo&) = default;
};

// SHA-256 digests (64 hexadecimal digits) of the stock images that stand for "no logo".
using PlaceholderDigests = std::array<std::string_view, 2>;
extern const PlaceholderDigests kPlaceholderDigests;

// The saved record of the theme, when it is for this server and account and its image is there.
std::optional<SavedLogo> load_saved_logo(const std::string& data_dir, bool dark,
                                         std::string_view server_url, std::string_view email);

// Brings the theme's cached logo in line with the account data's record for it (`account_logo`),
// downloading through `download` only when the version differs or `force` is set. Gives the
// version now cached, none when there is no logo. Logs what changed and what failed; never fails.
std::optional<std::string> refresh_logo(
    const std::string& data_dir, bool dark, std::string_view server_url, std::string_view email,
    const std::optional<protocol::OrgLogo>& account_logo, bool force,
    const http::LogoDownload& download,
    const PlaceholderDigests& placeholders = kPlaceholderDigests);

struct CachedLogo {
  SavedLogo record;
  std::vector<std::uint8_t> bytes;
};

// The theme's record and image for the front end, when the image still is of the record's type.
std::optional<CachedLogo> logo_data_url(const std::string& data_dir, bool dark,
                                        std::string_view server_url, std::string_view email);
// "data:{type};base64,{bytes}". The front end shows it only as the source of an image element,
// where an SVG cannot run script.
std::string data_url(const SavedLogo& record, std::span<const std::uint8_t> bytes);

// Removes the whole cache. A missing folder is no error; every error is dropped.
void delete_logos(const std::string& data_dir);

// The canonical type of the bytes when they are what the declared type (parameters and letter
// case ignored) says: "image/png", "image/jpeg" (also declared as "image/jpg"), "image/svg+xml".
std::optional<std::string> detect_image_type(std::string_view declared,
                                             std::span<const std::uint8_t> bytes);

// Whether `hash` (blanks and surrounding double quotes dropped, letter case ignored) is one of
// the digests that stand for no logo.
bool is_placeholder_logo(std::string_view hash,
                         const PlaceholderDigests& placeholders = kPlaceholderDigests);

// Writes the theme's image, then its record, each by a replacing write, after removing the old
// record; creates the folder first.
[[nodiscard]] platform::FsResult<void> save_logo(const std::string& data_dir, bool dark,
                                                 const SavedLogo& record,
                                                 std::span<const std::uint8_t> bytes);

// Removes the theme's record, then its image; every error is dropped.
void delete_theme_files(const std::string& data_dir, bool dark);

}  // namespace service::branding
