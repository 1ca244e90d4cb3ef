// Wire format and outcome texts of the object operations against a scripted
// loopback peer (the real store is exercised in store_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvanta/testing/fake_http_server.hpp"
#include "korvanta/r2/crypto.hpp"
#include "korvanta/r2/objects.hpp"

namespace korvanta::r2 {
namespace {

using testing::FakeHttpServer;
using testing::header_names;

// Searched for as a plain substring in recorded requests and in error texts, so it has to be a
// string that would not turn up there by chance.
constexpr const char* kSecret = "Do-Not-Leak/Secret+Key";

OperationContext context_for(const std::string& endpoint) {
  OperationContext ctx;
  ctx.config = {.endpoint = endpoint,
                .host = endpoint.substr(std::string("http://").size()),
                .bucket = "korvanta",
                .access_key_id = "AKIDTEST",
                .secret_access_key = kSecret};
  ctx.now = UtcDateTime::now();
  // Kept short because several tests run against a peer that stalls or an address that may never
  // answer, and each such call has to wait for one of these limits.
  ctx.limits.connect_timeout = std::chrono::milliseconds(1000);
  ctx.limits.low_speed_window = std::chrono::seconds(1);
  ctx.limits.total_timeout = std::chrono::milliseconds(2000);
  return ctx;
}

// The signature covers the path and the headers, so the bytes on the wire have to be the ones that
// were signed. The test therefore compares the raw request text and not a parsed form of it.
TEST(Wire, PutSendsTheSignedPathAndOnlyTheSignedHeaders) {
  FakeHttpServer server({.reply = FakeHttpServer::response(200, "")});
  const auto ctx = context_for(server.endpoint());
  const Bytes body{'a', 'b', 'c'};
  // The key mixes a ".." segment, a non-ASCII letter and a space, which an HTTP client might each
  // rewrite on its own.
  const auto r = upload_object(ctx, "dir/../é x", body, "text/plain");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string req = server.request();
  // Slashes and dots stay as they are, the letter becomes its two UTF-8 bytes C3 A9 and the space
  // becomes %20, not "+". If the ".." were resolved, "dir/" would vanish and the path would name
  // another object.
  EXPECT_TRUE(req.starts_with("PUT /korvanta/dir/../%C3%A9%20x HTTP/1.1\r\n")) << req;
  // Names, spelling and order are compared as a whole, so a header that the HTTP library adds by
  // itself, such as Accept or User-Agent, fails the test.
  EXPECT_EQ(header_names(req), (std::vector<std::string>{"Host", "x-amz-date", "x-amz-content-sha256", "content-type",
                                                         "Authorization", "Content-Length"}));
  // The host carries the port and no scheme, as context_for cut it from the endpoint.
  EXPECT_NE(req.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  // The body is the three bytes a, b, c, so its hash equals that of the string "abc".
  EXPECT_NE(req.find("\r\nx-amz-content-sha256: " + sha256_hex("abc") + "\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nContent-Length: 3\r\n"), std::string::npos);
  // The empty line ends the headers, and the body follows unchanged with nothing after it.
  EXPECT_TRUE(req.ends_with("\r\n\r\nabc"));
  EXPECT_EQ(req.find(kSecret), std::string::npos);
}

TEST(Wire, GetAndDeleteSendNoBodyAndNoUnsignedHeaders) {
  for (const char* method : {"GET", "DELETE"}) {
    // A new server for each method, so the recorded request can only be that method's own.
    FakeHttpServer server({.reply = FakeHttpServer::response(200, "")});
    const auto ctx = context_for(server.endpoint());
    // Only the ok() flags meet in the conditional, so the two result types need not match.
    const bool ok =
        std::string(method) == "GET" ? download_object(ctx, "a/./b").ok() : delete_object(ctx, "a/./b").ok();
    EXPECT_TRUE(ok);
    const std::string req = server.request();
    // The "." segment has to survive, just as ".." does for an upload.
    EXPECT_TRUE(req.starts_with(std::string(method) + " /korvanta/a/./b HTTP/1.1\r\n")) << req;
    EXPECT_EQ(header_names(req),
              (std::vector<std::string>{"Host", "x-amz-date", "x-amz-content-sha256", "Authorization"}));
    // Ending at the empty line shows that no body follows, and the header list above has no
    // Content-Length either.
    EXPECT_TRUE(req.ends_with("\r\n\r\n"));
  }
}

TEST(Outcome, StatusesMapToResultsAndTexts) {
  struct Case {
    const char* method;
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  // An em dash between spaces. It is expected even when the body is empty, so the texts for 599
  // and 301 end in the dash and a space.
  const std::string dash = " \u2014 ";
  // The rows hold the borders between success and failure. A 206 counts as success for GET, and a
  // 404 is an error for GET but success for DELETE, where the object is already gone. A 301 is
  // reported, not followed. A status without a known reason phrase gets a placeholder, and the
  // byte 0xFF, which is not valid UTF-8, becomes U+FFFD in the text.
  const std::vector<Case> cases = {
      {"PUT", 200, "", ""},
      {"PUT", 403, "<Error>denied</Error>", "R2 PUT failed: 403 Forbidden" + dash + "<Error>denied</Error>"},
      {"PUT", 599, "", "R2 PUT failed: 599 <unknown status code>" + dash},
      {"GET", 206, "partial", ""},
      {"GET", 404, "NoSuchKey", "R2 GET failed: 404 Not Found" + dash + "NoSuchKey"},
      {"GET", 500, "bad \xff byte", "R2 GET failed: 500 Internal Server Error" + dash + "bad \uFFFD byte"},
      {"DELETE", 204, "", ""},
      {"DELETE", 404, "NoSuchKey", ""},
      {"DELETE", 403, "no", "R2 DELETE failed: 403 Forbidden" + dash + "no"},
      {"DELETE", 301, "", "R2 DELETE failed: 301 Moved Permanently" + dash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    FakeHttpServer server({.reply = FakeHttpServer::response(c.status, c.body)});
    const auto ctx = context_for(server.endpoint());
    // Stays empty when the call succeeds, so the one comparison at the end checks both successes
    // and failures.
    std::string error;
    const std::string method = c.method;
    if (method == "PUT") {
      const auto r = upload_object(ctx, "k", Bytes{1}, "application/octet-stream");
      if (!r) error = r.error();
    } else if (method == "GET") {
      const auto r = download_object(ctx, "k");
      if (!r) {
        error = r.error();
      } else {
        // A successful download has to return the body byte for byte, for a partial answer as
        // well.
        EXPECT_EQ(std::string(r->begin(), r->end()), c.body);
      }
    } else {
      const auto r = delete_object(ctx, "k");
      if (!r) error = r.error();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find(kSecret), std::string::npos);
  }
}

// The reply promises 100 bytes, sends 10 and closes. The ten bytes must not pass for a complete
// object. The status had already arrived, so the text says "read failed" and not "request failed".
TEST(Outcome, BodyCutShortIsAReadFailure) {
  FakeHttpServer server({.reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789"});
  const auto r = download_object(context_for(server.endpoint()), "k");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("R2 GET read failed: ")) << r.error();
}

TEST(Outcome, BodyOverTheCapIsRefusedByItsLengthOrWhileReading) {
  const std::string body(5000, 'x');
  struct Case {
    const char* name;
    std::string reply;
  };
  // With a length of 5000 announced, the reply can be refused from its header. Without one the
  // body lasts until the connection closes, so the excess shows only as bytes are counted. Both
  // ways have to give the same text.
  const std::vector<Case> cases{
      {.name = "announced length",
       .reply = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + body},
      {.name = "no length", .reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server({.reply = c.reply});
    auto ctx = context_for(server.endpoint());
    ctx.max_body_bytes = 4096;
    const auto r = download_object(ctx, "k");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "R2 GET read failed: the response body is larger than 4096 bytes");
  }
  FakeHttpServer server({.reply = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + body});
  auto ctx = context_for(server.endpoint());
  // The cap is inclusive: 5000 bytes pass under a cap of 5000.
  ctx.max_body_bytes = 5000;
  const auto r = download_object(ctx, "k");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 5000u);
}

TEST(Outcome, SilentStoreTimesOutWithTheRequestFailureText) {
  struct Case {
    const char* method;
    const char* prefix;
  };
  for (const Case c : {Case{"PUT", "R2 PUT request failed: "}, Case{"GET", "R2 GET request failed: "},
                       Case{"DELETE", "R2 DELETE request failed: "}}) {
    // No status line arrives, so the text can't name a status and has to be the request failure of
    // the method in use.
    FakeHttpServer server({.reply = "", .stall = true});
    const auto ctx = context_for(server.endpoint());
    std::string error;
    if (std::string(c.method) == "PUT") {
      error = upload_object(ctx, "k", Bytes(10, 1), "text/plain").error();
    } else if (std::string(c.method) == "GET") {
      error = download_object(ctx, "k").error();
    } else {
      error = delete_object(ctx, "k").error();
    }
    EXPECT_TRUE(error.starts_with(c.prefix)) << error;
  }
}

// Neither address yields an HTTP answer, so both give the same opening words. What follows them
// depends on the network and the system, so only the opening is compared.
TEST(Outcome, UnreachableEndpointFailsWithTheRequestFailureText) {
  const std::vector<std::string> endpoints = {
      "http://127.0.0.1:" + std::to_string(testing::closed_port()),  // refused at once
      "http://192.0.2.1:9",  // documentation address: unroutable, or silent until the connect time-out
  };
  for (const auto& endpoint : endpoints) {
    const auto ctx = context_for(endpoint);
    const auto put = upload_object(ctx, "k", Bytes{1}, "text/plain");
    ASSERT_FALSE(put.ok());
    EXPECT_TRUE(put.error().starts_with("R2 PUT request failed: ")) << put.error();
    const auto get = download_object(ctx, "k");
    ASSERT_FALSE(get.ok());
    EXPECT_TRUE(get.error().starts_with("R2 GET request failed: ")) << get.error();
  }
}

TEST(Guards, EmptyKeyAndControlCharactersNeverReachTheStore) {
  // Nothing listens on this port. A request that got past a guard would fail with a connection
  // error instead, so the exact texts below also show that no connection was tried.
  const auto ctx = context_for("http://127.0.0.1:" + std::to_string(testing::closed_port()));
  EXPECT_EQ(upload_object(ctx, "", Bytes{}, "text/plain").error(), "R2 PUT request failed: the object key is empty");
  EXPECT_EQ(download_object(ctx, "").error(), "R2 GET request failed: the object key is empty");
  EXPECT_EQ(delete_object(ctx, "").error(), "R2 DELETE request failed: the object key is empty");
  // Presigning has no request to fail, so its text differs from those of the three operations.
  EXPECT_EQ(presign_get_url(ctx, "", 60).error(), "R2 presign failed: the object key is empty");
  // A carriage return and line feed inside the value would end the header line and begin another
  // one.
  EXPECT_EQ(upload_object(ctx, "k", Bytes{}, "text/plain\r\nX-Evil: 1").error(),
            "R2 PUT request failed: the content type holds a control character");
}

TEST(Endpoint, OnlyHttpAndHttpsAreSpoken) {
  // This endpoint only satisfies the prefix cut in context_for; both fields are replaced right
  // after.
  auto ctx = context_for("http://x");
  ctx.config.endpoint = "file:///etc";
  ctx.config.host = "file:///etc";
  const auto r = download_object(ctx, "passwd");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("R2 GET request failed: ")) << r.error();
}

// A failed upload as a value: what the store answered, and whether it may take
// the object later, read from the status and never from the text.
TEST(PutObject, TellsWhatTheStoreAnswered) {
  using Kind = ObjectStoreError::Kind;
  struct Case {
    int status;  // 0: the peer never answers
    Kind kind;
    bool may_pass;
  };
  // Server errors, 429 and 408 may pass on a later try, and so may silence. A 403 or 400 would be
  // answered the same way again, so may_pass() is false for them.
  for (const Case& c : {Case{503, Kind::Answered, true}, Case{500, Kind::Answered, true},
                        Case{429, Kind::Answered, true}, Case{408, Kind::Answered, true},
                        Case{403, Kind::Answered, false}, Case{400, Kind::Answered, false},
                        Case{0, Kind::NoAnswer, true}}) {
    SCOPED_TRACE(c.status);
    FakeHttpServer server(c.status == 0 ? FakeHttpServer::Script{.reply = "", .stall = true}
                                        : FakeHttpServer::Script{.reply = FakeHttpServer::response(c.status, "x")});
    const auto put = put_object(context_for(server.endpoint()), "k", Bytes{1}, "image/png");
    ASSERT_FALSE(put.ok());
    EXPECT_EQ(put.error().kind, c.kind);
    // With no answer the status has to stay 0, which is also what the table uses to select the
    // stalling peer.
    EXPECT_EQ(put.error().status, c.status);
    EXPECT_EQ(put.error().may_pass(), c.may_pass);
    EXPECT_TRUE(put.error().text.starts_with(c.status == 0 ? "R2 PUT request failed: " : "R2 PUT failed: "))
        << put.error().text;
  }
  // The empty key is refused before any connection, so the kind is Unsent and not NoAnswer.
  // Repeating the same call could not succeed, hence may_pass() is false.
  const auto unsent = put_object(context_for("http://127.0.0.1:1"), "", Bytes{1}, "image/png");
  ASSERT_FALSE(unsent.ok());
  EXPECT_EQ(unsent.error().kind, Kind::Unsent);
  EXPECT_FALSE(unsent.error().may_pass());
}

}  // namespace
}  // namespace korvanta::r2
