// libcurl's process-wide set-up. curl_global_init must run once before any other curl call
// and before threads use curl; every entry point of ours that touches curl calls this first,
// so no caller has to remember it.
#pragma once

namespace http {

// Runs curl_global_init once for the process; later calls return at once. Aborts when curl
// cannot initialise (no TLS library), since no request could ever be made.
void ensure_curl_global();

}  // namespace http
