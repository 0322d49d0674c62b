#include "desktop/receiver_session.h"

#include <algorithm>
#include <system_error>

namespace corvanta::desktop {

void remember_library_root(ReceiverSession& session, const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return;
  auto fields = session.fields.lock();
  if (!fields) return;
  auto& roots = (*fields)->known_library_roots;
  if (std::ranges::find(roots, canonical) == roots.end()) roots.push_back(std::move(canonical));
}

}  // namespace corvanta::desktop
