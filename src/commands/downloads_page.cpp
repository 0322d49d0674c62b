#include "commands/downloads_page.h"

#include "platform/uri_launcher.h"

namespace corvanta::commands {

std::expected<void, std::string> open_corvanta_downloads() {
  auto launched = platform::launch_default_for_uri(kDownloadsPageUrl);
  if (!launched) return std::unexpected("unable to open path: " + launched.error());
  return {};
}

}  // namespace corvanta::commands
