// The window's origin for local media. WebKitGTK's media player loads only http,
// https and blob URLs, so the files of the asset scope are served over HTTP on
// 127.0.0.1 at a port of the system's choosing, under
// "/asset/{token}/{percent-encoded path}". Any local process can reach loopback:
// a request must carry this run's random token (compared in constant time) and
// name exactly this origin in its Host header (a page that points its own name at
// 127.0.0.1 still sends that name). Only GET and HEAD of an allowed file are
// answered; everything else is 404. Nothing of a request is logged, so the token
// never reaches a log.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/asset_scope.h"
#include "native_receiver/api/receiver_request.h"
#include "native_receiver/api/receiver_response.h"
#include "native_receiver/runtime/listeners.h"

namespace corvanta::shell {

struct AssetOriginAccess {
  std::string token;  // 32 random bytes, unpadded base64url
  std::uint16_t port = 0;
};

// The reply to one request of the origin.
[[nodiscard]] native_receiver::api::ReceiverResponse route_asset_origin_request(
    const AssetOriginAccess& access, const commands::AssetScope& scope,
    const native_receiver::api::ReceiverRequest& request);

class LoopbackAssetServer {
 public:
  // Draws the token, binds 127.0.0.1 on an ephemeral port and starts the listener;
  // `scope` must outlive the server. Fails with the random source's, the socket's
  // or the listener's text.
  [[nodiscard]] static std::expected<std::unique_ptr<LoopbackAssetServer>, std::string> start(
      const commands::AssetScope& scope);
  LoopbackAssetServer(const LoopbackAssetServer&) = delete;
  LoopbackAssetServer& operator=(const LoopbackAssetServer&) = delete;
  // Stops the listener and joins its connections.
  ~LoopbackAssetServer();

  // "http://127.0.0.1:{port}", what the page policy admits media from.
  [[nodiscard]] std::string origin() const;
  // origin + "/asset/{token}/", what an allowed file's path is appended to.
  [[nodiscard]] std::string url_prefix() const;

 private:
  LoopbackAssetServer(const commands::AssetScope& scope, AssetOriginAccess access)
      : scope_(scope), access_(std::move(access)) {}

  const commands::AssetScope& scope_;
  const AssetOriginAccess access_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<native_receiver::runtime::ListenerThread> listener_;
};

}  // namespace corvanta::shell
