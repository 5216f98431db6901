// How a failed sign-in request is told to the user. It refines the general mapping of client
// failures in two ways the sign-in screens need: a request that ran out of time is a server that
// does not answer (not a network failure the user could fix at home), and a refusal of a client
// too old names the minimum version even when the refusal itself did not, from one fresh read
// of the server's description.
#pragma once

#include <string_view>

#include "http/core/client_config.h"
#include "protocol/client_error.h"
#include "service/error_view.h"

namespace service {

// Logs one AVVISO line for a time-out and may make one request to `address`; never fails.
ServiceErrorView explain_login_failure(std::string_view address, protocol::ClientError error);
ServiceErrorView explain_login_failure(std::string_view address, protocol::ClientError error,
                                       const http::ClientEnvironment& environment);

}  // namespace service
