#include "logs/log_file_lock.h"

#include <map>
#include <memory>
#include <system_error>

namespace corvanta::logs {
namespace {

// The folder is resolved, not the file: the file itself is replaced by
// compaction and may not exist yet.
std::filesystem::path lock_key(const std::filesystem::path& log_path) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(log_path.parent_path(), ec);
  if (ec) return log_path.lexically_normal();
  return folder / log_path.filename();
}

}  // namespace

std::unique_lock<std::mutex> lock_log_file(const std::filesystem::path& log_path) {
  // One entry per distinct log file the process ever wrote: a handful, kept for
  // the process's life so that a lock handed out is never destroyed.
  static std::mutex registry_mutex;
  static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> registry;

  std::filesystem::path key = lock_key(log_path);
  std::mutex* file_mutex = nullptr;
  {
    std::lock_guard registry_lock(registry_mutex);
    auto& slot = registry[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    file_mutex = slot.get();
  }
  return std::unique_lock(*file_mutex);
}

}  // namespace corvanta::logs
