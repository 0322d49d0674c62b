/*
 * Takes a status snapshot of a running receiver and writes it as JSON. snapshot_receiver_status
 * fills the figures that come from the shared state under its lock, through
 * fill_status_from_state, then adds what the handle itself holds. The fill functions mostly copy
 * from the library index, whose statistics are already summed up, and look up single devices and
 * resources in the state's maps. serialize_receiver_status works on the finished value alone and
 * needs no lock.
 */
#include "native_receiver/runtime/receiver_status.h"

#include "native_receiver/state/path_text.h"
#include "native_receiver/state/record_codec.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::runtime {

namespace {

using state::NativeDevice;
using state::NativeReceiverState;
using state::ResourceStatistics;

// The id is trimmed before the comparison, so surrounding blanks do not turn the desktop into a
// counted device.
bool is_desktop_device(const NativeDevice& device) {
  return platform::trim_unicode(device.client_device_id) == state::kDesktopClientId;
}

// The counted device seen last; map order breaks ties and decides among devices
// never seen.
void fill_device(NativeReceiverStatus& status, const NativeReceiverState& state,
                 std::chrono::steady_clock::time_point now) {
  // Both pointers refer into state.devices and hold only while the caller keeps the receiver lock;
  // the values are copied into status before returning.
  const std::string* chosen_key = nullptr;
  const NativeDevice* chosen = nullptr;
  for (const auto& [key, device] : state.devices) {
    if (is_desktop_device(device)) continue;
    ++status.device_count;
    // A device with a time beats one without, and an equal time does not replace the earlier
    // choice. With A never seen, B at 10:00 and C at 10:00 on the same day, B is chosen.
    const bool later = chosen != nullptr && device.last_seen_at &&
                       (!chosen->last_seen_at || *device.last_seen_at > *chosen->last_seen_at);
    if (chosen == nullptr || later) {
      chosen_key = &key;
      chosen = &device;
    }
  }
  if (chosen == nullptr) return;
  // A device with a blank client id is reported under its map key. The presence lookup below uses
  // the same value, so both must follow the same rule.
  status.device_id =
      platform::trim_unicode(chosen->client_device_id).empty() ? *chosen_key : chosen->client_device_id;
  status.device_name = chosen->client_device_name;
  status.device_info = chosen->device_info;
  status.device_last_seen_at = chosen->last_seen_at;
  if (auto seen = state.presence.find(*status.device_id); seen != state.presence.end()) {
    // The window includes its end: a device seen exactly 120 seconds ago still counts as
    // connected. Without a presence entry the field stays false.
    status.device_connected = now - seen->second <= kDeviceConnectedWindow;
  }
}

void fill_totals(NativeReceiverStatus& status, const ResourceStatistics& totals) {
  status.resource_count = totals.resource_count;
  status.verified_resource_count = totals.verified_count;
  status.verified_bytes = totals.verified_bytes;
  status.pending_resource_count = totals.pending_count;
  status.uploading_resource_count = totals.active_count;
  status.failed_resource_count = totals.failed_count;
  status.audit_failed_resource_count = totals.audit_failed_count;
  status.received_bytes = totals.received_bytes;
  status.total_bytes = totals.total_bytes;
  // This rate comes from the totals, although the other active_resource fields describe the single
  // resource that fill_active_resource picks.
  status.active_resource_bytes_per_second = totals.bytes_per_second;
}

// Reports the first unfinished resource, in index order, that is still in the resource map. If
// there is none, the fields keep their empty defaults.
void fill_active_resource(NativeReceiverStatus& status, const NativeReceiverState& state) {
  for (const auto& key : state.library_index.unfinished_resources) {
    auto found = state.resources.find(key.resource_id);
    if (found == state.resources.end()) continue;
    const state::NativeResource& resource = found->second;
    status.active_resource_name = resource.filename;
    status.active_resource_received_bytes = resource.received_bytes;
    status.active_resource_total_bytes = resource.size;
    status.active_resource_started_at = resource.started_at;
    status.active_resource_updated_at = resource.updated_at;
    return;
  }
}

// Fills the list of resources and the figures of one upload from two separate index entries, so
// either part can be present without the other.
void fill_active_upload(NativeReceiverStatus& status, const NativeReceiverState& state,
                        const std::string& upload_id) {
  const auto& index = state.library_index;
  if (auto keys = index.upload_resources.find(upload_id); keys != index.upload_resources.end()) {
    for (const auto& key : keys->second) {
      // The limit counts listed resources, not keys. With 15 keys of which the first 2 have no
      // resource, the next 12 are listed and the last is left out.
      if (status.active_resources.size() == kMaxActiveResources) break;
      auto found = state.resources.find(key.resource_id);
      if (found != state.resources.end()) status.active_resources.push_back(state::active_resource_from(found->second));
    }
  }
  auto stats = index.upload_statistics.find(upload_id);
  if (stats == index.upload_statistics.end()) return;
  const ResourceStatistics& upload = stats->second;
  status.active_upload_updated_at = upload.latest_updated_at;
  status.active_upload_resource_count = upload.resource_count;
  status.active_upload_completed_resource_count = upload.verified_count;
  status.active_upload_pending_resource_count = upload.pending_count;
  status.active_upload_uploading_resource_count = upload.active_count;
  status.active_upload_failed_resource_count = upload.failed_count;
  status.active_upload_audit_failed_resource_count = upload.audit_failed_count;
  // The upload uses the capped byte count, whereas the receiver-wide figure in fill_totals uses
  // the plain received_bytes.
  status.active_upload_received_bytes = upload.capped_received_bytes;
  status.active_upload_total_bytes = upload.total_bytes;
  status.active_upload_bytes_per_second = upload.bytes_per_second;
}

// Writes one member; the first member follows the opening brace directly.
class ObjectWriter {
 public:
  // Writes the opening brace at once, while the closing one needs a call to close(). The string is
  // held by reference and must outlive the writer.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

