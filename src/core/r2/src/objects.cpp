/*
 * Carries out the object operations: upload, download, single and batch delete, a reachability
 * check and presigned links. Each has a form that takes an OperationContext and at least one
 * overload that builds the context from the environment and passes it on. The context forms that
 * contact the store sign the request, send it and then judge the answer in order: status 0 means
 * no answer, then the status decides, and a read error matters only after a success status where
 * the body is needed. Failures travel as Result values.
 */
#include "korvanta/r2/objects.hpp"

#include <algorithm>

#include "korvanta/r2/crypto.hpp"
#include "korvanta/r2/multi_delete.hpp"
#include "korvanta/r2/object_request.hpp"
#include "korvanta/r2/response_text.hpp"
#include "korvanta/r2/status_text.hpp"

namespace korvanta::r2 {
namespace {

constexpr std::string_view kDash = " \u2014 ";  // space, em dash, space

bool is_success(long status) { return status >= 200 && status <= 299; }

// A 403 on a download gives "R2 GET failed: 403 Forbidden", a dash and then the store's answer.
// The lossy conversion keeps the message valid UTF-8 whatever bytes came back.
std::string status_failure(std::string_view method, const http::Response& r) {
  // A body that could not be read in full is reported as empty.
  const std::string body = r.error ? std::string() : lossy_utf8(r.body);
  return "R2 " + std::string(method) + " failed: " + status_text(r.status) + std::string(kDash) + body;
}

std::string request_failure(std::string_view method, std::string_view why) {
  return "R2 " + std::string(method) + " request failed: " + std::string(why);
}

// An empty key would address the bucket itself (listing it, or deleting it).
bool is_usable_key(std::string_view key) { return !key.empty(); }

// A content type goes into a header line: no line breaks or other controls.
bool is_header_safe(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as controls. Tab is let through.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// The body is only borrowed, so its bytes must stay alive and unchanged until the call returns,
// and they must be the ones that were hashed for the signature.
http::Response perform_signed(const OperationContext& ctx, ObjectRequest req, std::span<const std::uint8_t> body) {
  http::Request request;
  request.method = std::move(req.method);
  request.url = std::move(req.url);
  request.headers = std::move(req.headers);
  request.body = body;
  request.limits = ctx.limits;
  request.max_body_bytes = ctx.max_body_bytes;
  request.only_given_headers = true;  // only signed headers (and the body's length) go out
  request.path_as_is = true;          // the signed path must reach the store unchanged
  request.stop = ctx.stop;
  return http::perform(request);
}

// Hashes the very span it sends, so signature and body match; an empty body is signed with the
// digest of zero bytes. The signing time is the context's, however long ago that was taken.
http::Response send(const OperationContext& ctx, std::string_view method, std::string_view key,
                    std::span<const std::uint8_t> body, const std::optional<std::string_view>& content_type) {
  return perform_signed(ctx, build_object_request(ctx.config, ctx.now, method, key, sha256_hex(body), content_type),
                        body);
}

std::string error_text(const http::Response& r) { return r.error ? r.error->text : std::string("no response"); }

// Reads the settings and the clock afresh on each call. The body cap is off and no stop token is
// set; overloads that need either set it afterwards.
Result<OperationContext> context_from_environment() {
  auto config = load_r2_config();
  if (!config) return config.failure();
  return OperationContext{.config = std::move(*config),
                          .now = UtcDateTime::now(),
                          .limits = default_transfer_limits(),
                          .max_body_bytes = std::nullopt};
}

}  // namespace

http::Limits default_transfer_limits() {
  http::Limits limits;
  limits.connect_timeout = std::chrono::seconds(10);
  // Together with the window below, a transfer that stays under 1024 bytes per second for 30
  // seconds is given up long before the total limit of five minutes.
  limits.low_speed_bytes_per_second = 1024;
  limits.low_speed_window = std::chrono::seconds(30);
  limits.total_timeout = std::chrono::minutes(5);
  return limits;
}

// Tells whether repeating the same request later could succeed. Something refused before sending
// would be refused again, while a missing answer or a stop says nothing about the request itself.
// Among the answers, 503 and 429 give true, 403 gives false.
bool ObjectStoreError::may_pass() const {
  switch (kind) {
    case Kind::Unsent:
      return false;
    case Kind::NoAnswer:
    case Kind::Cancelled:
      return true;
    case Kind::Answered:
      return status >= 500 || status == 408 || status == 429;
  }
  return false;
}

// Takes the body by value, so the bytes live until the exchange is over. A NoAnswer or Cancelled
// error does not prove that the object was not stored, since the answer may have been lost after
// the upload.
Result<void, ObjectStoreError> put_object(const OperationContext& ctx, std::string_view key, Bytes body,
                                          std::string_view content_type) {
  using Kind = ObjectStoreError::Kind;
  if (!is_usable_key(key)) return fail(ObjectStoreError{Kind::Unsent, 0, request_failure("PUT", "the object key is empty")});
  if (!is_header_safe(content_type)) {
    return fail(
        ObjectStoreError{Kind::Unsent, 0, request_failure("PUT", "the content type holds a control character")});
  }
  const http::Response r = send(ctx, "PUT", key, body, content_type);
  if (r.status == 0) {
    // Keeps a stop asked for by the caller apart from a network failure; both leave the status at
    // 0.
    const bool cancelled = r.error && r.error->kind == http::Error::Kind::cancelled;
    return fail(ObjectStoreError{cancelled ? Kind::Cancelled : Kind::NoAnswer, 0, request_failure("PUT", error_text(r))});
  }
  // A success status alone counts as stored; the body of that answer is not looked at.
  if (!is_success(r.status)) return fail(ObjectStoreError{Kind::Answered, r.status, status_failure("PUT", r)});
  return {};
}

// Reduces the error to its text. Callers that need the kind or the status use put_object.
Result<void> upload_object(const OperationContext& ctx, std::string_view key, Bytes body,
                           std::string_view content_type) {
  auto put = put_object(ctx, key, std::move(body), content_type);
  if (!put) return fail(std::move(put.error().text));
  return {};
}

// Any status from 1 to 499 counts as an answer, even 403 or 404, so the object need not exist.
bool store_answers(const OperationContext& ctx, std::string_view key) {
  if (!is_usable_key(key)) return false;
  // The shorter limits go into a copy, so the caller's context keeps its own.
  OperationContext quick = ctx;
  quick.limits.connect_timeout = std::chrono::seconds(3);
  quick.limits.total_timeout = std::chrono::seconds(5);
  const http::Response r = send(quick, "HEAD", key, {}, std::nullopt);
  return r.status != 0 && r.status < 500;
}

Result<Bytes> download_object(const OperationContext& ctx, std::string_view key) {
  if (!is_usable_key(key)) return fail(request_failure("GET", "the object key is empty"));
  http::Response r = send(ctx, "GET", key, {}, std::nullopt);
  if (r.status == 0) return fail(request_failure("GET", error_text(r)));
  if (!is_success(r.status)) return fail(status_failure("GET", r));
  // A body that broke off after a success status must not be handed out as the whole object.
  if (r.error) return fail("R2 GET read failed: " + r.error->text);
  return std::move(r.body);
}

Result<void> delete_object(const OperationContext& ctx, std::string_view key) {
  if (!is_usable_key(key)) return fail(request_failure("DELETE", "the object key is empty"));
  const http::Response r = send(ctx, "DELETE", key, {}, std::nullopt);
  if (r.status == 0) return fail(request_failure("DELETE", error_text(r)));
  // An object that is already gone counts as deleted, so a repeated delete succeeds.
  if (!is_success(r.status) && r.status != 404) return fail(status_failure("DELETE", r));
  return {};
}

// There are two levels of failure: the returned list names single keys that could not be deleted,
// while a failed Result means the batch request as a whole went wrong. In the second case, keys
// handled one by one beforehand may already be gone.
Result<std::vector<KeyFailure>> delete_objects(const OperationContext& ctx, const std::vector<std::string>& keys) {
  if (keys.size() > MAX_KEYS_PER_DELETE) {
    return fail(request_failure("POST", "more than " + std::to_string(MAX_KEYS_PER_DELETE) + " keys in one request"));
  }
  std::vector<std::string> in_body;
  std::vector<KeyFailure> failures;
  for (const auto& key : keys) {
    // Keys that the XML body cannot carry are deleted by their own requests. An empty key also
    // lands here, is refused by delete_object and so ends up in the list.
    if (fits_delete_body(key)) {
      in_body.push_back(key);
    } else if (auto deleted = delete_object(ctx, key); !deleted) {
      failures.push_back({key, deleted.error()});
    }
  }
  // Avoids a batch request without keys; an empty input therefore gives an empty list and sends
  // nothing.
  if (in_body.empty()) return failures;
  const std::string xml = delete_request_body(in_body);
  // Only a view, so xml must outlive the request. Both digests and the transfer read these same
  // bytes.
  const ByteSpan body = as_bytes(xml);
  const http::Response r =
      perform_signed(ctx, build_delete_objects_request(ctx.config, ctx.now, sha256_hex(body), md5_base64(body)), body);
  if (r.status == 0) return fail(request_failure("POST", error_text(r)));
  if (!is_success(r.status)) return fail(status_failure("POST", r));
  if (r.error) return fail("R2 POST read failed: " + r.error->text);
  const std::string answer = lossy_utf8(r.body);
  // A success status can still come with an error document. That has no entries per key, so
  // without this check it would look as if every key had been deleted.
  if (!is_delete_result(answer)) return fail(status_failure("POST", r));
  for (auto& f : delete_result_errors(answer)) failures.push_back(std::move(f));
  return failures;
}

// Works locally without contacting the store, so a link can be made for an object that does not
// exist.
Result<std::string> presign_get_url(const OperationContext& ctx, std::string_view key, std::uint32_t expires_seconds) {
  if (!is_usable_key(key)) return fail("R2 presign failed: the object key is empty");
  return build_presigned_get_url(ctx.config, ctx.now, key, expires_seconds);
}

Result<void> upload_object(std::string_view key, Bytes body, std::string_view content_type, std::stop_token stop) {
  auto ctx = context_from_environment();
  if (!ctx) return ctx.failure();
  ctx->stop = std::move(stop);
  return upload_object(*ctx, key, std::move(body), content_type);
}

Result<void, ObjectStoreError> put_object(std::string_view key, Bytes body, std::string_view content_type,
                                          std::stop_token stop) {
  auto ctx = context_from_environment();
  // Missing settings are reported as Unsent, so may_pass answers false for them.
  if (!ctx) return fail(ObjectStoreError{ObjectStoreError::Kind::Unsent, 0, std::move(ctx.error())});
  ctx->stop = std::move(stop);
  return put_object(*ctx, key, std::move(body), content_type);
}

bool store_answers(std::string_view key, std::stop_token stop) {
  auto ctx = context_from_environment();
  // Missing settings look the same to the caller as a store that does not answer.
  if (!ctx) return false;
  ctx->stop = std::move(stop);
  return store_answers(*ctx, key);
}

Result<Bytes> download_object(std::string_view key) {
  auto ctx = context_from_environment();
  if (!ctx) return ctx.failure();
  return download_object(*ctx, key);
}

Result<Bytes> download_object(std::string_view key, std::size_t max_body_bytes) {
  auto ctx = context_from_environment();
  if (!ctx) return ctx.failure();
  // The cap belongs to this call's own context and does not affect other downloads.
  ctx->max_body_bytes = max_body_bytes;
  return download_object(*ctx, key);
}

Result<void> delete_object(std::string_view key, std::stop_token stop) {
  auto ctx = context_from_environment();
  if (!ctx) return ctx.failure();
  ctx->stop = std::move(stop);
  return delete_object(*ctx, key);
}

Result<std::vector<KeyFailure>> delete_objects(const std::vector<std::string>& keys, std::stop_token stop) {
  auto ctx = context_from_environment();
  if (!ctx) return ctx.failure();
  ctx->stop = std::move(stop);
  return delete_objects(*ctx, keys);
}

// The lifetime of the link counts from this call, because the context takes the current time.
Result<std::string> presign_get_url(std::string_view key, std::uint32_t expires_seconds) {
  auto ctx = context_from_environment();
  if (!ctx) return ctx.failure();
  return presign_get_url(*ctx, key, expires_seconds);
}

}  // namespace korvanta::r2
