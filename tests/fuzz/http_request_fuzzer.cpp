// Feeds arbitrary bytes to the connection loop (request line, headers, framing,
// body readers) over an in-memory stream, with a router that echoes the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "native_receiver/runtime/http_connection.h"
#include "support/memory_stream.h"

using namespace corvanta::native_receiver::runtime;
using namespace corvanta::native_receiver::api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte splits the input into two reads, so that reads that end
  // mid-line are exercised too.
  corvanta::testing::MemoryStream stream;
  if (size > 0) {
    const std::size_t cut = 1 + data[0] % (size);
    stream.add(std::string(reinterpret_cast<const char*>(data) + 1, cut - 1));
    stream.add(std::string(reinterpret_cast<const char*>(data) + cut, size - cut));
  }
  ConnectionContext context;
  context.peer = "127.0.0.1:1";
  context.route = [](ReceiverRequest request) {
    ReceiverResponse response = json_response(200, {{"target", request.target}});
    response.body.insert(response.body.end(), request.body.begin(), request.body.end());
    return response;
  };
  context.log = [](const native_receiver::state::LogLine&) {};
  // Small limits keep every input cheap.
  context.body_limit = [](std::string_view, std::string_view) -> std::uint64_t { return 65536; };
  (void)serve_http_connection(stream, context);
  return 0;
}
