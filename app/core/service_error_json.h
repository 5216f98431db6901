// A service failure as the page receives it: an object tagged by "kind", from which the page
// picks its own words. Only three kinds carry more:
//   {"kind":"server","code":"rate_limited","retry_after_s":30,"http_status":429}
//   {"kind":"client_too_old","min_version":""}     {"kind":"archive_moved","new_url":"https://…"}
// For "server", "retry_after_s" is always written (null without a delay) and "url", "message",
// "raw_code" and "http_status" only when set; "min_version" and "new_url" are always written,
// empty when the server did not give them. Nothing else is ever written.
#pragma once

#include <string>

#include "app/core/encodings.h"
#include "service/error_view.h"

namespace app::view {

// The object, as the rejection of a command whose work failed.
Json write_service_error(const service::ServiceErrorView& error);
// The same object as text, for the status reply's "error".
std::string write_service_error_text(const service::ServiceErrorView& error);

}  // namespace app::view
