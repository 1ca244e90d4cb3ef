// Options and outcomes of one exchange, against a loopback peer that answers
// with canned bytes.
#include "korvanta/http/client.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/testing/fake_http_server.hpp"

namespace korvanta::http {
namespace {

using korvanta::testing::FakeHttpServer;
using korvanta::testing::header_names;
using namespace std::chrono_literals;

// Every request gets a 1 s connect limit and a 3 s total limit, so a peer that never answers fails
// the test instead of hanging it. Tests that need other limits overwrite the fields afterwards.
Request request_to(const FakeHttpServer& server, const std::string& path = "/x") {
  Request r;
  r.url = server.endpoint() + path;
  r.limits.connect_timeout = 1s;
  r.limits.total_timeout = 3s;
  return r;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
// An empty string stands for no error, so this can be streamed into an assertion message without
// first checking that an error is there.
std::string error_of(const Response& r) { return r.error ? r.error->text : std::string(); }

// Each piece becomes one chunk: size line, data, CRLF. The zero-length chunk at the end closes the
// body, so {"12345", "67890"} gives "5\r\n12345\r\n5\r\n67890\r\n0\r\n\r\n" after the headers. No
// Content-Length is sent, so the client cannot know the total in advance. A piece must not be
// empty, because its size line of 0 would end the body early.
std::string chunked(const std::vector<std::string>& pieces) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (const auto& p : pieces) {
    char size[16];
    // Chunk sizes are hexadecimal: a piece of ten bytes is announced as "a", not "10".
    std::snprintf(size, sizeof size, "%zx", p.size());
    out += std::string(size) + "\r\n" + p + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(HttpClient, BufferedGetReturnsStatusHeadersAndBody) {
  FakeHttpServer server({.reply = "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Thing:  a b \r\n"
                                  "Connection: close\r\n\r\nhello"});
  const Response r = perform(request_to(server));
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r.status, 201);
  // The lookup ignores case, and the spaces around the value in the reply are trimmed while the
  // one inside it stays.
  EXPECT_EQ(r.header("x-thing"), "a b");
  EXPECT_EQ(r.header("Content-Length"), "5");
  // An absent header gives nullopt, which keeps it apart from a header that is present but empty.
  EXPECT_EQ(r.header("missing"), std::nullopt);
  EXPECT_EQ(text_of(r.body), "hello");
  EXPECT_TRUE(server.request().starts_with("GET /x HTTP/1.1\r\n")) << server.request();
}

TEST(HttpClient, PutSendsTheBodyAndExactlyTheGivenHeadersOnTheGivenPath) {
  FakeHttpServer server({.reply = FakeHttpServer::response(200, "")});
  Request req = request_to(server, "/a/../b");
  const std::vector<std::uint8_t> body{'a', 'b', 'c'};
  req.method = "PUT";
  req.headers = {{"X-One", "1"}, {"X-Empty", ""}};
  req.body = body;
  req.only_given_headers = true;
  // Removing dot segments would turn /a/../b into /b. The request line checked below must carry
  // the path as written.
  req.path_as_is = true;
  const Response r = perform(req);
  ASSERT_TRUE(r.ok()) << error_of(r);
  const std::string sent = server.request();
  EXPECT_TRUE(sent.starts_with("PUT /a/../b HTTP/1.1\r\n")) << sent;
  // Host and Content-Length appear although they were not given, since the exchange itself needs
  // them. Comparing whole vectors also fixes the order and rules out extras such as User-Agent or
  // Accept.
  EXPECT_EQ(header_names(sent), (std::vector<std::string>{"Host", "X-One", "X-Empty", "Content-Length"}));
  // A header with an empty value must go out as its name and a bare colon, not be dropped.
  EXPECT_NE(sent.find("\r\nX-Empty:\r\n"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\nabc")) << sent;
}

TEST(HttpClient, OptionalHeadersAreSentOnlyWhenAsked) {
  FakeHttpServer server({.reply = FakeHttpServer::response(200, "")});
  Request req = request_to(server);
  req.user_agent = "korvanta";
  req.accept_compressed = true;
  ASSERT_TRUE(perform(req).ok());
  const std::string sent = server.request();
  EXPECT_NE(sent.find("\r\nUser-Agent: korvanta\r\n"), std::string::npos) << sent;
  // Only the header name is matched, so the test does not depend on which encodings are offered.
  EXPECT_NE(sent.find("\r\nAccept-Encoding: "), std::string::npos) << sent;
}

// The cap is inclusive: 10 bytes pass and 11 fail. With Content-Length the size is known before
// the body starts, while with chunks it shows only as they arrive: 5 + 5 = 10 still fits, and the
// last single byte makes 11. Both kinds run buffered and through a sink, and must give the same
// error.
TEST(HttpClient, BodyCapHoldsByAnnouncedLengthAndWhileReading) {
  struct Case {
    std::string name;
    std::string reply;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"announced length at the cap", FakeHttpServer::response(200, std::string(10, 'x')), true},
      {"announced length over the cap", FakeHttpServer::response(200, std::string(11, 'x')), false},
      {"chunks at the cap", chunked({"12345", "67890"}), true},
      {"chunks over the cap", chunked({"12345", "67890", "1"}), false},
  };
  for (const bool streamed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (streamed ? " (streamed)" : " (buffered)"));
      FakeHttpServer server({.reply = c.reply});
      Request req = request_to(server);
      req.max_body_bytes = 10;
      std::string streamed_body;
      if (streamed) {
        req.sink = [&](std::span<const std::uint8_t> piece) {
          streamed_body.append(piece.begin(), piece.end());
          // True lets the transfer go on.
          return true;
        };
      }
      const Response r = perform(req);
      if (c.fits) {
        ASSERT_TRUE(r.ok()) << error_of(r);
        EXPECT_EQ(streamed ? streamed_body.size() : r.body.size(), 10u);
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error->kind, Error::Kind::too_large);
        EXPECT_EQ(r.error->text, "the response body is larger than 10 bytes");
        // Some of the body may have been delivered before the refusal, but never more than the
        // cap, so a sink does not see the bytes that cross it.
        EXPECT_LE(streamed ? streamed_body.size() : r.body.size(), 10u);
      }
      if (streamed) {
        // With a sink set, the body goes to the sink alone, whether the exchange succeeds or
        // fails.
        EXPECT_TRUE(r.body.empty());
      }
    }
  }
}

TEST(HttpClient, SinkCanStopTheTransfer) {
  FakeHttpServer server({.reply = chunked({"first", "second"})});
  Request req = request_to(server);
  int calls = 0;
  // The first call raises calls to 1, and 1 < 1 is false, so the very first piece is refused. The
  // count of 1 at the end shows that the sink is not called again after it has refused.
  req.sink = [&](std::span<const std::uint8_t>) { return ++calls < 1; };
  const Response r = perform(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, Error::Kind::sink_refused);
  EXPECT_EQ(calls, 1);
}

TEST(HttpClient, RedirectIsReturnedOrFollowedOnlyToHttps) {
  const std::string moved =
      "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(korvanta::testing::closed_port()) +
      "/next\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  {
    // With the default redirect setting the 302 is itself the result, and the caller can read its
    // Location.
    FakeHttpServer server({.reply = moved});
    const Response r = perform(request_to(server));
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(r.status, 302);
    EXPECT_TRUE(r.header("location").has_value());
  }
  {
    FakeHttpServer server({.reply = moved});
    Request req = request_to(server);
    // Allowing three hops does not loosen the scheme rule: the target is plain http, so the
    // exchange ends in an error instead of handing back the 302.
    req.redirects.follow_at_most = 3;
    const Response r = perform(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, Error::Kind::transfer);
    EXPECT_NE(r.error->text.find("http"), std::string::npos) << r.error->text;
  }
}

