#include "http/curl_global.h"

#include <curl/curl.h>

#include "platform/check.h"

namespace http {

void ensure_curl_global() {
  // A function-local static is initialised exactly once, even with threads racing to it.
  static const bool initialised = [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    CHECK(code == CURLE_OK, "curl_global_init failed");
    return true;
  }();
  (void)initialised;
}

}  // namespace http
