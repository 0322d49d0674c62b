/*
 * Looks the upload up by id first and compares its device second, so an unknown id and another
 * device's upload give different errors. Success returns a pointer into the state's map, not a
 * copy.
 */
#include "native_receiver/uploads/owned_upload.h"

#include <string>

namespace corvanta::native_receiver::uploads {

std::expected<const state::NativeUpload*, api::ApiError> find_owned_upload(
    const state::NativeReceiverState& state, std::string_view upload_id,
    std::string_view client_device_id) {
  auto found = state.uploads.find(std::string(upload_id));
  if (found == state.uploads.end()) {
    return std::unexpected(api::api_error_not_found("upload not found"));
  }
  if (found->second.device_id != client_device_id) {
    return std::unexpected(api::api_error_forbidden("upload does not belong to paired device"));
  }
  return &found->second;
}

}  // namespace corvanta::native_receiver::uploads
