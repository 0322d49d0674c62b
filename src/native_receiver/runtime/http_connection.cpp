#include "native_receiver/runtime/http_connection.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "native_receiver/runtime/buffered_reader.h"
#include "native_receiver/runtime/response_writer.h"
#include "native_receiver/runtime/route_table.h"
#include "platform/env.h"
#include "platform/http_text.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::runtime {
namespace {

using platform::IoError;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRequestLineLimit = 8192;
constexpr std::size_t kHeaderLineLimit = 8192;
constexpr std::size_t kHeaderBlockLimit = 32768;
constexpr std::size_t kHeaderCountLimit = 64;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

api::ApiError bad_request(std::string_view message) { return api::api_error_bad_request(message); }

std::string trimmed(std::string_view text) { return std::string(platform::trim_unicode(text)); }

// Calls `piece` for every comma-separated piece of `value`, trimmed.
template <typename F>
void for_each_piece(std::string_view value, F piece) {
  for (;;) {
    const auto comma = value.find(',');
    piece(platform::trim_unicode(value.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// The line split at Unicode white space, empty words dropped. The line is valid UTF-8.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = c < 0x80 ? c : c < 0xE0 ? (c & 0x1F) : c < 0xF0 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < line.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    }
    if (platform::is_unicode_white_space(cp)) {
      if (word_start != std::string_view::npos) words.push_back(line.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  if (word_start != std::string_view::npos) words.push_back(line.substr(word_start));
  return words;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One connection's loop and what it keeps between requests.
class Connection {
 public:
  Connection(ByteStream& stream, const ConnectionContext& context)
      : stream_(stream), context_(context), peer_(context.peer), reader_(stream), connection_start_(now()) {}

  std::expected<void, IoError> serve() {
    for (;;) {
      if (stopped()) return end();
      request_start_ = now();
      streamed_.reset();
      auto request = read_request();
      if (!request) {
        if (request.error().status == 0) return end();  // quiet end, already logged
        return error_reply(std::move(request.error()));
      }
      const bool candidate = wants_keep_alive(*request);
      std::string method = request->method;
      std::string target = request->target;
      if (!streamed_) {
        request_read(method, target, request->body.size(), candidate);
        if (stopped()) return end();
      }
      api::ReceiverResponse response = context_.route(std::move(*request));
      if (streamed_) {
        // What the handler left unread is read and discarded, so that the
        // connection stays usable and the reply comes after the whole request, as
        // for a body read in advance.
        if (auto drained = drain_streamed_body(); !drained) {
          if (drained.error().status == 0) return end();  // stopped once the body was in
          return error_reply(std::move(drained.error()));
        }
      }
      bool keep_alive = candidate && request_count_ < kMaxRequestsPerConnection;
      if (!response_head_is_safe(response)) {
        // A header carrying CR or LF would let a value (a file name, say) split the reply.
        response = api::api_error_response(api::api_error_internal("invalid response header"));
        keep_alive = false;
      }
      // A body after a HEAD reply would be read as the start of the next reply.
      if (auto written = write_response(response, stream_, keep_alive, method != "HEAD"); !written) return written;
      if (auto flushed = stream_.flush(); !flushed) return flushed;
      log(state::LogLine("http_response peer={} request_count={} method={} target={} status={} "
                      "keep_alive={} elapsed_ms={} body_bytes={}",
                      peer_, request_count_, state::log_text(method), state::log_text(target), response.status, keep_alive,
                      elapsed_ms(request_start_), response.content_length()));
      if (!keep_alive) return end();
    }
  }

 private:
  static Clock::time_point now() { return platform::env().steady_now(); }
  static long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - since).count();
  }
  bool stopped() const { return context_.stop != nullptr && context_.stop->load(); }
  void log(const state::LogLine& line) const {
    if (context_.log) context_.log(line);
  }

  // A whole request, body included. An error of status 0 is the quiet end of a
  // connection whose client closed or fell silent between requests.
  std::expected<api::ReceiverRequest, api::ApiError> read_request() {
    api::ReceiverRequest request;
    std::string line;
    reader_.start_deadline_at_next_byte(kRequestHeadTimeLimit);
    auto got = read_limited_line(reader_, line, kRequestLineLimit, "request line is too large");
    // Silence before the request line ends quietly; a request line that has begun
    // and outlived the head's deadline is answered.
    if ((got && *got == 0) || (!got && got.error().status == 408 && !reader_.deadline_passed())) {
      log(state::LogLine("http_connection_closed peer={} requests={} elapsed_ms={}", peer_,
                      request_count_, elapsed_ms(connection_start_)));
      return std::unexpected(api::ApiError{"", std::nullopt, 0});
    }
    if (!got) return std::unexpected(std::move(got.error()));
    const auto words = split_words(line);
    if (words.size() < 2) return std::unexpected(bad_request("invalid request line"));
    request.method = std::string(words[0]);
    request.target = std::string(words[1]);

    auto headers = read_headers(request);
    // A read may return after the deadline; a head completed by such a read is late too.
    const bool late = reader_.deadline_passed();
    reader_.set_deadline(std::nullopt);
    if (!headers) return std::unexpected(std::move(headers.error()));
    if (late) return std::unexpected(request_timed_out());
    if (auto body = read_body(request); !body) return std::unexpected(std::move(body.error()));
    return request;
  }

  std::expected<void, api::ApiError> read_headers(api::ReceiverRequest& request) {
    std::string line;
    std::size_t total = 0;
    std::size_t count = 0;
    for (;;) {
      auto got = read_limited_line(reader_, line, kHeaderLineLimit, "header line is too large");
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) return std::unexpected(bad_request("request headers ended unexpectedly"));
      total += *got;
      if (total > kHeaderBlockLimit) {
        return std::unexpected(api::api_error_headers_too_large("request headers are too large"));
      }
      const std::string_view content = platform::strip_line_end(line);
      if (content.empty()) return {};
      if (++count > kHeaderCountLimit) {
        return std::unexpected(api::api_error_headers_too_large("too many request headers"));
      }
      const auto colon = content.find(':');
      if (colon == std::string_view::npos) return std::unexpected(bad_request("invalid request header"));
      std::string name = platform::ascii_lower(platform::trim_unicode(content.substr(0, colon)));
      if (name.empty() || request.headers.contains(name)) {
        return std::unexpected(bad_request("duplicate or empty request header"));
      }
      request.headers.emplace(std::move(name), trimmed(content.substr(colon + 1)));
    }
  }

  std::expected<void, api::ApiError> read_body(api::ReceiverRequest& request) {
    const auto& headers = request.headers;
    const auto length_header = headers.find("content-length");
    const auto encoding_header = headers.find("transfer-encoding");
    std::uint64_t content_length = 0;
    if (length_header != headers.end()) {
      const auto parsed = platform::parse_unsigned_plus(length_header->second, 10);
      if (!parsed) return std::unexpected(bad_request("invalid content-length header"));
      content_length = *parsed;
    }
    const bool chunked = encoding_header != headers.end();
    if (chunked && length_header != headers.end()) {
      return std::unexpected(bad_request("content-length and transfer-encoding cannot be combined"));
    }
    if (chunked && !is_chunked_encoding(encoding_header->second)) {
      return std::unexpected(bad_request("unsupported transfer-encoding"));
    }
    const std::uint64_t limit = context_.body_limit ? context_.body_limit(request.method, request.target)
                                                    : request_body_limit(request.method, request.target);
    if (content_length > limit) {
      return std::unexpected(api::api_error_payload_too_large("request body is too large"));
    }
    if (const auto expect = headers.find("expect");
        expect != headers.end() && expects_100_continue(expect->second)) {
      auto sent = stream_.write_all(bytes_of(kContinue));
      if (sent) sent = stream_.flush();
      if (!sent) return std::unexpected(api::api_error_internal(sent.error().message));
    }
    log(state::LogLine("http_request_start peer={} method={} target={} content_length={} transfer_encoding={}",
                    peer_, state::log_text(request.method), state::log_text(request.target), content_length,
                    state::log_text(chunked ? std::string_view(encoding_header->second) : std::string_view("identity"))));

    if (chunked) {
      log(state::LogLine("http_body_read_start peer={} method={} target={} mode=chunked", peer_,
                      state::log_text(request.method), state::log_text(request.target)));
      auto body = read_chunked_body(reader_, limit);
      if (!body) return std::unexpected(std::move(body.error()));
      request.body = std::move(*body);
    } else if (content_length > 0) {
      log(state::LogLine("http_body_read_start peer={} method={} target={} expected_bytes={}", peer_,
                      state::log_text(request.method), state::log_text(request.target), content_length));
      const bool streams = context_.streams_body ? context_.streams_body(request.method, request.target)
                                                 : request_streams_body(request.method, request.target);
      if (streams) {
        // A streamed body waits for a silent client as long as one read in advance
        // (kBodyReadTimeLimit), one idle time-out at a time, so that its handler
        // can end the waits early: the same phone resending the chunk on a new
        // connection takes the resource over from this request at once.
        body_method_ = request.method;
        body_target_ = request.target;
        streamed_.emplace(*this, content_length, wants_keep_alive(request));
        request.body_stream = &*streamed_;
        return {};
      }
      (void)stream_.set_read_timeout(kBodyReadTimeout);
      auto body = read_sized_body(reader_, content_length,
                                  BodyReadLog{context_.peer, request.method, request.target, context_.log});
      (void)stream_.set_read_timeout(kIdleReadTimeout);
      if (!body) return std::unexpected(std::move(body.error()));
      request.body = std::move(*body);
    } else {
      return {};
    }
    log(state::LogLine("http_body_read_done peer={} method={} target={} body_bytes={}", peer_,
                    state::log_text(request.method), state::log_text(request.target), request.body.size()));
    return {};
  }

  // A request has been read completely: it is counted and logged.
  void request_read(std::string_view method, std::string_view target, std::uint64_t body_bytes,
                    bool candidate) {
    if (request_count_ < UINT64_MAX) ++request_count_;
    log(state::LogLine("http_request peer={} request_count={} method={} target={} body_bytes={} "
                       "keep_alive_candidate={}",
                       peer_, request_count_, state::log_text(method), state::log_text(target), body_bytes,
                       candidate));
  }

  // A body of declared length that the handler reads as it arrives. Its end
  // completes the request the way a body read in advance does (done line, count,
  // request line, stop check) before the handler may act on it; any failure is
  // kept, and a status of 0 marks a receiver that stopped meanwhile.
  class StreamedBody final : public api::RequestBody {
   public:
    StreamedBody(Connection& owner, std::uint64_t length, bool keep_alive_candidate)
        : owner_(owner),
          sized_(owner.reader_, length,
                 BodyReadLog{owner.context_.peer, owner.body_method_, owner.body_target_,
                             owner.context_.log}),
          candidate_(keep_alive_candidate) {}

    std::uint64_t size() const override { return sized_.length(); }
    void end_waits_when(const std::atomic<bool>* abandoned) override { sized_.end_waits_when(abandoned); }

    std::expected<std::size_t, api::ApiError> read(std::span<std::uint8_t> out) override {
      if (failure_) return std::unexpected(*failure_);
      if (complete_) return 0;
      auto got = sized_.read(out);
      if (!got) {
        failure_ = got.error();
        return got;
      }
      if (*got > 0 || sized_.read_bytes() < sized_.length()) return got;
      complete_ = true;
      if (auto done = owner_.streamed_body_done(sized_.length(), candidate_); !done) {
        failure_ = done.error();
        return std::unexpected(std::move(done.error()));
      }
      return 0;
    }

    // Reads the rest of the body, if any, into a small scratch buffer.
    std::expected<void, api::ApiError> drain() {
      std::vector<std::uint8_t> scratch;
      for (;;) {
        if (failure_) return std::unexpected(*failure_);
        if (complete_) return {};
        if (scratch.empty()) scratch.resize(kDrainPiece);
        (void)read(scratch);
      }
    }

   private:
    static constexpr std::size_t kDrainPiece = 64 * 1024;
    Connection& owner_;
    SizedBodyReader sized_;
    const bool candidate_;
    bool complete_ = false;
    std::optional<api::ApiError> failure_;
  };

  std::expected<void, api::ApiError> streamed_body_done(std::uint64_t body_bytes, bool candidate) {
    (void)stream_.set_read_timeout(kIdleReadTimeout);
    log(state::LogLine("http_body_read_done peer={} method={} target={} body_bytes={}", peer_,
                       state::log_text(body_method_), state::log_text(body_target_), body_bytes));
    request_read(body_method_, body_target_, body_bytes, candidate);
    if (stopped()) return std::unexpected(api::ApiError{"", std::nullopt, 0});
    return {};
  }

  std::expected<void, api::ApiError> drain_streamed_body() {
    auto drained = streamed_->drain();
    if (!drained) (void)stream_.set_read_timeout(kIdleReadTimeout);
    return drained;
  }

  std::expected<void, IoError> error_reply(api::ApiError error) {
    if (stopped()) return end();
    log(state::LogLine("http_request_error peer={} requests={} status={} error={}", peer_,
                    request_count_, error.status, state::log_text(error.message)));
    const api::ReceiverResponse response = api::api_error_response(std::move(error));
    if (write_response(response, stream_, false)) (void)stream_.flush();
    log(state::LogLine("http_response peer={} method=unknown target=unknown status={} keep_alive=false "
                    "elapsed_ms={} body_bytes={}",
                    peer_, response.status, elapsed_ms(request_start_), response.content_length()));
    return end();
  }

  std::expected<void, IoError> end() {
    stream_.close_notify();
    stream_.shutdown_send();
    return {};
  }

  ByteStream& stream_;
  const ConnectionContext& context_;
  const state::LogText peer_;
  BufferedReader reader_;
  const Clock::time_point connection_start_;
  Clock::time_point request_start_;
  std::uint64_t request_count_ = 0;
  // The streamed body of the request being served, and the names its lines carry.
  std::string body_method_;
  std::string body_target_;
  std::optional<StreamedBody> streamed_;
};

}  // namespace

std::expected<void, IoError> serve_http_connection(ByteStream& stream, const ConnectionContext& context) {
  return Connection(stream, context).serve();
}

bool is_chunked_encoding(std::string_view value) {
  std::size_t pieces = 0;
  bool chunked = false;
  for_each_piece(value, [&](std::string_view piece) {
    ++pieces;
    chunked = platform::equals_ignore_ascii_case(piece, "chunked");
  });
  return pieces == 1 && chunked;
}

bool expects_100_continue(std::string_view value) {
  return platform::equals_ignore_ascii_case(platform::trim_unicode(value), "100-continue");
}

bool wants_keep_alive(const api::ReceiverRequest& request) {
  const auto header = request.headers.find("connection");
  if (header == request.headers.end()) return true;
  bool close = false;
  for_each_piece(header->second, [&](std::string_view piece) {
    close = close || platform::equals_ignore_ascii_case(piece, "close");
  });
  return !close;
}

}  // namespace corvanta::native_receiver::runtime
