/*
 * Runs libcurl's global initialisation exactly once per process, even under concurrent callers.
 */
#include "tessalykit/net/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace tessalykit::net {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tessalykit::net
