/*
 * Caches an image per theme on disk beside a JSON record, and decides when that copy may be used,
 * refreshed or dropped. refresh_logo and logo_data_url both start from load_saved_logo, which
 * treats a missing record, another server or account, and a missing image alike as nothing cached.
 * A refresh then compares versions, downloads, checks the bytes against their declared type and
 * hands them to save_logo. The functions share no state in memory, just the folder, so the order
 * in which record and image are written carries the consistency.
 */
#include "service/branding/logo_cache.h"

#include <algorithm>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/encoding/base64.h"
#include "platform/encoding/sha256.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/tree_walk.h"
#include "platform/fs/whole_file.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"
#include "service/logfile.h"
#include "service/own_folder.h"
#include "service/state/state_file.h"

namespace service::branding {
namespace fs = platform::std_fs;

// Stand-ins until the server's operators give the digests of their stock images: a one-pixel
// transparent PNG and a one-pixel white one.
const PlaceholderDigests kPlaceholderDigests = {
    "2aa4fa20701cdd6d8d56046069001186b5267e3ee7d0ef618ad2f4a683723e11",
    "36c907715b80d7cdad0e196256966a3353b771387aefb1116d8769dacc81b675",
};

namespace {

// The views point at string literals, so a value can be returned and copied freely. The label
// appears in log messages alone.
struct ThemeFiles {
  std::string_view record;
  std::string_view image;
  std::string_view label;
};

ThemeFiles theme(bool dark) {
  if (dark) {
    return {"logo-scuro.json", "logo-scuro.img", "logo dell'organizzazione per il tema scuro"};
  }
  return {"logo.json", "logo.img", "logo dell'organizzazione"};
}

std::string logo_folder(const std::string& data_dir) { return fs::path_in(data_dir, kLogoFolder); }

// The result is a view into the argument and must not outlive it. Text made of slashes alone comes
// back empty.
std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

// The size test comes first because std::equal reads as many bytes as the prefix has and would run
// past the end of a shorter input.
bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The image file's bytes: a regular file, never through a link, at most what the client
// downloads.
std::optional<std::vector<std::uint8_t>> read_image(const std::string& data_dir, bool dark) {
  auto bytes = fs::read_whole_file(fs::path_in(logo_folder(data_dir), theme(dark).image),
                                   http::kLogoMaxBytes);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

bool image_is_regular_file(const std::string& data_dir, bool dark) {
  struct stat st {};
  const std::string path = fs::path_in(logo_folder(data_dir), theme(dark).image);
  // lstat describes a link itself and not its target, so a link fails the regular-file test. The
  // content stays unread here; logo_data_url checks it.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The result of a refresh that keeps what is there.
std::optional<std::string> saved_hash(const std::optional<SavedLogo>& saved) {
  if (!saved) return std::nullopt;
  return saved->hash;
}

}  // namespace

std::expected<SavedLogo, protocol::DecodeError> SavedLogo::from_json(std::string_view text) {
  return protocol::json_text::read_body<SavedLogo>(text);
}

std::string SavedLogo::to_json() const {
  // ordered_json keeps the members in the order they are added, where the default nlohmann::json
  // would sort them by name.
  nlohmann::ordered_json record;
  record["server_url"] = server_url;
  record["email"] = email;
  record["hash"] = hash;
  record["content_type"] = content_type;
  return protocol::compact_json(record);
}

std::optional<SavedLogo> load_saved_logo(const std::string& data_dir, bool dark,
                                         std::string_view server_url, std::string_view email) {
  auto record = state::record_of(state::read_state_file<SavedLogo>(
      fs::path_in(logo_folder(data_dir), theme(dark).record), &SavedLogo::from_json));
  if (!record) return std::nullopt;
  // Trailing slashes are ignored on both sides, but letter case counts, unlike in the email
  // comparison below.
  if (without_trailing_slashes(record->server_url) != without_trailing_slashes(server_url)) {
    return std::nullopt;
  }
  if (!platform::ascii::iequals(platform::unicode::trim_white_space(record->email),
                                platform::unicode::trim_white_space(email))) {
    return std::nullopt;
  }
  // A record without its image must count as absent, or refresh_logo would find the version
  // unchanged and never download the lost image again.
  if (!image_is_regular_file(data_dir, dark)) return std::nullopt;
  return record;
}

std::optional<std::string> refresh_logo(const std::string& data_dir, bool dark,
                                        std::string_view server_url, std::string_view email,
                                        const std::optional<protocol::OrgLogo>& account_logo,
                                        bool force, const http::LogoDownload& download,
                                        const PlaceholderDigests& placeholders) {
  const std::string_view label = theme(dark).label;
  const std::optional<SavedLogo> saved = load_saved_logo(data_dir, dark, server_url, email);

  // The files go even when nothing was loaded: saved is also empty for a record of another server
  // or account, whose files would otherwise stay behind.
  if (!account_logo || account_logo->source == "instance" ||
      is_placeholder_logo(account_logo->hash, placeholders)) {
    if (saved) logfile::info(fmt::format("{} tolto dal server", label));
    delete_theme_files(data_dir, dark);
    return std::nullopt;
  }
  if (!force && saved && saved->hash == account_logo->hash) return saved->hash;

  // The saved version goes along even on a forced refresh, so the answer can still be NotModified
  // and leave the files untouched.
  auto fetched = download(saved_hash(saved), dark);
  if (!fetched) {
    logfile::warn(
        fmt::format("scaricamento del {} non riuscito: {}", label, fetched.error().text()));
    // A failed download keeps the logo already cached, as does an image of the wrong type further
    // down.
    return saved_hash(saved);
  }
  if (std::holds_alternative<http::LogoFetch::NotModified>(fetched->value)) {
    return saved_hash(saved);
  }
  const http::LogoFetch::Image* image = fetched->image();
  if (image == nullptr) {  // the server has no logo for this theme
    delete_theme_files(data_dir, dark);
    return std::nullopt;
  }

  // A missing content type becomes empty text, which detect_image_type matches to no type, so the
  // image is refused.
  const std::string declared = image->content_type.value_or("");
  const std::optional<std::string> type = detect_image_type(declared, image->bytes);
  if (!type) {
    logfile::warn(fmt::format("{} non valido ({}, {} byte): non salvato", label, declared,
                              image->bytes.size()));
    return saved_hash(saved);
  }
  // The digest is taken from the bytes themselves, which catches a stock image that was announced
  // under some other hash.
  if (is_placeholder_logo(platform::sha256_hex(image->bytes), placeholders)) {
    delete_theme_files(data_dir, dark);
    return std::nullopt;
  }

  // The first branch has already returned for an absent account_logo, so reading its hash is valid
  // here. The type stored is the canonical one, which logo_data_url relies on when it compares.
  SavedLogo record{
      .server_url = std::string(without_trailing_slashes(server_url)),
      .email = std::string(platform::unicode::trim_white_space(email)),
      .hash = image->etag && !image->etag->empty() ? *image->etag : account_logo->hash,
      .content_type = *type,
  };
  if (auto stored = save_logo(data_dir, dark, record, image->bytes); !stored) {
    logfile::warn(
        fmt::format("salvataggio del {} non riuscito: {}", label, stored.error().message));
    // save_logo may already have removed the old record or replaced the image, so the earlier logo
    // can't be kept as after a failed download.
    delete_theme_files(data_dir, dark);
    return std::nullopt;
  }
  logfile::info(fmt::format("{} aggiornato", label));
  return record.hash;
}

std::optional<CachedLogo> logo_data_url(const std::string& data_dir, bool dark,
                                        std::string_view server_url, std::string_view email) {
  std::optional<SavedLogo> record = load_saved_logo(data_dir, dark, server_url, email);
  if (!record) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes = read_image(data_dir, dark);
  if (!bytes) return std::nullopt;
  // The record must hold the canonical name: one saying "image/jpg" over JPEG bytes is detected as
  // "image/jpeg" and refused. This also catches an image swapped for another type since the record
  // was read.
  if (detect_image_type(record->content_type, *bytes) != record->content_type) return std::nullopt;
  return CachedLogo{std::move(*record), std::move(*bytes)};
}

std::string data_url(const SavedLogo& record, std::span<const std::uint8_t> bytes) {
  return "data:" + record.content_type + ";base64," + platform::base64_encode(bytes);
}

void delete_logos(const std::string& data_dir) {
  const std::string folder = logo_folder(data_dir);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    (void)::unlink(folder.c_str());  // a link is removed, never followed
    return;
  }
  // O_NOFOLLOW and O_DIRECTORY make the open fail if the folder was replaced by a link after the
  // lstat above.
  fs::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return;
  (void)fs::delete_below(dir.get());
  (void)::rmdir(folder.c_str());
}

std::optional<std::string> detect_image_type(std::string_view declared,
                                             std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  // Without a ';' find gives npos and substr keeps the whole text. For example, " Image/JPG; q=1"
  // becomes "image/jpg".
  const std::string type = platform::ascii::to_lower(
      platform::unicode::trim_white_space(declared.substr(0, declared.find(';'))));
  if (type == "image/png") {
    if (starts_with(bytes, kPng)) return "image/png";
  } else if (type == "image/jpeg" || type == "image/jpg") {
    if (starts_with(bytes, kJpeg)) return "image/jpeg";
  } else if (type == "image/svg+xml") {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // SVG is text without a fixed signature, and an XML declaration or comments may precede the
    // root element, so the tag is searched for anywhere.
    if (platform::unicode::is_valid_utf8(text) &&
        platform::ascii::to_lower(text).find("<svg") != std::string::npos) {
      return "image/svg+xml";
    }
  }
  return std::nullopt;
}

bool is_placeholder_logo(std::string_view hash, const PlaceholderDigests& placeholders) {
  std::string_view text = platform::unicode::trim_white_space(hash);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  // A weak ETag around a digest fails here: W/"…" loses just its closing quote and leaves 64 + 3 =
  // 67 characters.
  if (text.size() != 64) return false;
  for (const std::string_view digest : placeholders) {
    if (platform::ascii::iequals(text, digest)) return true;
  }
  return false;
}

platform::FsResult<void> save_logo(const std::string& data_dir, bool dark, const SavedLogo& record,
                                   std::span<const std::uint8_t> bytes) {
  const std::string folder = logo_folder(data_dir);
  if (auto made = make_own_folder_logged(folder); !made) return made;
  const ThemeFiles files = theme(dark);
  // Without a record the image counts as absent, so a reader never pairs the old record with
  // the new image.
  (void)::unlink(fs::path_in(folder, files.record).c_str());
  const std::string_view image(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // If this write fails, the record is already gone, so the theme counts as having no logo until a
  // later save succeeds.
  if (auto written = fs::replace_file(folder, files.image, image); !written) return written;
  return fs::replace_file(folder, files.record, record.to_json());
}

// If just one of the two removals succeeds, load_saved_logo still finds nothing, since it needs
// both files.
void delete_theme_files(const std::string& data_dir, bool dark) {
  const std::string folder = logo_folder(data_dir);
  const ThemeFiles files = theme(dark);
  (void)::unlink(fs::path_in(folder, files.record).c_str());
  (void)::unlink(fs::path_in(folder, files.image).c_str());
}

}  // namespace service::branding
