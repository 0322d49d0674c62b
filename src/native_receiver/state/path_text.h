// Paths shown as readable text in error messages.
#pragma once

#include <filesystem>
#include <string>

#include "native_receiver/state/utf8_text.h"

namespace corvanta::native_receiver::state {

// The path as UTF-8 text for messages; bytes that are not valid UTF-8 show as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace corvanta::native_receiver::state
