// A receiver that a benchmark runs in its own process: a scratch folder under
// /tmp that XDG_DATA_HOME points into, a space folder whose index is filled
// first, and the receiver on a loopback port taken from the process id, so that
// runs side by side seldom meet. Going, it stops the receiver and removes the folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/state/native_receiver_persist.h"

namespace corvanta::bench {

class BenchReceiver {
 public:
  // `name` tells the scratch folder apart: /tmp/corvanta-NAME-bench-XXXXXX.
  [[nodiscard]] static std::expected<std::unique_ptr<BenchReceiver>, std::string> start(
      std::string_view name, const native_receiver::state::NativeReceiverPersist& persist);

  BenchReceiver(const BenchReceiver&) = delete;
  BenchReceiver& operator=(const BenchReceiver&) = delete;
  ~BenchReceiver();

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  BenchReceiver() = default;

  std::filesystem::path work_;
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  native_receiver::runtime::NativeReceiverHandle handle_;
};

}  // namespace corvanta::bench
