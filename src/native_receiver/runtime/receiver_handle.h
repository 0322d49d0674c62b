// What the desktop side holds for one receiver: empty while none runs, or the
// running receiver's addresses, names, fingerprint, Desktop session, shared objects,
// worker threads and ports. The desktop side keeps each handle under a lock of its
// own; nothing in the handle is locked except through the shared objects.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "native_receiver/pairing/desktop_session.h"
#include "native_receiver/runtime/dns_sd_announcement.h"
#include "native_receiver/runtime/listeners.h"
#include "native_receiver/runtime/tls_identity.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::runtime {

// One running receiver. The handle owns its texts, the registration, the thread
// handles and the Desktop authorization; `tls_config`, `state`, `stop_requested` and
// `discovery_control` are shared with the worker and connection threads, so the
// state (and with it the folder's lock file) lives until the last of them lets go.
struct RunningReceiver {
  std::optional<BonjourRegistration> bonjour_registration;
  std::string receiver_url;  // with the port the receiver really listens on
  std::string control_url;   // "http://127.0.0.1:{control_port}"
  std::string tls_public_key_sha256;
  std::filesystem::path backup_root;
  std::string desktop_name;
  std::string backup_space_name;
  std::string archive_rule;  // normalised
  pairing::DesktopAuthorization desktop_authorization;
  std::optional<std::string> backup_space_id;  // trimmed; never empty
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<SharedTlsServerConfig> tls_config;
  state::SharedReceiverState state;
  std::shared_ptr<std::atomic<bool>> stop_requested;
  std::shared_ptr<state::MediaDiscoveryControl> discovery_control;
  // Each is taken out when it is joined.
  std::optional<ListenerThread> tls_listener_thread;
  std::optional<ListenerThread> control_listener_thread;
  std::optional<std::thread> discovery_thread;
  std::uint16_t tls_port = 0;
  std::uint16_t control_port = 0;
};

// Released while it holds a running receiver, the handle stops it first (its
// threads are joined) exactly as stop_native_receiver does.
class NativeReceiverHandle {
 public:
  NativeReceiverHandle() = default;
  NativeReceiverHandle(const NativeReceiverHandle&) = delete;
  NativeReceiverHandle& operator=(const NativeReceiverHandle&) = delete;
  ~NativeReceiverHandle();

  bool is_running() const { return running.has_value(); }

  std::optional<RunningReceiver> running;
};

}  // namespace corvanta::native_receiver::runtime
