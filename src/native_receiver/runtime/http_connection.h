// The HTTP/1.1 connection loop: reads requests one after another from one
// connection (TLS or plain, through ByteStream), hands each to the router and
// writes the reply, until the client closes or falls silent, an error ends the
// connection, 200 requests have been served, or the receiver stops. Every step
// leaves a line in the receiver log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "native_receiver/api/receiver_request.h"
#include "native_receiver/api/receiver_response.h"
#include "native_receiver/runtime/body_readers.h"
#include "native_receiver/runtime/byte_stream.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::runtime {

// The socket read timeout while a request line or header block is awaited (set by
// the listener on accept) and while a body of declared length is read into
// memory; a body streamed to its handler keeps the idle one, and no byte for
// that long ends it.
inline constexpr std::chrono::seconds kIdleReadTimeout{15};
inline constexpr std::chrono::seconds kBodyReadTimeout{300};
// The request line and headers must all arrive within this time of their first
// byte, else 408: each read restarting the idle time-out would let a client that
// trickles header lines hold a connection slot for ever.
inline constexpr std::chrono::seconds kRequestHeadTimeLimit{20};
inline constexpr std::uint64_t kMaxRequestsPerConnection = 200;

// Dispatches one complete request; never fails (errors come back as replies). Runs
// on the connection thread with no lock held.
using RequestRouter = std::function<api::ReceiverResponse(api::ReceiverRequest)>;
// The largest body a request with this method and target may carry.
using BodyLimit = std::function<std::uint64_t(std::string_view method, std::string_view target)>;
// Whether a body of declared length goes to the handler as it arrives
// (ReceiverRequest::body_stream) instead of being read into memory first.
using StreamsBody = std::function<bool(std::string_view method, std::string_view target)>;

// What one connection needs besides its stream. Everything referenced must
// outlive serve_http_connection.
struct ConnectionContext {
  std::string peer;                        // "address:port", IPv6 in brackets; goes into every log line
  const std::atomic<bool>* stop = nullptr;  // the receiver's stop flag; null never stops
  RequestRouter route;                     // the router, bound to the receiver state and peer
  ReceiverLogSink log;                     // the receiver log of the state
  BodyLimit body_limit;                    // null: request_body_limit of the route table
  StreamsBody streams_body;                // null: request_streams_body of the route table
};

// Serves one connection to its end, then sends the close alert (TLS) and shuts
// down the sending direction. Returns the I/O error of a failed response write or
// flush, after which the stream is left as it stands; the caller drops the error.
[[nodiscard]] std::expected<void, platform::IoError> serve_http_connection(
    ByteStream& stream, const ConnectionContext& context);

// Exactly one comma-separated piece, "chunked" in any letter case.
[[nodiscard]] bool is_chunked_encoding(std::string_view value);
// "100-continue" in any letter case, blanks around ignored.
[[nodiscard]] bool expects_100_continue(std::string_view value);
// False when a comma-separated piece of the connection header is "close".
[[nodiscard]] bool wants_keep_alive(const api::ReceiverRequest& request);

}  // namespace corvanta::native_receiver::runtime