  template <typename T>
  state::WriteResult member(std::string_view key, const T& value) {
    // The comma goes before each member but the first, so the writer need not know which one is
    // last: {"a":1 is followed by ,"b":2.
    if (!first_) out_ += ',';
    first_ = false;
    state::append_json_string(out_, key);
    out_ += ':';
    // The key and colon are already in the output when the value is written. After a failure the
    // text is incomplete and has to be thrown away.
    return state::write_json(out_, value);
  }
  state::WriteResult member(std::string_view key, std::uint16_t value) {
    return member(key, static_cast<std::uint64_t>(value));
  }
  // uint8_t is a character type on common platforms; widening it makes sure that protocol version
  // 2 is passed on as a number.
  state::WriteResult member(std::string_view key, std::uint8_t value) {
    return member(key, static_cast<std::uint64_t>(value));
  }
  state::WriteResult member(std::string_view key, const std::optional<std::uint32_t>& value) {
    // An empty value is written as null instead of being left out, so the key is present either
    // way.
    if (!value) return member(key, nlohmann::json(nullptr));
    return member(key, *value);
  }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

void fill_status_from_state(NativeReceiverStatus& status, const NativeReceiverState& state,
                            std::chrono::steady_clock::time_point now) {
  const auto& index = state.library_index;
  fill_totals(status, index.totals);
  status.active_upload_id = index.active_upload_id;
  status.active_upload_started_at = index.active_upload_started_at;
  status.latest_upload_at = index.latest_upload_at;
  fill_device(status, state, now);
  fill_active_resource(status, state);
  // Without an active upload its counters stay at zero and its resource list stays empty.
  if (index.active_upload_id) fill_active_upload(status, state, *index.active_upload_id);
}

NativeReceiverStatus snapshot_receiver_status(const NativeReceiverHandle& handle) {
  const RunningReceiver& receiver = *handle.running;
  NativeReceiverStatus status;
  // The time is read before waiting for the lock. A device seen during that wait gives a negative
  // age, which still falls within the connected window.
  const auto now = std::chrono::steady_clock::now();
  // The guard lives only for this statement, so the lock is released before the handle's own
  // fields are copied below.
  if (auto guard = receiver.state->lock()) fill_status_from_state(status, **guard, now);

  status.receiver_url = receiver.receiver_url;
  status.port = receiver.tls_port;
  status.tls_public_key_sha256 = receiver.tls_public_key_sha256;
  // The cast drops fractions: 59.9 seconds of uptime are reported as 59.
  status.uptime_seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - receiver.started_at).count());
  status.backup_root = state::display_path(receiver.backup_root);
  status.desktop_name = receiver.desktop_name;
  status.backup_space_name = receiver.backup_space_name;
  status.backup_space_id = receiver.backup_space_id;
  status.control_url = receiver.control_url;
  return status;
}

