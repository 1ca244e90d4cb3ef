#pragma once
// Object-store operations. Each reads the settings anew, builds its own HTTP
// client and blocks until the store answers or a time-out fires; callers run
// them on worker threads. Failures are message texts; nothing is printed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/r2/config.hpp"
#include "korvanta/r2/multi_delete.hpp"
#include "korvanta/http/client.hpp"
#include "korvanta/util/datetime.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::r2 {

using Bytes = std::vector<std::uint8_t>;

// stop: requested at the program's end, it ends an exchange in progress at once
// (a "request failed" text, as when the store does not answer).
Result<void> upload_object(std::string_view key, Bytes body, std::string_view content_type,
                           std::stop_token stop = {});
// A failed upload as a value: its text (the one upload_object answers) and what
// the store answered, for a caller that decides whether to try again.
struct ObjectStoreError {
  enum class Kind {
    Unsent,    // not sent: the settings are missing or unusable, or the request cannot be made
    NoAnswer,  // sent, and no answer came (no connection, a time-out, a broken transfer)
    Answered,  // the store answered with a failure status
    Cancelled, // stopped by the caller (the program's end) before an answer came
  };
  Kind kind = Kind::Unsent;
  long status = 0;  // for Answered
  std::string text;
  // No answer, a 5xx answer, 408 or 429: the store may take it later.
  bool may_pass() const;
};
Result<void, ObjectStoreError> put_object(std::string_view key, Bytes body, std::string_view content_type,
                                          std::stop_token stop = {});
// Whether the store answers now: a signed HEAD of the key within a few seconds,
// any answer below 500 counting (a missing object too). Tells a store out of
// reach from a failure of one request.
bool store_answers(std::string_view key, std::stop_token stop = {});
Result<Bytes> download_object(std::string_view key);
Result<void> delete_object(std::string_view key, std::stop_token stop = {});  // a missing object counts as deleted
// Deletes up to MAX_KEYS_PER_DELETE objects in one multi-object delete (keys the
// XML body cannot carry go one by one). The whole exchange failing is an error
// text; otherwise the keys the store refused, each with its reason. A missing
// object counts as deleted.
Result<std::vector<KeyFailure>> delete_objects(const std::vector<std::string>& keys, std::stop_token stop = {});
Result<std::string> presign_get_url(std::string_view key, std::uint32_t expires_seconds);
// The download with other limits than the default ones (a body cap, for instance).
// The download with a cap on the object's size, checked against the announced
// length and while reading, so a hostile object cannot take all memory.
Result<Bytes> download_object(std::string_view key, std::size_t max_body_bytes);

// A stalled store is dropped after 30 s under 1 KB/s; the whole exchange
// leaves room for a 33 MB object on a slow line.
http::Limits default_transfer_limits();

// The same with explicit settings, time and limits (the ones above pass the
// environment's settings, the current time and the default limits).
struct OperationContext {
  R2Config config;
  UtcDateTime now;
  http::Limits limits = default_transfer_limits();
  std::optional<std::size_t> max_body_bytes;  // none: no cap
  std::stop_token stop{};                     // ends the exchange in progress once requested
};
Result<void> upload_object(const OperationContext& ctx, std::string_view key, Bytes body,
                           std::string_view content_type);
Result<void, ObjectStoreError> put_object(const OperationContext& ctx, std::string_view key, Bytes body,
                                          std::string_view content_type);
bool store_answers(const OperationContext& ctx, std::string_view key);
Result<Bytes> download_object(const OperationContext& ctx, std::string_view key);
Result<void> delete_object(const OperationContext& ctx, std::string_view key);
Result<std::vector<KeyFailure>> delete_objects(const OperationContext& ctx, const std::vector<std::string>& keys);
Result<std::string> presign_get_url(const OperationContext& ctx, std::string_view key, std::uint32_t expires_seconds);

}  // namespace korvanta::r2
