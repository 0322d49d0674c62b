/*
 * Runs whole connections through serve_http_connection and checks the reply bytes, the requests
 * that reached the router and the log lines. Most tests script the client's side in a memory
 * stream, where the end of the script reads as a closed connection and added errors stand for
 * silence or a reset. A stub router records each request, and a variant of it reads the body as a
 * stream. Tests about deadlines install a clock that they move themselves. The last connection
 * tests use a real socket pair and curl, where a server thread fills the shared records and the
 * test reads them after joining it.
 */
#include "native_receiver/runtime/http_connection.h"
#include "native_receiver/runtime/listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/fake_clock.h"
#include "native_receiver/runtime/plain_socket_stream.h"
#include "native_receiver/runtime/route_table.h"
#include "support/memory_stream.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs connections against a stub router that answers {"target": ...} and
// records the requests and the log lines.
class ConnectionTest : public ::testing::Test {
 protected:
  // Both callbacks refer to the fixture, so what they record adds up over all connections of a
  // test until it is cleared.
  ConnectionContext context() {
    ConnectionContext c;
    c.peer = "127.0.0.1:50000";
    c.stop = &stop_;
    c.route = [this](api::ReceiverRequest request) {
      // The reply is built before the request is moved into the record, since it still needs the
      // target.
      api::ReceiverResponse response = api::json_response(200, {{"target", request.target}});
      response.headers = extra_headers_;
      requests_.push_back(std::move(request));
      return response;
    };
    c.log = [this](const state::LogLine& logged) {
      const std::string_view line = logged.text();
      log_.emplace_back(line);
      // Raises the stop flag from inside a chosen log line, which places the stop at an exact
      // point of the connection without a second thread.
      if (stop_on_ && line.starts_with(*stop_on_)) stop_ = true;
    };
    return c;
  }

  // Serves one scripted connection and returns all reply bytes. A refused request still counts as
  // success here: an error result is left for failures such as a reply that cannot be written.
  std::string serve(std::string input) {
    testing::MemoryStream stream(std::move(input));
    const ConnectionContext c = context();
    EXPECT_TRUE(serve_http_connection(stream, c).has_value());
    return stream.output();
  }

  std::atomic<bool> stop_{false};
  // Prefix of the log line that raises stop_; unset means no stop.
  std::optional<std::string> stop_on_;
  std::vector<api::ReceiverRequest> requests_;
  std::vector<std::string> log_;
  // Replaces the headers of each stub reply, for tests about unsafe values.
  std::vector<std::pair<std::string, std::string>> extra_headers_;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `count` header lines with distinct names, `value` as each value.
std::string header_lines(std::size_t count, std::string_view value = "v") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "X-H" + std::to_string(i) + ": " + std::string(value) + "\r\n";
  return out;
}

// A request that must be refused, with the status and the "error" text of the JSON reply.
struct ErrorCase {
  std::string name;
  std::string request;
  int status;
  std::string message;
};