std::expected<std::string, std::string> serialize_receiver_status(const NativeReceiverStatus& s) {
  std::string out;
  ObjectWriter w(out);
  // A braced list is evaluated from left to right, which fixes the order of the JSON members;
  // moving an entry moves its member. All members are written before the loop checks the first
  // result.
  for (auto written : {
           w.member("receiver_url", s.receiver_url),
           w.member("port", s.port),
           w.member("protocol_version", s.protocol_version),
           w.member("tls_public_key_sha256", s.tls_public_key_sha256),
           w.member("uptime_seconds", s.uptime_seconds),
           w.member("backup_root", s.backup_root),
           w.member("desktop_name", s.desktop_name),
           w.member("backup_space_name", s.backup_space_name),
           w.member("backup_space_id", s.backup_space_id),
           w.member("running", s.running),
           w.member("pid", s.pid),
           w.member("device_count", s.device_count),
           w.member("device_connected", s.device_connected),
           w.member("device_id", s.device_id),
           w.member("device_name", s.device_name),
           w.member("device_info", s.device_info),
           w.member("device_folder_name", s.device_folder_name),
           w.member("device_last_seen_at", s.device_last_seen_at),
           w.member("resource_count", s.resource_count),
           w.member("verified_resource_count", s.verified_resource_count),
           w.member("verified_bytes", s.verified_bytes),
           w.member("pending_resource_count", s.pending_resource_count),
           w.member("uploading_resource_count", s.uploading_resource_count),
           w.member("failed_resource_count", s.failed_resource_count),
           w.member("audit_failed_resource_count", s.audit_failed_resource_count),
           w.member("received_bytes", s.received_bytes),
           w.member("total_bytes", s.total_bytes),
           w.member("active_resource_name", s.active_resource_name),
           w.member("active_resource_received_bytes", s.active_resource_received_bytes),
           w.member("active_resource_total_bytes", s.active_resource_total_bytes),
           w.member("active_resource_bytes_per_second", s.active_resource_bytes_per_second),
           w.member("active_resource_started_at", s.active_resource_started_at),
           w.member("active_resource_updated_at", s.active_resource_updated_at),
           w.member("active_resources", s.active_resources),
           w.member("active_upload_id", s.active_upload_id),
           w.member("active_upload_started_at", s.active_upload_started_at),
           w.member("active_upload_updated_at", s.active_upload_updated_at),
           w.member("active_upload_resource_count", s.active_upload_resource_count),
           w.member("active_upload_completed_resource_count", s.active_upload_completed_resource_count),
           w.member("active_upload_pending_resource_count", s.active_upload_pending_resource_count),
           w.member("active_upload_uploading_resource_count", s.active_upload_uploading_resource_count),
           w.member("active_upload_failed_resource_count", s.active_upload_failed_resource_count),
           w.member("active_upload_audit_failed_resource_count",
                    s.active_upload_audit_failed_resource_count),
           w.member("active_upload_received_bytes", s.active_upload_received_bytes),
           w.member("active_upload_total_bytes", s.active_upload_total_bytes),
           w.member("active_upload_bytes_per_second", s.active_upload_bytes_per_second),
           w.member("latest_upload_at", s.latest_upload_at),
       }) {
    // The first error in member order is returned and the partly written text is dropped with out.
    if (!written) return std::unexpected(std::move(written.error()));
  }
  w.close();
  return out;
}

}  // namespace corvanta::native_receiver::runtime
