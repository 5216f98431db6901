// The update manifest "latest.json" as the update site publishes it per channel: one JSON object
// naming the release, its moments and, per platform key, the package's URL and signature.
//
// Reading: the object form only; keys matched exactly, unknown ones skipped whatever their value;
// a key given twice, a required key missing, a value of another JSON type, a channel other than
// "stable" and "beta", and anything but white space after the object are faults. The optional
// members may be null, which counts as absent; `notes_i18n` and `platforms` are objects whose
// names are the keys, none given twice.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/update_error.h"
#include "protocol/decode_error.h"
#include "protocol/json_record.h"

namespace app::updates {

struct PlatformEntry {
  std::string url;
  std::string signature;              // the package's signature text
  std::optional<std::string> sha256;  // read for its type, otherwise unused
  std::optional<std::uint64_t> size;  // read for its type, otherwise unused

  friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare_with<PlatformEntry>(
        r::FrameOptions{.object_only = true, .unknown_in_budget = true}, "PlatformEntry",
        r::required("url", &PlatformEntry::url),
        r::required("signature", &PlatformEntry::signature),
        r::optional("sha256", &PlatformEntry::sha256), r::optional("size", &PlatformEntry::size));
  }
};

struct Manifest {
  using TextMap = std::map<std::string, std::string>;

  std::uint32_t format = 0;
  UpdateChannel channel = UpdateChannel::Stable;
  std::string version;     // as written; parse_version reads it
  std::string pub_date;    // as written; parse_utc_timestamp reads it
  std::string expires_at;  // as written
  std::optional<std::string> notes;
  TextMap notes_i18n;
  std::map<std::string, PlatformEntry> platforms;

  friend bool operator==(const Manifest&, const Manifest&) = default;

  static TextMap no_notes() { return {}; }

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare_with<Manifest>(
        r::FrameOptions{.object_only = true, .unknown_in_budget = true}, "Manifest",
        r::required("format", &Manifest::format), r::required("channel", &Manifest::channel),
        r::required("version", &Manifest::version), r::required("pub_date", &Manifest::pub_date),
        r::required("expires_at", &Manifest::expires_at), r::optional("notes", &Manifest::notes),
        r::defaulted("notes_i18n", &Manifest::notes_i18n, &Manifest::no_notes),
        r::required("platforms", &Manifest::platforms));
  }
};

// The manifest in `bytes`, or the reader's fault.
[[nodiscard]] std::expected<Manifest, protocol::DecodeError> decode_manifest(
    std::string_view bytes);

}  // namespace app::updates
