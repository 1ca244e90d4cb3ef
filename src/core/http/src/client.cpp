/*
 * Performs one HTTP request through libcurl and turns the outcome into a Response. perform wraps
 * perform_unguarded, which builds the header list, sets up an easy handle and runs the transfer,
 * on a multi handle if the request can be stopped. During the transfer libcurl calls back into
 * read_body, on_header and write_body, which work on state owned by perform_unguarded's stack
 * frame. The flags those callbacks leave behind decide afterwards which error kind is reported.
 */
#include "korvanta/http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "korvanta/http/global_init.hpp"

namespace korvanta::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Folds only the ASCII letters, independent of the locale, so "Content-Type" equals
// "content-type".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Returns a view into the caller's characters, which must stay alive while it is used.
std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The offset never passes the end of data, so the remaining size computed from it cannot wrap.
struct UploadSource {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

// libcurl asks repeatedly: a body of 10 bytes with room for 4 goes out as 4, 4 and 2. Returning 0
// signals the end.
std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* src = static_cast<UploadSource*>(user);
  const std::size_t n = std::min(size * count, src->data.size() - src->offset);
  if (n > 0) std::memcpy(buffer, src->data.data() + src->offset, n);
  src->offset += n;
  return n;
}

// Keeps the headers of the latest response only: a status line starts afresh,
// so those of redirects and interim answers are dropped.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  const std::size_t n = size * count;
  try {
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      headers->clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      // Splits at the first colon only, so a value such as a URL keeps its own colons. Trimming
      // also removes the line end that libcurl passes along.
      headers->emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
  } catch (...) {  // no exception may cross libcurl's C frames
    // Returning a count other than the one delivered makes libcurl abort the transfer.
    return 0;
  }
  return n;
}

// Reserving the announced length up front saves re-copying large bodies; the
// reservation is capped so a bogus length cannot claim all memory.
constexpr curl_off_t kMaxReserve = curl_off_t{256} * 1024 * 1024;

// Shared between write_body and perform_unguarded. libcurl reports just a write error when the
// callback refuses data, so the flags keep the actual reason.
struct DownloadSink {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  std::vector<std::uint8_t>* body = nullptr;
  std::size_t received = 0;
  bool started = false;
  bool too_large = false;
  bool refused = false;

  // False when the announced length alone is over the cap.
  bool on_first_piece() {
    curl_off_t announced = -1;
    // An unknown or zero length passes here; write_body still checks the bytes that really arrive.
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced <= 0) {
      return true;
    }
    if (request->max_body_bytes && static_cast<std::uint64_t>(announced) > *request->max_body_bytes) return false;
    if (!request->sink) body->reserve(static_cast<std::size_t>(std::min(announced, kMaxReserve)));
    return true;
  }
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<DownloadSink*>(user);
  const std::size_t n = size * count;
  try {
    // The announced length is looked up at the first piece of the body, when the headers have
    // already arrived.
    if (!sink->started) {
      sink->started = true;
      if (!sink->on_first_piece()) {
        sink->too_large = true;
        return 0;
      }
    }
    const auto& cap = sink->request->max_body_bytes;
    // With a cap of 100 and 90 bytes received, 10 more are accepted and 11 are refused.
    // Subtracting from the cap avoids an overflow in received + n, and the min keeps the
    // subtraction itself from wrapping.
    if (cap && n > *cap - std::min(*cap, sink->received)) {
      sink->too_large = true;
      return 0;  // aborts the transfer with a write error
    }
    sink->received += n;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (sink->request->sink) {
      // The receiver gets a view of libcurl's buffer that is valid only during this call, so it
      // must copy what it wants to keep.
      if (!sink->request->sink(std::span<const std::uint8_t>(bytes, n))) {
        sink->refused = true;
        return 0;
      }
    } else {
      sink->body->insert(sink->body->end(), bytes, bytes + n);
    }
  } catch (...) {  // out of memory, or the sink threw: never across libcurl's C frames
    return 0;
  }
  return n;
}

// "Name: value"; an empty value needs "Name;" or libcurl would drop the header.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The transfer on a multi handle, so that a stop request wakes the wait at
// once; the easy handle is taken off again before it returns.
CURLcode perform_stoppable(CURL* h, const std::stop_token& stop, bool& cancelled) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLM* m = multi.get();
  // Declared after multi, so it is destroyed first. Its destructor waits for a wake-up running on
  // another thread, which therefore cannot touch a multi handle already cleaned up.
  const std::stop_callback wake(stop, [m] { (void)curl_multi_wakeup(m); });
  CURLcode result = CURLE_OK;
  for (;;) {
    // Tested before each round, so a stop requested beforehand ends the exchange without starting
    // the transfer.
    if (stop.stop_requested()) {
      cancelled = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // Stays in place if no completion message for this handle turns up below; otherwise the
      // transfer's own result replaces it.
      result = CURLE_GOT_NOTHING;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
      }
      break;
    }
    // libcurl's own time-outs bound each wait.
    if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  (void)curl_multi_remove_handle(m, h);
  return result;
}

