// A stored file opened once for the checks and for sending it: the canonical
// path is opened without following a last link and without blocking, and its
// type and size come from that descriptor, so the bytes sent are those of the
// file that was checked, even when the name is replaced meanwhile.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "platform/env.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::uploads {

struct CheckedFile {
  std::shared_ptr<const platform::UniqueFd> fd;  // open for reading
  bool regular = false;                         // S_ISREG on the descriptor
  std::uint64_t size = 0;
};

// The error is the system's for a failing open or fstat.
[[nodiscard]] std::expected<CheckedFile, platform::IoError> open_checked_file(
    const std::filesystem::path& canonical_path);

}  // namespace corvanta::native_receiver::uploads
