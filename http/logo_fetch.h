// The answer to a conditional download of the organisation logo for one theme: unchanged since
// the ETag the caller holds, no logo at all, or the image with its declared type and ETag. The
// branding cache takes the download as a callable of this shape, so the account's client and a
// test's scripted download stand in for each other.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/sync_api.h"

namespace http {

// The largest logo the client takes.
inline constexpr std::size_t kLogoMaxBytes = 2'097'152;

// A plain value.
struct LogoFetch {
  struct NotModified {
    friend bool operator==(const NotModified&, const NotModified&) = default;
  };
  struct NoLogo {
    friend bool operator==(const NoLogo&, const NoLogo&) = default;
  };
  struct Image {
    std::vector<std::uint8_t> bytes;          // at most kLogoMaxBytes
    std::optional<std::string> content_type;  // as declared, visible ASCII only
    std::optional<std::string> etag;          // normalised: no blanks, no W/, no quotes
    friend bool operator==(const Image&, const Image&) = default;
  };

  std::variant<NotModified, NoLogo, Image> value;

  const Image* image() const { return std::get_if<Image>(&value); }
  friend bool operator==(const LogoFetch&, const LogoFetch&) = default;
};

// Downloads the logo of one theme, sending the saved ETag (none: unconditional).
using LogoDownload =
    std::function<ApiResult<LogoFetch>(const std::optional<std::string>& saved_etag, bool dark)>;

}  // namespace http
