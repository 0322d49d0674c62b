// An Env under which a backup root vanishes at the worst moment: the first time
// anything opens the root, or a folder inside it, by path through the seam (the
// step between a caller's "is the root there?" check and its folder creation),
// the root is moved away to `graveyard`, as when a drive is unplugged.
#pragma once

#include <fcntl.h>

#include <filesystem>

#include "platform/env.h"

namespace corvanta::testing {

class VanishingRootEnv : public platform::EnvWrapper {
 public:
  VanishingRootEnv(std::filesystem::path root, std::filesystem::path graveyard)
      : EnvWrapper(platform::env()), root_(std::move(root)), graveyard_(std::move(graveyard)) {}

  std::expected<platform::UniqueFd, platform::IoError> open_directory(
      int dir_fd, const std::filesystem::path& name) override {
    if (!vanished_ && dir_fd == AT_FDCWD && is_in_root(name)) {
      vanished_ = true;
      std::filesystem::rename(root_, graveyard_);
    }
    return EnvWrapper::open_directory(dir_fd, name);
  }

  // Whether the root was moved away, i.e. the operation reached a folder creation.
  bool vanished() const { return vanished_; }

 private:
  bool is_in_root(const std::filesystem::path& path) const {
    auto relative = path.lexically_normal().lexically_relative(root_.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
  }

  std::filesystem::path root_;
  std::filesystem::path graveyard_;
  bool vanished_ = false;
};

}  // namespace corvanta::testing
