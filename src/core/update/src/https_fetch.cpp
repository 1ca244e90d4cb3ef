#include "korvanta/update/https_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace korvanta::update {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct Sink {
  const FetchRequest* request = nullptr;
  std::vector<std::uint8_t> body;
  std::uint64_t limit = 0;
  bool over_limit = false;
  bool failed = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  try {
    if (sink->body.size() + n > sink->limit) {
      sink->over_limit = true;
      return 0;  // ends the transfer
    }
    sink->body.insert(sink->body.end(), data, data + n);
    if (sink->request->on_chunk) sink->request->on_chunk(sink->body.size());
    return n;
  } catch (...) {
    sink->failed = true;
    return 0;
  }
}

template <class T>
bool set(CURL* h, CURLoption option, T value) {
  return curl_easy_setopt(h, option, value) == CURLE_OK;
}

}  // namespace

Result<std::vector<std::uint8_t>> https_get(const FetchRequest& request) {
  if (!request.url.starts_with("https://")) return fail("only https addresses are fetched");
  global_init_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("could not start a transfer");
  CURL* h = easy.get();
  const FetchLimits& lim = request.limits;

  Sink sink;
  sink.request = &request;
  sink.limit = std::min(lim.max_bytes, lim.exact_bytes.value_or(lim.max_bytes));
  if (lim.exact_bytes) sink.body.reserve(static_cast<std::size_t>(sink.limit));

  char errbuf[CURL_ERROR_SIZE] = {0};
  bool ok = set(h, CURLOPT_URL, request.url.c_str()) && set(h, CURLOPT_PROTOCOLS_STR, "https") &&
            set(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(h, CURLOPT_FOLLOWLOCATION, 1L) &&
            set(h, CURLOPT_MAXREDIRS, static_cast<long>(lim.max_redirects)) && set(h, CURLOPT_NOSIGNAL, 1L) &&
            set(h, CURLOPT_FAILONERROR, 1L) &&
            set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(lim.connect_timeout.count())) &&
            set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(lim.total_timeout.count())) &&
            set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit)) &&
            set(h, CURLOPT_WRITEFUNCTION, &write_body) && set(h, CURLOPT_WRITEDATA, &sink) &&
            set(h, CURLOPT_ERRORBUFFER, errbuf) && set(h, CURLOPT_USERAGENT, "korvanta-updater");
  if (ok && lim.low_speed_bytes > 0) {
    ok = set(h, CURLOPT_LOW_SPEED_LIMIT, lim.low_speed_bytes) &&
         set(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lim.low_speed_time.count()));
  }
  if (ok && !request.ca_file.empty()) ok = set(h, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!ok) return fail("could not set up the transfer");

  const CURLcode rc = curl_easy_perform(h);
  if (sink.failed) return fail("out of memory while receiving");
  if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail(lim.exact_bytes ? "the server sent more than the declared " + std::to_string(*lim.exact_bytes) + " bytes"
                                : "the response exceeds " + std::to_string(sink.limit) + " bytes");
  }
  if (rc != CURLE_OK) return fail(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  if (lim.exact_bytes && sink.body.size() != *lim.exact_bytes) {
    return fail("received " + std::to_string(sink.body.size()) + " of the declared " +
                std::to_string(*lim.exact_bytes) + " bytes");
  }
  return std::move(sink.body);
}

}  // namespace korvanta::update
