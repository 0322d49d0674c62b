// The file name and SHA-256 texts of a manifest resource in the forms the
// receiver stores.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::uploads {

// The name of a resource whose manifest gives none that can be used.
inline constexpr std::string_view kDefaultResourceFileName = "resource.bin";

// Longest sanitised name in bytes. Filing may add "-<n>" or "-file-<32 hex>"
// to pick a free name, and the result must still fit a 255-byte component.
inline constexpr std::size_t kMaxResourceFileNameBytes = 200;

// A bare file name that is safe as one path component: the last component of
// `filename` read as a Windows path ("\" and "/" separate; a drive, UNC or
// device prefix, trailing separators and "." components are ignored), each
// character other than an ASCII letter, digit, ".", "_", "-" or blank replaced
// by "_", trimmed, and cut to kMaxResourceFileNameBytes keeping a short
// extension. No component, "..", an empty result or one that reads as "." or
// ".." gives kDefaultResourceFileName.
std::string sanitize_resource_filename(std::string_view filename);

// `text` trimmed of Unicode white space with its ASCII letters lowered, when
// it is then exactly 64 digits "0"-"9" or "a"-"f"; nothing otherwise.
std::optional<std::string> normalize_sha256_text(std::string_view text);

}  // namespace corvanta::native_receiver::uploads
