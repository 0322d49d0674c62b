// The whole in-memory state of one running receiver. Every field is read and
// written only under the receiver lock (the Poisonable that holds the state),
// except MediaDiscoveryControl, which has its own mutex so that the discovery
// worker can wait and be cancelled without the receiver lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/library_index.h"
#include "native_receiver/state/native_device.h"
#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/poisonable_mutex.h"
#include "platform/env.h"

namespace corvanta::native_receiver::state {

// The claim of the one request that writes a chunk of a resource. A newer chunk
// request of the same device at the same offset may take the claim over from a
// silent one: it marks the older claim superseded under `write`, so that no byte
// of the older request reaches the file after that.
struct ChunkWriteClaim {
  std::mutex write;                     // held around each write of the claim's request
  std::atomic<bool> superseded{false};  // set once, under `write`
};

struct ChunkWriter {
  std::string device_id;
  std::uint64_t offset = 0;
  std::shared_ptr<ChunkWriteClaim> claim;
};

// The answer of a recent successful pairing, kept for an identical retry.
struct PairingReplay {
  std::string code_digest;     // 64 lower-case hex digits
  std::string request_digest;  // 64 lower-case hex digits
  nlohmann::json reply;
  std::uint64_t expires_at = 0;  // Unix seconds
};

// One paged library audit in progress.
struct LibraryAuditSession {
  std::vector<std::string> resource_ids;  // sorted; resources that have a final path
  std::chrono::steady_clock::time_point started_at;
};

struct MediaDiscoveryProgress {
  bool running = false;
  bool cancellation_requested = false;
  bool cancelled = false;
  std::uint64_t scanned_files = 0;
  std::uint64_t hashed_files = 0;
  std::uint64_t imported_files = 0;
  std::uint64_t imported_bytes = 0;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> error;
};

// Signals between a receiver and its media discovery worker. Shared by the state,
// the receiver handle and the worker; the worker never holds `mutex` and the
// receiver lock at once.
struct MediaDiscoveryControl {
  std::mutex mutex;
  std::condition_variable wakeup;
  bool pending_request = true;  // guarded by mutex; created set so a scan runs at start
  bool stop = false;            // guarded by mutex; set by the receiver stop
  std::atomic<bool> cancel_flag{false};  // read by a running scan without any lock
};

inline constexpr std::string_view kDesktopClientId = "desktop-ui";

// The index connection that resource deltas keep open between calls (resource_deltas.cpp).
class ResourceDeltaWriter;

struct NativeReceiverState {
  platform::UniqueFd lock_file;  // the held receiver.lock; closing it frees the folder
  std::optional<std::uint64_t> pairing_invitation_expires_at;
  std::string receiver_id;
  std::string tls_public_key_sha256;
  std::string receiver_name;
  std::string desktop_name;
  std::string backup_space_name;
  std::optional<std::string> backup_space_id;
  std::string archive_rule;
  std::string base_url;
  std::filesystem::path backup_root;
  // The file system the folder was expected on (a backup space's recorded
  // identity), and the folder's device when the receiver started; a changed
  // device means the drive went away under the receiver.
  std::optional<platform::VolumeIdentity> backup_volume_identity;
  std::optional<dev_t> backup_root_device;
  std::filesystem::path staging_root;
  std::filesystem::path database_path;
  std::string pairing_code;
  std::uint64_t pairing_code_expires_at = 0;
  std::optional<std::string> rebind_authorized;
  bool pairing_locked = false;
  std::uint16_t pairing_failure_count = 0;                        // saturating
  std::map<std::string, std::uint8_t> pairing_failures_by_source;  // saturating
  std::string pairing_digest_key;                                  // never stored
  std::map<std::string, PairingReplay> pairing_replays;
  std::map<std::string, std::chrono::steady_clock::time_point> presence;
  std::map<std::string, NativeDevice> devices;
  std::map<std::string, std::string> token_hashes;  // token SHA-256 hex -> client device id
  std::map<std::string, NativeUpload> uploads;
  std::map<std::string, NativeResource> resources;
  std::map<std::string, ChunkWriter> chunk_writes_in_progress;  // by resource id
  std::vector<NativeCleanupEvent> cleanup_events;
  std::map<std::string, LibraryAuditSession> library_audit_sessions;
  ReceiverLibraryIndex library_index;
  MediaDiscoveryProgress media_discovery;
  std::shared_ptr<MediaDiscoveryControl> media_discovery_control =
      std::make_shared<MediaDiscoveryControl>();
  // Opened by the first resource delta and kept for the next ones; guarded by
  // the receiver lock like everything above (a cache, so writable through const).
  mutable std::shared_ptr<ResourceDeltaWriter> resource_delta_writer;
};

// The receiver lock and the state it guards, shared by every thread of a receiver.
using ReceiverStateCell = Poisonable<NativeReceiverState>;
using SharedReceiverState = std::shared_ptr<ReceiverStateCell>;

}  // namespace corvanta::native_receiver::state
