// The extension of a file name: the text after the last dot of its last path
// component.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

// Case kept; "" for a name that ends with a dot. None when the name has no
// extension (no dot, only a leading dot, "." or "..") or the extension is not
// valid UTF-8.
std::optional<std::string> file_name_extension(std::string_view filename);

}  // namespace corvanta::native_receiver::state