Response failure(Error::Kind kind, std::string text) {
  Response r;
  r.error = Error{kind, std::move(text)};
  return r;
}

Response perform_unguarded(const Request& request) {
  // Must come before the first handle is created.
  ensure_global_init();
  Response response;

  // Everything the handle points at is declared before it, so it outlives the
  // handle's clean-up.
  char error_text[CURL_ERROR_SIZE] = {};
  UploadSource upload{request.body, 0};
  DownloadSink sink{nullptr, &request, &response.body};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  const auto add_header = [&headers](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) return false;  // the old list is still intact and owned
    (void)headers.release();
    // Appending to a non-empty list returns the same head. The old pointer is released first, or
    // reset would free the very list it is about to own.
    headers.reset(head);
    return true;
  };
  bool headers_ok = true;
  // After one failed append the && skips the remaining headers, and the request is given up below.
  for (const auto& [name, value] : request.headers) headers_ok = headers_ok && add_header(header_line(name, value));
  // A name with nothing after the colon tells libcurl to leave out its own header, unlike the
  // semicolon form of header_line, which sends an empty one.
  if (request.only_given_headers) headers_ok = headers_ok && add_header("Expect:") && add_header("Accept:");
  if (!headers_ok) return failure(Error::Kind::client, "out of memory while building the request headers");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return failure(Error::Kind::client, "could not create an HTTP client");
  CURL* h = easy.get();
  // on_first_piece needs the handle to ask for the announced length.
  sink.handle = h;

  const char* protocols = request.protocols == Protocols::https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM-based time-outs
  // libcurl copies string options but not this list, so it must stay alive until the transfer is
  // over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Zero does not switch this one off: libcurl then falls back to its default connect time-out.
  // For the total time-out below, zero means no limit.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total_timeout.count()));
  if (request.limits.low_speed_bytes_per_second > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.limits.low_speed_bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.low_speed_window.count()));
  }
  // Without this block a redirect is returned as the response. With it, going over the maximum
  // fails the transfer and surfaces as Kind::transfer.
  if (request.redirects.follow_at_most > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.redirects.follow_at_most);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (request.path_as_is) curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
  if (request.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent->c_str());
  // libcurl then hands write_body decoded bytes, so max_body_bytes limits the decoded size, while
  // the announced length describes the encoded one.
  if (request.accept_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // A 512 KiB receive buffer means fewer callbacks for large bodies.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);

  if (request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    // Knowing the size lets libcurl announce a Content-Length instead of sending the body in
    // chunks.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    // No POSTFIELDS are set, so the body comes from read_body, and this size tells libcurl how
    // much to expect.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Setting only the method name to HEAD would leave libcurl waiting for a body that never
    // comes.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // Other methods change just the name in the request line; request.body is not sent with them.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  bool cancelled = false;
  // A default stop token can never be triggered, so such requests take the plain blocking call
  // without a multi handle.
  const CURLcode rc = request.stop.stop_possible() ? perform_stoppable(h, request.stop, cancelled) : curl_easy_perform(h);
  long status = 0;
  // Read even after a failure, since a response may have arrived before the transfer broke; it
  // stays 0 if none did.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  // The specific reasons are tested before rc, because a cancelled or refused transfer also leaves
  // an error code there and would otherwise count as Kind::transfer.
  if (cancelled) {
    response.error = Error{Error::Kind::cancelled, "the request was cancelled"};
  } else if (sink.too_large) {
    // too_large is set only when a cap exists, so reading max_body_bytes here is valid.
    response.error = Error{Error::Kind::too_large,
                           "the response body is larger than " + std::to_string(*request.max_body_bytes) + " bytes"};
  } else if (sink.refused) {
    response.error = Error{Error::Kind::sink_refused, "the receiver of the response body stopped it"};
  } else if (rc != CURLE_OK) {
    // The error buffer usually has more detail than the generic text for the code, but libcurl may
    // leave it empty.
    response.error = Error{Error::Kind::transfer,
                           error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc))};
  }
  // An HTTP status such as 404 sets no error, so callers must check status as well as ok(). After
  // an error, body may hold the part received so far.
  return response;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  // Headers are kept in arrival order, so a repeated name yields its earliest value.
  for (const auto& [n, v] : headers) {
    if (equal_ignoring_case(n, name)) return v;
  }
  return std::nullopt;
}

// Running out of memory becomes an ordinary error value in a fresh Response; whatever had arrived
// by then is discarded.
Response perform(const Request& request) {
  try {
    return perform_unguarded(request);
  } catch (const std::bad_alloc&) {
    return failure(Error::Kind::client, "out of memory while building the request");
  }
}

}  // namespace korvanta::http
