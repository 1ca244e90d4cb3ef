/*
 * Sets up libcurl once per process; concurrent callers wait until the first finishes.
 */
#include "korvanta/http/global_init.hpp"

#include <curl/curl.h>

#include <mutex>

namespace korvanta::http {

void ensure_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace korvanta::http
