#include "service/signin/login_failure.h"

#include <utility>

#include <fmt/format.h>

#include "http/core/http_core.h"
#include "http/core/sign_in_requests.h"
#include "service/logfile.h"
#include "service/signin/client_profile.h"

namespace service {

ServiceErrorView explain_login_failure(std::string_view address, protocol::ClientError error) {
  return explain_login_failure(address, std::move(error), http::ClientEnvironment::system());
}

ServiceErrorView explain_login_failure(std::string_view address, protocol::ClientError error,
                                       const http::ClientEnvironment& environment) {
  if (error.is_timeout()) {
    logfile::warn(fmt::format("accesso: nessuna risposta dal server ({})", error.text()));
    return ServiceErrorView::of(ServiceErrorKind::ServerNotResponding);
  }
  ServiceErrorView view = map_client_error(std::move(error));
  if (view.kind != ServiceErrorKind::ClientTooOld || !view.min_version.empty()) return view;

  // The refusal did not say which version is enough; the server's description does. A failure
  // of this read leaves the minimum unknown and is not worth a line of its own.
  auto core = http::HttpCore::new_(address, client_profile_quick(std::nullopt), environment);
  if (!core) return view;
  auto info = http::fetch_server_info(**core);
  if (info) view.min_version = std::move(info->min_client_version);
  return view;
}

}  // namespace service
