/*
 * Checks a link, then hands the checked result, not the caller's text, to the platform's opener; a
 * refusal and a failed launch come back as different error kinds.
 */
#include "service/open_web_url.h"

#include "platform/net/open_uri.h"
#include "protocol/web_url.h"

namespace service {

std::expected<void, OpenWebUrlError> open_web_url(std::string_view url) {
  const auto checked = protocol::checked_web_url(url);
  if (!checked) {
    return std::unexpected(
        OpenWebUrlError{OpenWebUrlError::Kind::NotAWebUrl, "not an https link to a page"});
  }
  if (auto opened = platform::open_uri(*checked); !opened) {
    return std::unexpected(
        OpenWebUrlError{OpenWebUrlError::Kind::LaunchFailed, std::move(opened.error().message)});
  }
  return {};
}

}  // namespace service
