/*
 * Each append passes through two separate lock sections, first maintenance, then the write.
 */
#include "logs/log_append.h"

#include <span>

#include <fcntl.h>

#include "logs/log_file_lock.h"
#include "logs/log_maintenance.h"
#include "platform/env.h"

namespace corvanta::logs {

void append_to_log(const std::filesystem::path& log_path, std::string_view text) {
  maintain_log_if_due(log_path);
  // Taken only after maintenance, which locks the same non-recursive mutex itself.
  auto lock = lock_log_file(log_path);
  platform::UniqueFd fd(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return;
  (void)platform::write_all(fd.get(), std::as_bytes(std::span(text)));
}

}  // namespace corvanta::logs
