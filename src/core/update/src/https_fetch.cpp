/*
 * Fetches one https address into memory through the HTTP client, under the caller's time and size
 * limits. The body grows in the sink as pieces arrive, and it is returned only after the transfer
 * error, the status and the exact length have been checked, in that order.
 */
#include "korvanta/update/https_fetch.hpp"

#include <algorithm>

#include "korvanta/http/client.hpp"

namespace korvanta::update {

Result<std::vector<std::uint8_t>> https_get(const FetchRequest& request) {
  if (!request.url.starts_with("https://")) return fail("only https addresses are fetched");
  const FetchLimits& lim = request.limits;
  // The tighter limit wins: with max_bytes 1000 and exact_bytes 400 the cap is 400, and without
  // exact_bytes it is 1000.
  const std::uint64_t cap = std::min(lim.max_bytes, lim.exact_bytes.value_or(lim.max_bytes));

  std::vector<std::uint8_t> body;
  if (lim.exact_bytes) body.reserve(static_cast<std::size_t>(cap));

  http::Request r;
  r.url = request.url;
  r.protocols = http::Protocols::https_only;
  r.redirects.follow_at_most = lim.max_redirects;  // followed to https addresses only
  r.limits.connect_timeout = lim.connect_timeout;
  r.limits.total_timeout = lim.total_timeout;
  r.limits.low_speed_bytes_per_second = lim.low_speed_bytes;
  r.limits.low_speed_window = lim.low_speed_time;
  r.max_body_bytes = static_cast<std::size_t>(cap);
  if (!request.ca_file.empty()) r.ca_file = request.ca_file;
  r.user_agent = "korvanta-updater";
  r.sink = [&](std::span<const std::uint8_t> piece) {
    body.insert(body.end(), piece.begin(), piece.end());
    // The callback gets the running total, not the piece size: pieces of 10 and 5 bytes report 10,
    // then 15.
    if (request.on_chunk) request.on_chunk(body.size());
    return true;
  };

  const http::Response response = http::perform(r);
  if (response.error) {
    if (response.error->kind == http::Error::Kind::too_large) {
      return fail(lim.exact_bytes
                      ? "the server sent more than the declared " + std::to_string(*lim.exact_bytes) + " bytes"
                      : "the response exceeds " + std::to_string(cap) + " bytes");
    }
    return fail(response.error->text);
  }
  if (response.status < 200 || response.status > 299)
    return fail("the server answered HTTP " + std::to_string(response.status));
  // The cap catches a body that is too long; this catches one that ended early.
  if (lim.exact_bytes && body.size() != *lim.exact_bytes) {
    return fail("received " + std::to_string(body.size()) + " of the declared " + std::to_string(*lim.exact_bytes) +
                " bytes");
  }
  return body;
}

}  // namespace korvanta::update
