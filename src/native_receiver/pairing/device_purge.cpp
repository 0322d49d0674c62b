/*
 * Takes the records of removed devices out of the receiver's state and hands them back to the
 * caller. purge_device_records works in two passes: first the resources that survives_device_purge
 * rejects, then the uploads left without any resource. The order matters, because the second pass
 * judges uploads by the resources that remain.
 */
#include "native_receiver/pairing/device_purge.h"

#include "native_receiver/state/library_index.h"

namespace corvanta::native_receiver::pairing {

std::set<std::string> collect_upload_ids_of_devices(const std::map<std::string, state::NativeUpload>& uploads,
                                                    const std::set<std::string>& device_ids) {
  std::set<std::string> ids;
  if (device_ids.empty()) return ids;
  for (const auto& [id, upload] : uploads) {
    if (device_ids.contains(upload.device_id)) ids.insert(upload.upload_id);
  }
  return ids;
}

bool survives_device_purge(const state::NativeResource& resource) {
  if (resource.status == state::kStatusVerified) return true;
  return resource.status == state::kStatusFailed && state::is_audit_failure(resource);
}

PurgedDeviceRecords purge_device_records(state::NativeReceiverState& state,
                                         const std::set<std::string>& device_ids) {
  const std::set<std::string> upload_ids = collect_upload_ids_of_devices(state.uploads, device_ids);
  // Ids are collected first because extracting an entry while looping over the map would
  // invalidate the loop's iterator.
  std::vector<std::string> doomed;
  for (const auto& [id, resource] : state.resources) {
    if (upload_ids.contains(resource.upload_id) && !survives_device_purge(resource)) doomed.push_back(id);
  }

  PurgedDeviceRecords purged;
  for (const std::string& id : doomed) {
    auto node = state.resources.extract(id);
    if (node.empty()) continue;
    state::replace_resource_in_library_index(state.library_index, node.mapped(), nullptr, state.uploads);
    purged.resources.push_back(std::move(node.mapped()));
  }

  // Built after the removal, so that an upload with one surviving resource stays, while an upload
  // whose resources were all removed, or that never had any, goes.
  std::set<std::string> still_named;
  for (const auto& [id, resource] : state.resources) still_named.insert(resource.upload_id);
  for (const std::string& upload_id : upload_ids) {
    if (still_named.contains(upload_id)) continue;
    auto node = state.uploads.extract(upload_id);
    if (!node.empty()) purged.uploads.push_back(std::move(node.mapped()));
  }
  return purged;
}

}  // namespace corvanta::native_receiver::pairing
