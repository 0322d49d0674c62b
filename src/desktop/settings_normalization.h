// The normal form of desktop settings: the form every read returns and every
// save and phone-created space writes. Reads the clock (unix_now_seconds_text)
// for the times it fills in; never touches the file.
#pragma once

#include <string>
#include <string_view>

#include "desktop/desktop_settings.h"

namespace corvanta::desktop {

// The first 6 bytes of SHA-256 over the trimmed text, as 12 lower-case hex digits.
std::string short_sha256_hex(std::string_view text);

// Spaces without a path are dropped; missing ids, names and times are filled
// ("space-<short hash of path>-<stored position>"); a confirmed single-folder root
// without spaces becomes the space "legacy-<short hash>"; `backup_root` follows the
// first space; the archive rule is cleaned and the seven fixed settings forced.
DesktopSettings normalize_desktop_settings(DesktopSettings settings);

}  // namespace corvanta::desktop
