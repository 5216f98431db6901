// Opens a web page in the user's browser, and only a web page: a link that is not a plain https
// address on an ordinary host is refused before anything is started, whatever put it there.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace service {

struct OpenWebUrlError {
  enum class Kind { NotAWebUrl, LaunchFailed };
  Kind kind = Kind::NotAWebUrl;
  std::string message;  // never the link
};

[[nodiscard]] std::expected<void, OpenWebUrlError> open_web_url(std::string_view url);

}  // namespace service