TEST_F(ConnectionTest, FramingAndLimitErrorsCloseTheConnection) {
  // The request line limit of 8192 counts the line end. "GET /" has 5 bytes and " HTTP/1.1" with
  // CR LF has 11, so 8193 - 16 letters make a line of 8193 bytes. The single long header is 3 +
  // 8190 + 2 = 8195 bytes. The header block case uses five lines of 8008 bytes, each allowed
  // alone, so it is their sum of 40040 that is refused.
  const std::string get = "GET / HTTP/1.1\r\n";
  // Prefix for the chunk cases. A size line may have 128 bytes with its line end, so 127 zeros
  // make 129. 10000000000000000 in hex is 2^64, one more than 64 bits hold. Of the trailers, 17
  // are one too many, and three of 4005 bytes are too large together.
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Limits are checked as early as possible. The 65th header line is malformed too, but its number
  // is refused first. Chunks of 0x800 and 0x801 bytes add up to 4097, one over that route's limit,
  // and the second size line is enough to refuse them. The declared lengths are likewise one byte
  // over 16 MiB and 4 MiB, with no body sent.
  const std::vector<ErrorCase> cases = {
      {"empty line first", "\r\n", 400, "invalid request line"},
      {"one word", "GET\r\n\r\n", 400, "invalid request line"},
      {"request line 8193", "GET /" + std::string(8193 - 16, 'a') + " HTTP/1.1\r\n\r\n", 431,
       "request line is too large"},
      {"65 header lines", get + header_lines(64) + "no colon\r\n\r\n", 431, "too many request headers"},
      {"long header line", get + "X: " + std::string(8190, 'a') + "\r\n\r\n", 431, "header line is too large"},
      {"header block", get + header_lines(5, std::string(8000, 'a')) + "\r\n", 431,
       "request headers are too large"},
      {"duplicate header", get + "Content-Length: 0\r\ncontent-length: 0\r\n\r\n", 400,
       "duplicate or empty request header"},
      {"empty name", get + ": x\r\n\r\n", 400, "duplicate or empty request header"},
      {"folded line", get + "A: b\r\n folded\r\n\r\n", 400, "invalid request header"},
      {"headers end early", get + "A: b\r\n", 400, "request headers ended unexpectedly"},
      {"invalid utf-8", get + "A: \xff\r\n\r\n", 500, "stream did not contain valid UTF-8"},
      {"negative length", get + "Content-Length: -0\r\n\r\n", 400, "invalid content-length header"},
      {"two numbers", get + "Content-Length: 1 2\r\n\r\n", 400, "invalid content-length header"},
      {"empty length", get + "Content-Length:\r\n\r\n", 400, "invalid content-length header"},
      {"length overflow", get + "Content-Length: 18446744073709551616\r\n\r\n", 400,
       "invalid content-length header"},
      {"length and encoding", get + "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n", 400,
       "content-length and transfer-encoding cannot be combined"},
      {"identity", get + "Transfer-Encoding: identity\r\n\r\n", 400, "unsupported transfer-encoding"},
      {"gzip chunked", get + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400, "unsupported transfer-encoding"},
      {"chunked comma", get + "Transfer-Encoding: chunked,\r\n\r\n", 400, "unsupported transfer-encoding"},
      {"chunk size zz", chunked + "zz\r\n", 400, "invalid chunk size"},
      {"chunk size empty", chunked + ";ext\r\n", 400, "invalid chunk size"},
      {"chunk size sign", chunked + "+\r\n", 400, "invalid chunk size"},
      {"chunk size overflow", chunked + "10000000000000000\r\n", 400, "invalid chunk size"},
      {"chunk size line 129", chunked + std::string(127, '0') + "\r\n", 431, "chunk size line is too large"},
      {"chunk terminator", chunked + "3\r\nabc\n0\r\n\r\n", 400, "invalid chunk terminator"},
      {"chunked ends", chunked + "3\r\nabc\r\n", 400, "chunked body ended unexpectedly"},
      {"trailer ends", chunked + "0\r\nA: b\r\n", 400, "chunk trailer ended unexpectedly"},
      {"17 trailers", chunked + "0\r\n" + repeat("T: v\r\n", 17) + "\r\n", 431, "too many chunk trailers"},
      {"trailer bytes", chunked + "0\r\n" + repeat("T: " + std::string(4000, 'v') + "\r\n", 3) + "\r\n", 431,
       "chunk trailers are too large"},
      {"chunk over limit",
       "POST /api/v1/backup-directories/list HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "800\r\n" + std::string(0x800, 'a') + "\r\n801\r\n",
       413, "request body is too large"},
      {"chunk route over 16 MiB", "PUT /api/v1/uploads/u/resources/r/chunk HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n",
       413, "request body is too large"},
      {"lower-case put held to 4 MiB", "put /u/chunk HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", 413,
       "request body is too large"},
      {"expect over limit", "PUT /u/chunk HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 16777217\r\n\r\n",
       413, "request body is too large"},
      {"body ends early", "PUT /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 400,
       "client closed request body early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the last check below speaks about this request alone.
    requests_.clear();
    const std::string out = serve(c.request);
    // The error must be the first thing sent. For the case with an Expect header this also shows
    // that no 100 Continue went out before the refusal.
    EXPECT_THAT(out, StartsWith("HTTP/1.1 " + std::to_string(c.status) + " "));
    EXPECT_THAT(out, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_THAT(out, HasSubstr("\"error\": \"" + c.message + "\""));
    // A request that fails in its head or its body must not reach the router.
    EXPECT_TRUE(requests_.empty());
  }
}

TEST_F(ConnectionTest, LimitsThemselvesAreAccepted) {
  const std::string get = "GET / HTTP/1.1\r\n";
  // The accepted side of the limits above: 64 headers, 16 trailers, two chunks of 0x800 = 2048
  // bytes for exactly 4096, and a size line of 126 zeros plus CR LF = 128 bytes. Sizes are hex in
  // either case and may carry a plus sign, so 1a and +1A both announce 26 bytes.
  const std::vector<std::string> ok = {
      "GET /" + std::string(8192 - 16, 'a') + " HTTP/1.1\r\n\r\n",  // request line of exactly 8192
      get + header_lines(64) + "\r\n",
      "GET /two-words\r\n\r\n",
      get + "Content-Length: +5\r\n\r\nabcde",
      "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n1a;name=value\r\n" + std::string(26, 'x') +
          "\r\n+1A\r\n" + std::string(26, 'y') + "\r\n0\r\n" + repeat("T: v\r\n", 16) + "\r\n",
      "POST /api/v1/backup-directories/list HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
          std::string(0x800, 'a') + "\r\n800\r\n" + std::string(0x800, 'b') + "\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(126, '0') + "\r\n\r\n",
  };
  for (const auto& request : ok) {
    requests_.clear();
    // The second request proves that the first was consumed to its last byte. One byte too few or
    // too many would spoil the next request line.
    const std::string out = serve(request + "GET /next HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(out, StartsWith("HTTP/1.1 200 OK\r\n")) << request.substr(0, 60);
    ASSERT_EQ(requests_.size(), 2u) << request.substr(0, 60);
    EXPECT_EQ(requests_[1].target, "/next");
  }
  // The loop looked only at the number of requests and the second target, so the body behind the
  // signed length is checked here.
  serve(get + "Content-Length: +5\r\n\r\nabcde");
  EXPECT_EQ(std::string(requests_.back().body.begin(), requests_.back().body.end()), "abcde");
}

TEST_F(ConnectionTest, ChunkedBodyIsJoined) {
  // The chunk extension and the trailer are dropped and only the data is joined, 3 + 2 bytes. The
  // transfer-encoding header stays visible to the handler.
  serve("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nT: 1\r\n\r\n");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(std::string(requests_[0].body.begin(), requests_[0].body.end()), "abcde");
  EXPECT_EQ(requests_[0].headers.at("transfer-encoding"), "chunked");
}

TEST_F(ConnectionTest, ContinueIsSentBeforeTheBody) {
  // The header value is matched without regard to case or surrounding blanks, and the interim
  // reply is sent even for an empty body.
  const std::string out = serve("PUT /u/chunk HTTP/1.1\r\nExpect:  100-Continue \r\nContent-Length: 0\r\n\r\n");
  EXPECT_THAT(out, StartsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"));
}

TEST_F(ConnectionTest, TwoHundredthResponseCloses) {
  // One request more than a connection may carry. The 200th reply announces the close and the
  // 201st request is never routed. HTTP/1.0 in the request line does not turn keep-alive off.
  const std::string out = serve(repeat("GET /h HTTP/1.0\r\n\r\n", 201));
  EXPECT_EQ(requests_.size(), 200u);
  std::size_t keep_alive = 0;
  // Stepping pos past each match keeps find from returning the same one for ever.
  for (std::size_t pos = 0; (pos = out.find("Connection: keep-alive", pos)) != std::string::npos; ++pos) ++keep_alive;
  EXPECT_EQ(keep_alive, 199u);
  EXPECT_THAT(out.substr(out.rfind("HTTP/1.1")), HasSubstr("Connection: close"));
  EXPECT_THAT(log_.back(), StartsWith("http_response peer=127.0.0.1:50000 request_count=200 "));
}

// A HEAD reply is the head a GET gets, its Content-Length included, and nothing
// after it: the next reply on the connection starts right there.
TEST_F(ConnectionTest, HeadReplyHasTheHeadAloneAndTheConnectionGoesOn) {
  const std::string out = serve("HEAD /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(requests_.size(), 2u);
  const std::string get_body = api::pretty_json({{"target", "/b"}});
  const std::string head_body = api::pretty_json({{"target", "/a"}});
  // Searching from 1 skips the first reply's own status line, so this is where the second reply
  // starts.
  const std::size_t second = out.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << out;
  const std::string head = out.substr(0, second);
  // The length is that of the body a GET for /a would have received, though none of it is sent.
  EXPECT_THAT(head, HasSubstr("Content-Length: " + std::to_string(head_body.size()) + "\r\n"));
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_TRUE(out.ends_with("\r\n\r\n" + get_body)) << out;
}

TEST_F(ConnectionTest, ConnectionHeaderCloseEndsAfterTheResponse) {
  // Close counts as one item of a comma-separated list, in any case, and wins over keep-alive
  // beside it. The second request is already in the stream and must be left alone.
  serve("GET /a HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].target, "/a");
}

TEST_F(ConnectionTest, LogLinesOfOneRequest) {
  serve("PUT /x?q=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
  // Seven lines in a fixed order, from the request head to the closed connection. Times and reply
  // sizes vary, so the last two are matched by pattern.
  ASSERT_EQ(log_.size(), 7u);
  EXPECT_EQ(log_[0], "http_request_start peer=127.0.0.1:50000 method=PUT target=/x?q=1 content_length=5 "
                     "transfer_encoding=identity");
  EXPECT_EQ(log_[1], "http_body_read_start peer=127.0.0.1:50000 method=PUT target=/x?q=1 expected_bytes=5");
  EXPECT_EQ(log_[2], "http_body_read_progress peer=127.0.0.1:50000 method=PUT target=/x?q=1 read_bytes=5 "
                     "expected_bytes=5 waits=0");
  EXPECT_EQ(log_[3], "http_body_read_done peer=127.0.0.1:50000 method=PUT target=/x?q=1 body_bytes=5");
  EXPECT_EQ(log_[4], "http_request peer=127.0.0.1:50000 request_count=1 method=PUT target=/x?q=1 body_bytes=5 "
                     "keep_alive_candidate=true");
  EXPECT_THAT(log_[5], ContainsRegex("^http_response peer=127.0.0.1:50000 request_count=1 method=PUT "
                                     "target=/x\\?q=1 status=200 keep_alive=true elapsed_ms=[0-9]+ body_bytes=[0-9]+$"));
  EXPECT_THAT(log_[6], ContainsRegex("^http_connection_closed peer=127.0.0.1:50000 requests=1 elapsed_ms=[0-9]+$"));
}

TEST_F(ConnectionTest, ErrorLinesCountCompletedRequests) {
  // The request line cannot be parsed, so the reply line has to say "unknown" for method and
  // target. The failed request is not counted, and no line about the closed connection follows.
  serve("GET\r\n\r\n");
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0], "http_request_error peer=127.0.0.1:50000 requests=0 status=400 error=invalid request line");
  EXPECT_THAT(log_[1], ContainsRegex("^http_response peer=127.0.0.1:50000 method=unknown target=unknown "
                                     "status=400 keep_alive=false elapsed_ms=[0-9]+ body_bytes=[0-9]+$"));
}

TEST_F(ConnectionTest, SilenceBetweenRequestsClosesQuietlyButNotInsideHeaders) {
  // Silence before the first byte is the normal end of an idle connection: no reply, but the
  // stream is still shut down.
  testing::MemoryStream idle;
  idle.add_error(platform::io_error_custom(platform::IoErrorKind::TimedOut, "timed out"));
  const ConnectionContext c = context();
  ASSERT_TRUE(serve_http_connection(idle, c).has_value());
  EXPECT_EQ(idle.output(), "");
  EXPECT_TRUE(idle.shut_down());

  // The same error after part of a head leaves a request unanswered, so the client gets a 408.
  testing::MemoryStream mid("GET / HTTP/1.1\r\nA: b\r\n");
  mid.add_error(platform::io_error_custom(platform::IoErrorKind::TimedOut, "timed out"));
  ASSERT_TRUE(serve_http_connection(mid, c).has_value());
  EXPECT_THAT(mid.output(), StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
  EXPECT_THAT(mid.output(), HasSubstr("\"error\": \"request timed out\""));

  // A reset is not silence. Even before the first byte it takes the error path and a 500 is
  // written.
  testing::MemoryStream reset;
  reset.add_error(platform::io_error_from_errno(ECONNRESET));
  ASSERT_TRUE(serve_http_connection(reset, c).has_value());
  EXPECT_THAT(reset.output(), StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
}

TEST_F(ConnectionTest, StopDuringBodyDropsTheRequestWithoutReply) {
  // The stop comes while the body is about to be read. The body is still read and the request is
  // logged, but the flag is checked before routing, so there is neither a call nor a reply.
  stop_on_ = "http_body_read_start";
  const std::string out = serve("PUT /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(out, "");
  EXPECT_TRUE(requests_.empty());
  EXPECT_THAT(log_.back(), StartsWith("http_request peer="));
}

// A chunk upload's body goes to the handler as it arrives: the handler decides
// from the head, reads what it wants, and the loop discards the rest before the
// reply, so the reply still follows the whole request and the connection stays
// usable. The handler's read that ends the body completes the request first.
class StreamedBodyTest : public ConnectionTest {
 protected:
  // Serves one connection with a handler that reads the body in pieces of 4 bytes until it has
  // read_up_to bytes or meets the end. With 0 it reads nothing, and a number above the body's
  // length makes it read to the end.
  std::string serve_streamed(std::string input, std::size_t read_up_to) {
    testing::MemoryStream stream(std::move(input));
    ConnectionContext c = context();
    c.route = [this, read_up_to](api::ReceiverRequest request) {
      std::string got;
      std::vector<std::uint8_t> piece(4);
      bool complete = false;
      // A request whose body was not handed over as a stream has a null pointer here.
      if (request.body_stream != nullptr) {
        while (got.size() < read_up_to) {
          auto n = request.body_stream->read(piece);
          // This reply only shows when the connection loop lets it through. The tests below expect
          // the loop to put its own outcome in its place.
          if (!n) return api::error_response(500, "body failed: " + n.error().message);
          // A read of 0 bytes means the end of the body. The note goes into the same log as the
          // connection's own lines, so their order can be compared.
          if (*n == 0) {
            complete = true;
            log_.push_back("handler saw the end");
            break;
          }
          got.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
        }
      }
      streamed_.push_back(got);
      return api::json_response(200, {{"complete", complete}});
    };
    EXPECT_TRUE(serve_http_connection(stream, c).has_value());
    return stream.output();
  }

  std::vector<std::string> streamed_;
};

TEST_F(StreamedBodyTest, RefusedBodyIsDiscardedAndTheConnectionServesTheNextRequest) {
  // Neither body is read by the handler. Were the ten digits left in the stream, they would become
  // the start of the next request line and the second upload would fail.
  const std::string out = serve_streamed(
      "PUT /u/chunk HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789"
      "PUT /u/chunk HTTP/1.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
      0);
  ASSERT_EQ(streamed_.size(), 2u);
  EXPECT_EQ(streamed_[0], "");
  EXPECT_EQ(out.find("HTTP/1.1 200 OK"), 0u);
  EXPECT_NE(out.find("HTTP/1.1 200 OK", 1), std::string::npos) << out;
  EXPECT_THAT(log_, ::testing::Contains(HasSubstr("http_request peer=127.0.0.1:50000 request_count=2 ")));
}

TEST_F(StreamedBodyTest, WholeBodyReachesTheHandlerAndItsEndCompletesTheRequestFirst) {
  const std::string out = serve_streamed("PUT /u/chunk?offset=0 HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", 100);
  ASSERT_EQ(streamed_.size(), 1u);
  EXPECT_EQ(streamed_[0], "0123456789");
  EXPECT_THAT(out, HasSubstr("\"complete\": true"));
  // Gives the position of the first line with that prefix. A missing line gives log_.size(), so it
  // fails any check in which it should come first.
  const auto at = [&](std::string_view prefix) {
    return std::find_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.starts_with(prefix); }) -
           log_.begin();
  };
  // The handler may act on the end of the body, so the request must be logged as complete before
  // the read that reports the end returns.
  EXPECT_LT(at("http_body_read_done"), at("http_request peer"));
  EXPECT_LT(at("http_request peer"), at("handler saw the end"));
  EXPECT_LT(at("handler saw the end"), at("http_response"));
}

TEST_F(StreamedBodyTest, BodyThatStopsMidwayIsAnErrorReplyWhateverTheHandlerSaid) {
  // Ten bytes are declared and five arrive. The handler answers 500 for its failed read, yet the
  // client must see the 400 for the body, and the request is not logged as completed.
  const std::string out = serve_streamed("PUT /u/chunk HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234", 100);
  EXPECT_THAT(out, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_THAT(out, HasSubstr("client closed request body early"));
  EXPECT_THAT(log_, ::testing::Contains(StartsWith("http_body_read_eof ")));
  EXPECT_THAT(log_, Not(::testing::Contains(StartsWith("http_request peer"))));
}

TEST_F(StreamedBodyTest, StopFoundAtTheEndOfTheBodyFailsTheHandlersLastReadWithoutReply) {
  // All bytes have arrived when the stop is raised. The handler's next read must fail instead of
  // returning 0, or the handler would take the upload for finished while the client gets no
  // answer.
  stop_on_ = "http_body_read_done";
  const std::string out = serve_streamed("PUT /u/chunk HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 100);
  EXPECT_EQ(out, "");
  EXPECT_THAT(log_, Not(::testing::Contains("handler saw the end")));
}

// A phone on a weak link may pause mid-body: a streamed body waits for it as
// long as a body read in advance, while the handler may end the waits at once
// (the same phone resent the chunk on a new connection).
TEST_F(StreamedBodyTest, StreamedBodyWaitsOutSilenceUpToTheBodyLimitUnlessAbandoned) {
  // Stands still unless a test moves it, so the silence adds up to exact numbers.
  struct Clock : platform::EnvWrapper {
    Clock() : EnvWrapper(platform::posix_env()) {}
    std::chrono::steady_clock::time_point steady_now() override { return now; }
    std::chrono::steady_clock::time_point now{};
  };
  // Each timed-out read stands for 5 s of silence on the socket.
  struct SilentStream : testing::MemoryStream {
    explicit SilentStream(Clock& clock) : clock_(clock) {}
    std::expected<std::size_t, platform::IoError> read(std::span<std::uint8_t> out) override {
      // The scripted read comes first and time moves only if it timed out, so delivered bytes cost
      // no time.
      auto got = MemoryStream::read(out);
      if (!got && got.error().kind == platform::IoErrorKind::TimedOut) clock_.now += std::chrono::seconds(5);
      return got;
    }
    Clock& clock_;
  };
  // The limit is 300 s: 59 silent reads make 295 s and pass, 61 make 305 s and fail. The abandoned
  // body needs just one, because its handler has already asked for the waits to end.
  const struct {
    std::string name;
    int silent_reads;
    bool abandon;         // the handler sets the flag after the first piece
    std::string failure;  // empty: the whole body arrives
  } cases[] = {
      {"295 s of silence is waited out", 59, false, ""},
      {"more than 300 s ends it", 61, false, "HTTP/1.1 500 "},
      {"an abandoned body ends at its next wait", 1, true, "HTTP/1.1 408 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clock clock;
    platform::ScopedEnv scoped(clock);
    // Half of the body, then the silence, then the other half. The second half is there in the
    // failing cases too, so only the silence can end them.
    SilentStream stream(clock);
    stream.add("PUT /u/chunk HTTP/1.1\r\nContent-Length: 10\r\nConnection: close\r\n\r\n01234");
    for (int i = 0; i < c.silent_reads; ++i) {
      stream.add_error(platform::io_error_custom(platform::IoErrorKind::TimedOut, "timed out"));
    }
    stream.add("56789");
    streamed_.clear();
    log_.clear();
    // Declared outside the handler because the body stream keeps its address for the waits that
    // follow.
    std::atomic<bool> abandoned{false};
    ConnectionContext context = this->context();
    context.route = [&](api::ReceiverRequest request) {
      request.body_stream->end_waits_when(&abandoned);
      std::string got;
      std::vector<std::uint8_t> piece(5);
      for (;;) {
        auto n = request.body_stream->read(piece);
        if (!n) {
          streamed_.push_back(got);
          // Passes the error of the read on, so the status in the reply shows why the wait ended.
          return api::api_error_response(std::move(n.error()));
        }
        if (*n == 0) break;
        got.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
        // Set after a piece has been delivered. Bytes that have arrived are still handed over, and
        // only the next wait is cut short.
        if (c.abandon) abandoned = true;
      }
      streamed_.push_back(got);
      return api::json_response(200, {{"complete", true}});
    };
    ASSERT_TRUE(serve_http_connection(stream, context).has_value());
    ASSERT_EQ(streamed_.size(), 1u);
    if (!c.failure.empty()) {
      // The first half must have reached the handler before the failure.
      EXPECT_EQ(streamed_[0], "01234");
      EXPECT_THAT(stream.output(), StartsWith(c.failure));
      EXPECT_THAT(log_, Not(::testing::Contains(StartsWith("http_request peer"))));
    } else {
      EXPECT_EQ(streamed_[0], "0123456789");
      EXPECT_THAT(stream.output(), StartsWith("HTTP/1.1 200 OK\r\n"));
    }
  }
}

TEST_F(ConnectionTest, FailedResponseWriteIsReturned) {
  testing::MemoryStream stream("GET / HTTP/1.1\r\n\r\n");
  // With no way to send the reply, the write error goes back to the caller and the stream is not
  // shut down either.
  stream.fail_writes();
  const ConnectionContext c = context();
  auto result = serve_http_connection(stream, c);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, platform::IoErrorKind::BrokenPipe);
  EXPECT_FALSE(stream.shut_down());
}

// A header value with CR LF (a file name, say) must not split the reply.
TEST_F(ConnectionTest, UnsafeResponseHeaderBecomesServerError) {
  // The line break in the file name would start a header of its own. The whole reply is replaced,
  // the connection closes and the second request is not served.
  extra_headers_ = {{"Content-Disposition", "inline; filename=\"a\r\nSet-Cookie: x\""}};
  const std::string out = serve("GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  EXPECT_THAT(out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(out, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(out, HasSubstr("\"error\": \"invalid response header\""));
  EXPECT_THAT(out, Not(HasSubstr("Set-Cookie")));
  EXPECT_EQ(requests_.size(), 1u);
}

// Without an overall limit, a byte now and then would hold the connection forever.
TEST_F(ConnectionTest, SlowChunkedBodyTimesOut) {
  testing::SteppingClockEnv clock(std::chrono::seconds(10));
  platform::ScopedEnv scoped(clock);
  // The chunk size 64 is hex for the 100 single bytes added below. Each look at the clock costs 10
  // s and no read ever times out, so only a limit on the whole body can end this.
  testing::MemoryStream stream("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n");
  for (int i = 0; i < 100; ++i) stream.add("a");
  stream.add("\r\n0\r\n\r\n");
  const ConnectionContext c = context();
  ASSERT_TRUE(serve_http_connection(stream, c).has_value());
  EXPECT_THAT(stream.output(), StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
  EXPECT_THAT(stream.output(), HasSubstr("\"error\": \"request timed out\""));
  EXPECT_TRUE(requests_.empty());
}

// A steady clock that only the stream moves: each piece arrives `delay` after the
// read that asked for it began.
class TimedPieceStream : public testing::MemoryStream {
 public:
  struct Clock : platform::EnvWrapper {
    Clock() : EnvWrapper(platform::posix_env()) {}
    std::chrono::steady_clock::time_point steady_now() override { return now; }
    std::chrono::steady_clock::time_point now{};
  };

  // Takes the pieces by value so that their texts can be moved into the stream. Each delay keeps
  // the same position as its piece.
  TimedPieceStream(Clock& clock, std::vector<std::pair<std::chrono::seconds, std::string>> pieces)
      : clock_(clock) {
    for (auto& [delay, bytes] : pieces) {
      delays_.push_back(delay);
      add(std::move(bytes));
    }
  }
  std::expected<std::size_t, platform::IoError> read(std::span<std::uint8_t> out) override {
    // Time moves before the bytes are handed over, as if the read had blocked that long. Reads
    // after the last piece leave the clock alone.
    if (next_ < delays_.size()) clock_.now += delays_[next_++];
    return MemoryStream::read(out);
  }

 private:
  Clock& clock_;
  std::vector<std::chrono::seconds> delays_;
  std::size_t next_ = 0;
};

// Each header line restarting the idle time-out must not let a client keep the
// request head open for ever; the wait before its first byte does not count.
TEST_F(ConnectionTest, RequestHeadHasADeadlineFromItsFirstByte) {
  using std::chrono::seconds;
  // Seconds after the first byte decide. The first head would need 40 s and the second 27 s, and
  // both are cut off, although no single gap exceeds 10 s. The third takes 18 s and passes; its 60
  // s of waiting came before the first byte.
  const struct {
    std::string name;
    std::vector<std::pair<seconds, std::string>> pieces;
    std::string status_line;
  } cases[] = {
      {"one header line every 10 s",
       {{seconds(0), "GET /a HTTP/1.1\r\n"}, {seconds(10), "A: 1\r\n"}, {seconds(10), "B: 2\r\n"},
        {seconds(10), "C: 3\r\n"}, {seconds(10), "\r\n"}},
       "HTTP/1.1 408 Request Timeout\r\n"},
      {"a request line trickled byte by byte",
       {{seconds(0), "G"}, {seconds(9), "E"}, {seconds(9), "T"}, {seconds(9), " /a HTTP/1.1\r\n\r\n"}},
       "HTTP/1.1 408 Request Timeout\r\n"},
      {"a long wait, then a prompt head",
       {{seconds(60), "GET /a HTTP/1.1\r\n"}, {seconds(9), "A: 1\r\n"}, {seconds(9), "\r\n"}},
       "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimedPieceStream::Clock clock;
    platform::ScopedEnv scoped(clock);
    TimedPieceStream stream(clock, c.pieces);
    requests_.clear();
    const ConnectionContext context = this->context();
    ASSERT_TRUE(serve_http_connection(stream, context).has_value());
    EXPECT_THAT(stream.output(), StartsWith(c.status_line));
    if (c.status_line.find("408") != std::string::npos) {
      EXPECT_THAT(stream.output(), HasSubstr("Connection: close\r\n"));
      EXPECT_THAT(stream.output(), HasSubstr("\"error\": \"request timed out\""));
      EXPECT_TRUE(requests_.empty());
    }
  }
}

// A socketpair carries two keep-alive requests through a real PlainSocketStream.
TEST_F(ConnectionTest, KeepAliveOverSocketPair) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The test owns the client end, and the server thread takes over the other one and closes it
  // when done.
  platform::UniqueFd client(fds[0]);
  const ConnectionContext c = context();
  std::thread server([&, fd = fds[1]] {
    PlainSocketStream stream{platform::UniqueFd(fd)};
    // Keeps the thread, and the join below, from waiting for ever if the client stays silent.
    ASSERT_TRUE(stream.set_read_timeout(std::chrono::seconds(5)).has_value());
    EXPECT_TRUE(serve_http_connection(stream, c).has_value());
  });
  auto send = [&](std::string_view text) { ASSERT_EQ(::write(client.get(), text.data(), text.size()), ssize_t(text.size())); };
  auto read_response = [&] {
    std::string out;
    char buf[4096];
    // A reply may arrive in several reads. This goes on until the blank line (4 bytes) and at
    // least 22 bytes of body are there, because the connection stays open and gives no end of file
    // to wait for.
    while (out.find("\r\n\r\n") == std::string::npos || out.size() < out.find("\r\n\r\n") + 4 + 22) {
      const ssize_t n = ::read(client.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  };
  send("GET /first HTTP/1.1\r\n\r\n");
  const std::string first = read_response();
  EXPECT_THAT(first, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(first, HasSubstr("Connection: keep-alive\r\n"));
  EXPECT_THAT(first, HasSubstr("\"target\": \"/first\""));
  // Sent only after the first reply has been read, so the server really waits between two
  // requests.
  send("GET /second HTTP/1.1\r\nConnection: close\r\n\r\n");
  const std::string second = read_response();
  EXPECT_THAT(second, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(second, HasSubstr("\"target\": \"/second\""));
  // requests_ is filled by the server thread without a lock, so it may be looked at only after the
  // join.
  server.join();
  char extra;
  EXPECT_EQ(::read(client.get(), &extra, 1), 0);  // the server shut down its side
  ASSERT_EQ(requests_.size(), 2u);
}

// Real curl against a loopback listener reuses one connection for two URLs.
TEST_F(ConnectionTest, CurlKeepAliveOnLoopback) {
  // Port 0 lets the system pick a free port, which is then read back for the curl command.
  auto bound = bind_tcp_listener(platform::Ipv4Address{127, 0, 0, 1}, 0);
  ASSERT_TRUE(bound);
  platform::UniqueFd listener = std::move(*bound);
  auto bound_port = local_port(listener.get());
  ASSERT_TRUE(bound_port);
  const int port = *bound_port;

  const ConnectionContext c = context();
  int connections = 0;
  std::thread server([&] {
    // Serves connections until curl has sent both requests.
    while (requests_.size() < 2) {
      platform::UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Accept fails once the test shuts the listener down. That lets the thread end even if curl
      // never connected.
      if (!fd.valid()) return;
      ++connections;
      PlainSocketStream stream(std::move(fd));
      (void)stream.set_read_timeout(std::chrono::seconds(5));
      (void)serve_http_connection(stream, c);
    }
  });
  // The empty 'Connection:' option makes curl leave that header out, so keep-alive rests on the
  // server's default. The note about reuse comes from -v on the error output, which is merged into
  // the pipe.
  const std::string command = "curl -sS -v --max-time 10 http://127.0.0.1:" + std::to_string(port) +
                              "/one http://127.0.0.1:" + std::to_string(port) + "/two -H 'Connection:' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    ::pclose(pipe);
  }
  ::shutdown(listener.get(), SHUT_RDWR);
  server.join();
  EXPECT_THAT(output, HasSubstr("\"target\": \"/one\""));
  EXPECT_THAT(output, HasSubstr("\"target\": \"/two\""));
  EXPECT_THAT(output, HasSubstr("Re-using existing connection"));
  // Both replies could also come over two connections, so the number of accepted ones is what
  // settles it.
  EXPECT_EQ(connections, 1);
}

TEST(RequestRulesTest, BodyLimitsEncodingsAndKeepAlive) {
  // The larger limit needs an upper-case PUT and a path ending in /chunk. The query is cut off
  // first, so it neither hides the ending here nor supplies one in the next check.
  EXPECT_EQ(request_body_limit("PUT", "/api/v1/uploads/u/resources/r/chunk?offset=5"), 16777216u);
  EXPECT_EQ(request_body_limit("PUT", "/chunk/x?y=/chunk"), 4194304u);
  EXPECT_EQ(request_body_limit("POST", "/api/v1/backup-directories/create"), 4096u);
  EXPECT_EQ(request_body_limit("POST", "/api/v1/backup-directories/list?x"), 4096u);
  EXPECT_EQ(request_body_limit("GET", "/api/v1/backup-directories/list"), 4194304u);
  EXPECT_EQ(request_body_limit("PUT", "/u/chunk"), 16777216u);  // decided on the raw path
  EXPECT_EQ(request_body_limit("put", "/api/v1/uploads/u/resources/r/chunk"), 4194304u);
  // The path is compared as it was sent. With "./" in it the route's own limit of 4096 does not
  // apply and the general 4 MiB does.
  EXPECT_EQ(request_body_limit("POST", "/api/v1/./backup-directories/list"), 4194304u);
  EXPECT_TRUE(is_chunked_encoding(" Chunked "));
  EXPECT_FALSE(is_chunked_encoding(""));
  // One coding only: an empty value or a repeated one is not accepted as chunked.
  EXPECT_FALSE(is_chunked_encoding("chunked, chunked"));
  EXPECT_TRUE(expects_100_continue(" 100-CONTINUE"));
  EXPECT_FALSE(expects_100_continue("100-continue, x"));
  api::ReceiverRequest request;
  // Without a connection header the connection stays open.
  EXPECT_TRUE(wants_keep_alive(request));
  request.headers["connection"] = "Upgrade, CLOSE";
  EXPECT_FALSE(wants_keep_alive(request));
  // Whole items are compared, so "closed" does not count as "close".
  request.headers["connection"] = "closed";
  EXPECT_TRUE(wants_keep_alive(request));
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
