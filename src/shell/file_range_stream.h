// A GInputStream over one byte range of an already opened file, for handing a
// served file to WebKit without reading it into memory first.
#pragma once

#include <gio/gio.h>

#include "native_receiver/api/receiver_response.h"

namespace corvanta::shell {

// A new stream (one reference, the caller's) reading exactly `range.length` bytes
// from `range.offset` of `range.open_file`, which must be set; the descriptor is
// shared, not duplicated, and the stream keeps it open until it is closed or freed.
[[nodiscard]] GInputStream* new_file_range_stream(native_receiver::api::FileRange range);

}  // namespace corvanta::shell
