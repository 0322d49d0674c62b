// How cleanup events look to clients: the event object, the per-resource
// summary stored in an event, and the listing of GET /api/v1/cleanup-events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

// The 19-key object of an event, keys in ascending order.
nlohmann::json build_cleanup_event_json(const state::NativeCleanupEvent& event);

// {"extension", "media_type", "resource_type", "size"} of a resource.
nlohmann::json summarize_cleanup_resource(const state::NativeResource& resource);

// The extension of the last component of a file name, case kept: "" for a name
// ending in a dot; "unknown" without one (no dot, only a leading dot, "..") or
// when it is not valid UTF-8.
std::string cleanup_file_extension(std::string_view filename);

struct CleanupEventListQuery {
  std::optional<std::string> device_id;  // compared byte for byte
  std::uint64_t limit = 50;              // already bounded to 1..200
  std::uint64_t offset = 0;
};

// The page of matching events, newest reported_at first (equal ones in the
// order recorded), with totals and media counts over every matching event.
// Reads memory only. Requires: the receiver lock is held.
nlohmann::json handle_list_cleanup_events(const state::NativeReceiverState& state,
                                          const CleanupEventListQuery& query);

}  // namespace corvanta::native_receiver::library
