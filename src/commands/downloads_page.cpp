/*
 * Passes the fixed page address to open_with_explorer and returns its result unchanged.
 */
#include "commands/downloads_page.h"

#include "commands/library_file_commands.h"

namespace corvanta::commands {

std::expected<void, std::string> open_corvanta_downloads() { return open_with_explorer(kDownloadsPageUrl); }

}  // namespace corvanta::commands
