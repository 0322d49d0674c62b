// GET /api/v1/library/resources/{resource_id}/preview: the stored file of one
// verified resource, whole or as one byte range, streamed from the descriptor
// that the checks opened once the receiver lock is released.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "native_receiver/api/api_error.h"
#include "native_receiver/api/receiver_response.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  bool partial = false;
};

// One "bytes=" range of a file of `length` bytes, or the 400/404/416 that refuses it.
[[nodiscard]] std::expected<ByteRange, api::ApiError> parse_range_header(
    std::optional<std::string_view> value, std::uint64_t length);

// The preview content type by resource type, media type, then extension.
std::string_view resource_content_type(const state::NativeResource& resource);

// The preview content type of a file name's extension alone, when it names a media type.
std::optional<std::string_view> extension_content_type(std::string_view filename);

bool is_previewable_media_type(std::string_view content_type);

// Requires: the receiver lock is held (the router holds it; the file body is
// written after it is released).
[[nodiscard]] std::expected<api::ReceiverResponse, api::ApiError> preview_resource(
    const state::NativeReceiverState& state, std::string_view resource_id,
    std::string_view client_device_id, std::optional<std::string_view> range);

}  // namespace corvanta::native_receiver::uploads
