// Single instance without a session bus, where GApplication loses uniqueness: an
// exclusive flock on a lock file, and a Unix socket beside it to which a second
// launch hands its working directory and arguments. Both live in
// $XDG_RUNTIME_DIR, else in a private folder /tmp/corvanta-{uid} of mode 0700.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace corvanta::shell {

// $XDG_RUNTIME_DIR when it is absolute, else /tmp/corvanta-{uid}, made 0700 and
// checked to be this user's own real folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> private_runtime_folder();

struct HandedOver {
  std::string working_directory;
  std::vector<std::string> arguments;
};

class InstanceFallback {
 public:
  // The primary's lock and listener; nothing when another process holds the lock.
  [[nodiscard]] static std::expected<std::optional<InstanceFallback>, std::string> take(const std::string& app_id);

  // Hands each later launch over on the main loop. `handler` must outlive this.
  void listen(std::function<void(HandedOver)> handler);

  // Drops the listener and the lock, so that a restarted image can take them.
  void give_up();

  InstanceFallback(InstanceFallback&&) = default;
  InstanceFallback& operator=(InstanceFallback&&) = default;
  ~InstanceFallback();

 private:
  InstanceFallback() = default;

  platform::UniqueFd lock_;
  platform::UniqueFd listener_;
  std::filesystem::path socket_path_;
  unsigned watch_ = 0;
  std::function<void(HandedOver)> handler_;
};

// The second launch: hands its working directory and arguments to the primary
// and waits for its acknowledgement.
[[nodiscard]] std::expected<void, std::string> hand_over_to_primary(const std::string& app_id,
                                                                    const HandedOver& launch);

}  // namespace corvanta::shell
