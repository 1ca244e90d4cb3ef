// The test host's request reader and its answers.
#include <gtest/gtest.h>

#include "korvanta/commands/reply.hpp"
#include "korvanta/testhost/http_request.hpp"
#include "korvanta/testhost/http_server.hpp"
#include "korvanta/testhost/routes.hpp"

namespace korvanta::testhost {
namespace {

// The query stays in target but not in path, header names match in any case, and spaces around a
// value are trimmed. The length is only what the header announces; no body is passed in.
TEST(HttpRequestTest, ParsesRequestLineHeadersAndLength) {
  auto r = parse_request_head(
      "POST /invoke/get_my_entries?x=1 HTTP/1.1\r\nHost: a\r\nX-Window-Label:  tags_window \r\n"
      "Content-Length: 12\r\n\r\n",
      HttpLimits{});
  ASSERT_TRUE(r.ok()) << r.error().reason;
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->target, "/invoke/get_my_entries?x=1");
  EXPECT_EQ(r->path, "/invoke/get_my_entries");
  EXPECT_EQ(r->header("x-window-label"), "tags_window");
  EXPECT_EQ(r->content_length, 12u);
  EXPECT_FALSE(r->header("missing").has_value());
}

// One malformed or unsupported head and the HTTP status its refusal must carry.
struct BadCase {
  std::string head;
  int status;
};

class BadHeads : public ::testing::TestWithParam<BadCase> {};

// The limits are tightened so that short heads can pass them: a Content-Length of 101 exceeds 100
// and gives 413, and a fourth header exceeds 3 and gives 431.
TEST_P(BadHeads, AreRefusedWithTheirStatus) {
  HttpLimits limits;
  limits.max_body_bytes = 100;
  limits.max_headers = 3;
  auto r = parse_request_head(GetParam().head, limits);
  ASSERT_FALSE(r.ok()) << GetParam().head;
  EXPECT_EQ(r.error().status, GetParam().status) << GetParam().head;
}

// Mostly one broken rule per head. A length too large for 64 bits is malformed (400) rather than
// too large (413), and two different lengths are refused because the end of the body would be
// ambiguous. Folded lines and bare line feeds are refused as well, while a transfer encoding is
// reported as not implemented (501).
INSTANTIATE_TEST_SUITE_P(
    Heads, BadHeads,
    ::testing::Values(BadCase{"GET / HTTP/1.1\r\n", 400}, BadCase{"\r\n\r\n", 400},
                      BadCase{"GET  / HTTP/1.1\r\n\r\n", 400}, BadCase{"GET / HTTP/1.1 x\r\n\r\n", 400},
                      BadCase{"G(T / HTTP/1.1\r\n\r\n", 400}, BadCase{"GET / HTTP/3\r\n\r\n", 505},
                      BadCase{"GET x HTTP/1.1\r\n\r\n", 400}, BadCase{"GET / HTTP/1.1\r\nNo colon\r\n\r\n", 400},
                      BadCase{"GET / HTTP/1.1\r\n\r\nA: 1\r\n\r\n", 400},
                      BadCase{"GET / HTTP/1.1\r\nBad name: x\r\n\r\n", 400},
                      BadCase{"GET / HTTP/1.1\r\nA: 1\r\n\tfold\r\n\r\n", 400},
                      BadCase{"GET / HTTP/1.1\r\nA: 1\nB: 2\r\n\r\n", 400},
                      BadCase{"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
                      BadCase{"GET / HTTP/1.1\r\nContent-Length: \r\n\r\n", 400},
                      BadCase{"GET / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
                      BadCase{"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
                      BadCase{"GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
                      BadCase{"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
                      BadCase{"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431}));

// The counterpart of the 5 and 6 case in BadHeads: repeats that agree are accepted, even when the
// names differ in case. It also shows that HTTP/1.0 is accepted.
TEST(HttpRequestTest, RepeatedEqualLengthsAreOne) {
  auto r = parse_request_head("GET / HTTP/1.0\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", HttpLimits{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->content_length, 5u);
}

// The result is the offset just past the blank line, where the body starts: 14 characters of
// request line plus 4 of line ends make 18.
TEST(HttpRequestTest, FindsTheEndOfTheHead) {
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nbody"), 18u);
  EXPECT_FALSE(find_head_end("GET / HTTP/1.1\r\n").has_value());
}

// Hex digits count in either case. A cut-off or non-hex escape is an error instead of being passed
// through as text.
TEST(HttpRequestTest, PercentDecoding) {
  EXPECT_EQ(*percent_decode("plugin:event%7Clisten"), "plugin:event|listen");
  EXPECT_EQ(*percent_decode("a%20b%2f"), "a b/");
  EXPECT_FALSE(percent_decode("%").ok());
  EXPECT_FALSE(percent_decode("%4").ok());
  EXPECT_FALSE(percent_decode("%4g").ok());
}

// Compares the whole head, so changing the order or spelling of a header breaks this test.
TEST(HttpResponseTest, HeadTellsLengthAndClose) {
  EXPECT_EQ(response_head(HttpResponse{200, "application/json", "{}", false}),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n");
  // HEAD: the length of the body it does not send.
  EXPECT_NE(response_head(HttpResponse{200, "text/html", "abc", true}).find("Content-Length: 3\r\n"), std::string::npos);
}

// A success carries JSON text that is embedded with its key order kept, b before a; an error
// carries plain text that has to be quoted and escaped.
TEST(ReplyEnvelopeTest, WrapsValueOrError) {
  EXPECT_EQ(commands::reply_envelope(commands::Reply::success(R"({"b":1,"a":2})")), R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(commands::reply_envelope(commands::Reply::error("say \"hi\"")), R"({"ok":false,"error":"say \"hi\""})");
}

}  // namespace
}  // namespace korvanta::testhost
