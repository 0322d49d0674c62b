// Puts a ReceiverResponse on a connection: the head, then the body bytes or a
// file range streamed in 1 MiB pieces. Runs on the connection thread, holds no
// lock; the caller flushes the stream afterwards.
#pragma once

#include <expected>
#include <string>

#include "native_receiver/api/receiver_response.h"
#include "native_receiver/runtime/byte_stream.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::runtime {

inline constexpr std::size_t kFileStreamPiece = 1024 * 1024;

// True when every header name is a token and no value, content type or reason
// holds a control character (CR and LF above all), so the head cannot be split.
[[nodiscard]] bool response_head_is_safe(const api::ReceiverResponse& response);

// The status line, Content-Type, Content-Length, Cache-Control, Connection, the
// extra headers in order, and the empty line.
[[nodiscard]] std::string write_response_head(const api::ReceiverResponse& response, bool keep_alive);

// Writes head and body; the reply to a HEAD request (`with_body` false) is the
// head alone, with the Content-Length a GET would get. A head that is not safe is
// refused before any byte is written (InvalidInput, "invalid response header").
[[nodiscard]] std::expected<void, platform::IoError> write_response(const api::ReceiverResponse& response,
                                                                    ByteStream& stream,
                                                                    bool keep_alive, bool with_body = true);

}  // namespace corvanta::native_receiver::runtime
