// The faults of the update manifest and its signatures, as values with their Italian texts: what
// the update check logs when it refuses a manifest. Also the update channel, which both the
// manifest and one of its faults name.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/wire_enum.h"

namespace app::updates {

struct UpdateChannelDef {
  enum Value : std::uint8_t { Stable, Beta };
  static constexpr std::array<std::string_view, 2> kWireNames{"stable", "beta"};
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::Fails;
};
using UpdateChannel = protocol::WireEnum<UpdateChannelDef>;

// The faults of the updater key and of a signature text.
enum class SignatureError : std::uint8_t {
  KeyNotConfigured,
  KeyInvalid,
  Unsigned,
  BadSignature,
  OtherKey,
};

std::string_view signature_error_text(SignatureError error);

namespace update_error {

struct ManifestSignature {
  SignatureError error;
  friend bool operator==(const ManifestSignature&, const ManifestSignature&) = default;
};
// The JSON reader's description of the fault, with its position.
struct InvalidManifest {
  std::string description;
  friend bool operator==(const InvalidManifest&, const InvalidManifest&) = default;
};
struct UnsupportedFormat {
  std::uint32_t format;
  friend bool operator==(const UnsupportedFormat&, const UnsupportedFormat&) = default;
};
struct WrongChannel {
  UpdateChannel expected;
  UpdateChannel found;
  friend bool operator==(const WrongChannel&, const WrongChannel&) = default;
};
struct Expired {
  friend bool operator==(const Expired&, const Expired&) = default;
};
// The text as received, untrimmed.
struct InvalidVersion {
  std::string text;
  friend bool operator==(const InvalidVersion&, const InvalidVersion&) = default;
};
// Both versions in normal form.
struct Downgrade {
  std::string installed;
  std::string manifest;
  friend bool operator==(const Downgrade&, const Downgrade&) = default;
};
// The manifest's `version` as written.
struct PreReleaseOnStable {
  std::string version;
  friend bool operator==(const PreReleaseOnStable&, const PreReleaseOnStable&) = default;
};
struct NotHttps {
  std::string platform_key;
  friend bool operator==(const NotHttps&, const NotHttps&) = default;
};
struct PackageSignature {
  std::string platform_key;
  SignatureError error;
  friend bool operator==(const PackageSignature&, const PackageSignature&) = default;
};
// The manifest version in normal form; the signed version as found in the trusted comment.
struct PackageVersionMismatch {
  std::string platform_key;
  std::string manifest_version;
  std::optional<std::string> signed_version;
  friend bool operator==(const PackageVersionMismatch&, const PackageVersionMismatch&) = default;
};

}  // namespace update_error

// One fault of a manifest; its alternatives in the order the checks meet them.
struct UpdateError {
  std::variant<update_error::ManifestSignature, update_error::InvalidManifest,
               update_error::UnsupportedFormat, update_error::WrongChannel, update_error::Expired,
               update_error::InvalidVersion, update_error::Downgrade,
               update_error::PreReleaseOnStable, update_error::NotHttps,
               update_error::PackageSignature, update_error::PackageVersionMismatch>
      fault;

  // The Italian text the update check logs.
  std::string text() const;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// Tests print a fault as its text.
void PrintTo(const UpdateError& error, std::ostream* out);
void PrintTo(SignatureError error, std::ostream* out);

}  // namespace app::updates