TEST(HttpClient, ProtocolsOutsideTheAllowedSetAreRefused) {
  struct Case {
    std::string url;
    Protocols protocols;
  };
  // The first URL is barred only by https_only; the other two use schemes outside even the wider
  // set. The "not supported" text matters for the first one: had a connection been tried, the
  // closed port would have given a different error.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(korvanta::testing::closed_port()) + "/", Protocols::https_only},
      {"file:///etc/passwd", Protocols::http_and_https},
      {"ftp://127.0.0.1/", Protocols::http_and_https},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request req;
    req.url = c.url;
    req.protocols = c.protocols;
    const Response r = perform(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error->kind, Error::Kind::transfer);
    EXPECT_NE(r.error->text.find("not supported"), std::string::npos) << r.error->text;
    EXPECT_TRUE(r.body.empty());
  }
}

TEST(HttpClient, SilentPeerEndsByTheTotalTimeOutOrTheLowSpeedLimit) {
  {
    FakeHttpServer server({.reply = "", .stall = true});
    Request req = request_to(server);
    req.limits.total_timeout = 500ms;
    const Response r = perform(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status, 0);
    // No status line ever arrived, so status stays 0, and the message tells which of the two
    // limits ended the wait.
    EXPECT_NE(r.error->text.find("timed out"), std::string::npos) << r.error->text;
  }
  {
    FakeHttpServer server({.reply = "", .stall = true});
    Request req = request_to(server);
    req.limits.total_timeout = 0ms;  // none: only the speed check can end it
    // A silent peer delivers 0 bytes per second, which is under the floor of 1, so the check trips
    // once the 1 s window has passed.
    req.limits.low_speed_bytes_per_second = 1;
    req.limits.low_speed_window = 1s;
    const Response r = perform(req);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error->text.find("too slow"), std::string::npos) << r.error->text;
  }
}

