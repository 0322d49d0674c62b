// Paths and byte strings shown as readable text in error messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The path as UTF-8 text for messages; bytes that are not valid UTF-8 show as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace corvanta::native_receiver::state
