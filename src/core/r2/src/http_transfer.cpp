/*
 * Runs one blocking HTTP exchange on a fresh libcurl easy handle and returns status, headers'
 * outcome, body and error text as one value. For a PUT, libcurl pulls the request body through
 * read_body; it pushes the answer through write_body. Both callbacks keep their progress in
 * structs on the stack of perform_http, so that state lives exactly as long as the call. A failed
 * transfer is told by the error field, and the status may be set as well when the answer broke off
 * midway.
 */
#include "korvanta/r2/http_transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace korvanta::r2 {
namespace {

// Concurrent first callers wait in call_once until the initialisation has finished, so none of
// them creates a handle too early.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Borrows the caller's bytes. The offset never passes data.size(), so the subtraction in read_body
// cannot wrap.
struct UploadSource {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* src = static_cast<UploadSource*>(user);
  // With a 10-byte body and a 4-byte buffer, successive calls return 4, 4 and 2; a further call
  // returns 0, which libcurl takes as the end of the body.
  const std::size_t n = std::min(size * count, src->data.size() - src->offset);
  if (n > 0) std::memcpy(buffer, src->data.data() + src->offset, n);
  src->offset += n;
  return n;
}

// The handle is kept so that write_body can ask for the announced length. The too_large flag lets
// perform_http tell a hit cap from an allocation failure, since both abort with the same libcurl
// error.
struct DownloadSink {
  CURL* handle = nullptr;
  std::vector<std::uint8_t>* body = nullptr;
  bool sized = false;
  std::size_t max_bytes = 0;  // 0: no cap
  bool too_large = false;
};

// Reserving the announced length up front saves re-copying large objects; the
// reservation is capped so a bogus length cannot claim all memory.
constexpr curl_off_t kMaxReserve = curl_off_t{256} * 1024 * 1024;

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<DownloadSink*>(user);
  const std::size_t n = size * count;
  try {
    // The length is known only after the response headers, so the look-up waits for the first
    // chunk and is done once. Without an announced length the reservation is skipped and the body
    // grows as needed.
    if (!sink->sized) {
      sink->sized = true;
      curl_off_t announced = -1;
      if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0) {
        // Refuses an oversized answer before storing any of it; returning fewer bytes than were
        // offered makes libcurl stop.
        if (sink->max_bytes != 0 && static_cast<std::uint64_t>(announced) > sink->max_bytes) {
          sink->too_large = true;
          return 0;
        }
        sink->body->reserve(static_cast<std::size_t>(std::min(announced, kMaxReserve)));
      }
    }
    // This also catches answers that announced no length or a wrong one. The stored size never
    // exceeds the cap, so the subtraction cannot wrap: with a cap of 100 and 90 bytes stored, a
    // chunk of 10 fits and one of 11 is refused.
    if (sink->max_bytes != 0 && n > sink->max_bytes - sink->body->size()) {
      sink->too_large = true;
      return 0;
    }
    sink->body->insert(sink->body->end(), data, data + n);
  } catch (...) {  // out of memory: no exception may cross libcurl's C frames
    return 0;      // aborts the transfer with a write error
  }
  return n;
}

// "Name: value"; an empty value needs "Name;" or libcurl would drop the header.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

}  // namespace

HttpResponse perform_http(const HttpRequest& request, const TransferLimits& limits) {
  global_init_once();
  HttpResponse response;

  // Everything the handle points at is declared before it, so it outlives the
  // handle's clean-up.
  char error_text[CURL_ERROR_SIZE] = {};
  UploadSource upload{request.body, 0};
  DownloadSink sink{nullptr, &response.body, false, limits.max_body_bytes, false};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // Appending to a non-empty list returns the same head pointer. Ownership is therefore released
  // before the reset, which would otherwise free the list it is about to keep. libcurl copies the
  // line, so a temporary string is fine.
  const auto add_header = [&headers](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) return false;  // the old list is still intact and owned
    (void)headers.release();
    headers.reset(head);
    return true;
  };
  bool headers_ok = true;
  // After one failed append the rest are skipped, and the request is given up rather than sent
  // with some headers left out.
  for (const auto& [name, value] : request.headers) headers_ok = headers_ok && add_header(header_line(name, value));
  // Only signed headers (and the transfer's own Content-Length) may go out.
  headers_ok = headers_ok && add_header("Expect:") && add_header("Accept:");
  if (!headers_ok) {
    response.error = "out of memory while building the request headers";
    return response;
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    response.error = "could not create an HTTP client";
    return response;
  }
  CURL* h = easy.get();
  sink.handle = h;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // the signed path must reach the store unchanged
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);    // called from worker threads
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_window.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);

  if (request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    // Gives libcurl the length to announce, so it need not fall back to a chunked upload.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  // Stays 0 when no response arrived. It is read even after a failed transfer, so a body that
  // broke off still leaves its status.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  if (rc != CURLE_OK) {
    // The buffer holds details of this particular failure when libcurl wrote any; the generic text
    // for the code is the fallback.
    response.error = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    // Replaces libcurl's plain write error with the real cause and drops the partial body. Other
    // failures keep the bytes that did arrive.
    if (sink.too_large) {
      response.error = "the answer is larger than " + std::to_string(limits.max_body_bytes) + " bytes";
      response.body.clear();
    }
  }
  return response;
}

}  // namespace korvanta::r2