// A request that can be stopped: answered as usual while nobody asks it to stop;
// with a silent peer, a stop request ends it as cancelled, long before its
// time-outs would.
TEST(HttpClient, AStopRequestEndsTheExchangeWithASilentPeerAsCancelled) {
  for (const char* method : {"GET", "PUT", "POST"}) {
    SCOPED_TRACE(method);
    const std::vector<std::uint8_t> body{'a', 'b', 'c'};
    {
      FakeHttpServer server({.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"});
      // Here the token is attached but never triggered: merely carrying one must not change the
      // outcome.
      std::stop_source stop;
      Request req = request_to(server);
      req.method = method;
      req.body = body;
      req.stop = stop.get_token();
      const Response r = perform(req);
      ASSERT_TRUE(r.ok()) << error_of(r);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(text_of(r.body), "ok");
    }
    {
      FakeHttpServer server({.reply = "", .stall = true});
      std::stop_source stop;
      Request req = request_to(server);
      req.method = method;
      req.body = body;
      // With 60 s allowed, an end soon after the 200 ms stop request can only come from the stop,
      // and the error kind below confirms it.
      req.limits.total_timeout = 60s;
      req.stop = stop.get_token();
      // The thread is declared after the stop source it refers to, so it is joined before the
      // source is destroyed, even when a failed assertion leaves the block early.
      std::jthread stopper([&stop] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
      });
      const Response r = perform(req);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.error->kind, Error::Kind::cancelled) << r.error->text;
    }
  }
}

TEST(HttpClient, MissingCaFileFailsTheTlsSetUp) {
  FakeHttpServer server({.reply = "", .stall = true});
  Request req;
  req.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  req.ca_file = "/nonexistent/korvanta-ca.pem";
  // The peer stays silent, so a client that overlooked the CA file would run into this limit. Its
  // error would then lack the file's path, which the last check looks for.
  req.limits.total_timeout = 2s;
  const Response r = perform(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error->text.find("/nonexistent/korvanta-ca.pem"), std::string::npos) << r.error->text;
}

TEST(HttpClient, UnreachablePeerIsAnErrorValue) {
  Request req;
  // Only the URL is set, so this runs with the default limits. The failure must come back inside
  // the Response; an exception would fail the test.
  req.url = "http://127.0.0.1:" + std::to_string(korvanta::testing::closed_port()) + "/";
  const Response r = perform(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error->kind, Error::Kind::transfer);
  EXPECT_FALSE(r.error->text.empty());
}

}  // namespace
}  // namespace korvanta::http
