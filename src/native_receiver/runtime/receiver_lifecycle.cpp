/*
 * Brings up a receiver, keeps one that still fits, or moves it to another address in place.
 * start_native_receiver compares the live receiver with the request and returns it, hands a
 * changed URL to update_receiver_tls_address, or stops it and builds a new one. A new start checks
 * and locks the folder, loads the state, binds both sockets and prepares the TLS identity and
 * Desktop session before any thread runs. The workers share the state cell, TLS configuration and
 * stop flag with the handle, so these must be filled in before start_workers. The announcement
 * comes after the listeners have started.
 */
#include "native_receiver/runtime/receiver_lifecycle.h"

#include <system_error>

#include <sys/socket.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "native_receiver/runtime/http_connection.h"
#include "native_receiver/runtime/media_discovery_worker.h"
#include "native_receiver/runtime/receiver_endpoint.h"
#include "native_receiver/runtime/receiver_lock_file.h"
#include "native_receiver/runtime/receiver_state_load.h"
#include "native_receiver/runtime/router.h"
#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/path_text.h"
#include "native_receiver/state/receiver_log.h"
#include "platform/text_trim.h"
#include "platform/url.h"

namespace corvanta::native_receiver::runtime {

namespace {

constexpr int kReceiverTtl = 64;
constexpr std::string_view kInvalidEndpoint = "invalid receiver HTTPS endpoint";

// A blank id counts as no id, and outer spaces do not matter: " a1 " and "a1" compare equal in
// same_receiver, so a repeated start does not replace the receiver over spacing.
std::optional<std::string> normalize_space_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  std::string trimmed(platform::trim_unicode(*id));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The receiver URL with the bound port; the given text stays as it is when the
// preferred port was bound.
std::expected<std::string, std::string> receiver_url_for_port(const std::string& url_text,
                                                              std::uint16_t preferred, std::uint16_t bound) {
  // With 8765 preferred and 8766 bound, the port in the URL is rewritten to 8766. When both are
  // 8765 the text is returned unparsed, so an invalid URL is not noticed here but later, in
  // parse_receiver_url.
  if (bound == preferred) return url_text;
  auto url = platform::parse_url(url_text);
  if (!url) return std::unexpected(std::string(kInvalidEndpoint));
  if (!url->set_port(bound)) return std::unexpected("invalid receiver HTTPS port");
  // Serializing can end the text with "/", which is removed so that the stored base URL has no
  // trailing slash.
  std::string text = url->serialize();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::expected<void, std::string> configure_tls_socket(int fd) {
  if (auto nonblocking = set_nonblocking(fd); !nonblocking) {
    return std::unexpected("unable to configure native receiver listener: " + nonblocking.error().message);
  }
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // The TTL option belongs to IPv4. For a socket of another family, or when its address cannot be
  // read, the step is skipped and the start goes on.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.ss_family == AF_INET) {
    if (auto ttl = set_ip_ttl(fd, kReceiverTtl); !ttl) {
      return std::unexpected("unable to configure native receiver ttl: " + ttl.error().message);
    }
  }
  return {};
}

struct ControlSocket {
  platform::UniqueFd socket;
  std::uint16_t port = 0;
};

std::expected<ControlSocket, std::string> bind_control_socket() {
  // Port 0 lets the system pick a free port, so several receivers do not compete for one;
  // local_port then reads back which it was. Binding to loopback keeps the port reachable from
  // this machine only.
  auto socket = bind_tcp_listener(platform::Ipv4Address{127, 0, 0, 1}, 0);
  if (!socket) return std::unexpected("unable to bind internal receiver control port: " + socket.error().message);
  if (auto nonblocking = set_nonblocking(socket->get()); !nonblocking) {
    return std::unexpected("unable to configure internal receiver listener: " + nonblocking.error().message);
  }
  auto port = local_port(socket->get());
  if (!port) return std::unexpected("unable to inspect internal receiver listener: " + port.error().message);
  return ControlSocket{std::move(*socket), *port};
}

std::expected<ReceiverUrlParts, std::string> parse_receiver_url(std::string_view text) {
  auto url = platform::parse_url(text);
  if (!url) return std::unexpected(std::string(kInvalidEndpoint));
  return receiver_url_parts(*url);
}

// Serves one accepted connection with the HTTP/1.1 loop and the router.
ConnectionHandler connection_handler(state::SharedReceiverState state, ReceiverLogWriter log,
                                     std::shared_ptr<const BackupSpaceCreator> creator) {
  // The handler is copied for each listener, and the copies share one state and one creator
  // through their pointers. The route inside captures by reference, so it must not be kept after
  // the handler returns.
  return [state = std::move(state), log = std::move(log), creator = std::move(creator)](ByteStream& stream,
                                                                                       const ConnectionInfo& info) {
    ConnectionContext context{
        .peer = info.peer_address,
        .stop = &info.stop_requested,
        .route = [&state, &info, &creator](api::ReceiverRequest request) {
          // A null creator means that the request to create a backup space has no handler.
          return route_request(std::move(request), state, info.peer_address, creator.get());
        },
        .log = log,
        .body_limit = nullptr,
        .streams_body = nullptr,
    };
    (void)serve_http_connection(stream, context);
  };
}

// Starts the three workers into `receiver`; a worker that cannot be started leaves
// the ones before it in `receiver`, for the caller to stop.
std::expected<void, std::string> start_workers(RunningReceiver& receiver, platform::UniqueFd tls_socket,
                                               platform::UniqueFd control_socket,
                                               const BackupSpaceCreator& create_backup_space) {
  const ReceiverLogWriter log = receiver_state_log_writer(receiver.state);
  std::shared_ptr<const BackupSpaceCreator> creator;
  // An empty function stays a null pointer here, because a pointer to an empty function would look
  // like a present handler to the router.
  if (create_backup_space) creator = std::make_shared<const BackupSpaceCreator>(create_backup_space);
  const ConnectionHandler handler = connection_handler(receiver.state, log, std::move(creator));
  auto tls = start_tls_listener(std::move(tls_socket), ListenerContext{receiver.stop_requested, handler, log},
                                receiver.tls_config);
  if (!tls) return std::unexpected(std::move(tls.error()));
  receiver.tls_listener_thread.emplace(std::move(*tls));
  auto control = start_control_listener(std::move(control_socket),
                                        ListenerContext{receiver.stop_requested, handler, log});
  if (!control) return std::unexpected(std::move(control.error()));
  receiver.control_listener_thread.emplace(std::move(*control));
  // The thread constructor throws when the system refuses a thread; this turns it into the same
  // error result as the other two workers. Both listeners are already running at this point. The
  // loop gets the stop flag as const, so it can read it but not set it.
  try {
    receiver.discovery_thread.emplace(run_media_discovery_loop, receiver.state,
                                      std::shared_ptr<const std::atomic<bool>>(receiver.stop_requested),
                                      receiver.discovery_control);
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("unable to start media discovery thread: {}", error.what()));
  }
  return {};
}

// Before anything is created in it: the folder exists (or, for the development
// tool, is created) and lies on the expected volume. Its device number.
std::expected<dev_t, std::string> check_backup_folder_for_start(const ReceiverStartRequest& request) {
  std::error_code error;
  // A folder that cannot be examined is treated like a missing one. After create_directories the
  // error code decides, not the returned bool, which is also false when the folder already exists.
  if (!std::filesystem::is_directory(request.backup_root, error)) {
    if (!request.create_missing_folder) return std::unexpected(std::string(state::kBackupFolderUnavailable));
    std::filesystem::create_directories(request.backup_root, error);
    if (error) {
      return std::unexpected("unable to create backup folder: " +
                             platform::io_error_from_errno(error.value()).message);
    }
  }
  struct stat folder {};
  // stat follows symbolic links, so a link to a folder is accepted and the device number is that
  // of its target.
  if (::stat(request.backup_root.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return std::unexpected(std::string(state::kBackupFolderUnavailable));
  }
  if (request.expected_volume) {
    auto identity = platform::env().volume_identity(request.backup_root);
    // An identity that cannot be read refuses the start as well, since nothing then shows that
    // this is the expected volume.
    if (!identity || *identity != *request.expected_volume) {
      return std::unexpected(std::string(state::kBackupFolderUnavailable));
    }
  }
  return folder.st_dev;
}

// The URL is left out because a change of URL alone is handled by moving the receiver. The port is
// compared with the preferred one: if the status says 8766 and the request prefers 8765, the
// receiver does not match and is replaced.
bool same_receiver(const NativeReceiverStatus& status, const RunningReceiver& running,
                   const ReceiverStartRequest& request, const std::optional<std::string>& space_id,
                   std::string_view archive_rule) {
  return status.backup_root == state::display_path(request.backup_root) &&
         status.port == request.preferred_port && status.desktop_name == request.desktop_name &&
         status.backup_space_name == request.backup_space_name && status.backup_space_id == space_id &&
         running.archive_rule == archive_rule;
}

// Steps that leave nothing behind on failure: every local is released on return.
std::expected<NativeReceiverStatus, std::string> start_new_receiver(NativeReceiverHandle& handle,
                                                                   const ReceiverStartRequest& request,
                                                                   const std::optional<std::string>& space_id,
                                                                   const std::string& archive_rule,
                                                                   const BackupSpaceCreator& create_backup_space) {
  auto device = check_backup_folder_for_start(request);
  if (!device) return std::unexpected(std::move(device.error()));
  auto lock_file = lock_backup_folder(request.backup_root);
  if (!lock_file) return std::unexpected(std::move(lock_file.error()));
  // The drive may have gone between the check and the open: the lock file must
  // be on the device just checked.
  struct stat locked {};
  // fstat asks about the descriptor already open, so the answer concerns the lock file itself even
  // if the path now leads elsewhere. An unmounted drive's path, for example, may lie on the system
  // disk, whose device number differs.
  if (::fstat(lock_file->get(), &locked) != 0 || locked.st_dev != *device) {
    return std::unexpected(std::string(state::kBackupFolderUnavailable));
  }

  auto loaded = runtime::load_native_receiver_state(request.receiver_url, request.backup_root,
                                                  state::staging_dir(request.backup_root), request.desktop_name,
                                                  request.backup_space_name, space_id, archive_rule);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // From here the lock lives as long as the state: a later failure that drops the state also
  // releases the folder, while a successful start keeps it locked after this function returns.
  loaded->lock_file = std::move(*lock_file);
  loaded->backup_volume_identity = request.expected_volume;
  loaded->backup_root_device = *device;

  auto tls_socket = bind_receiver_port(request.preferred_port, request.port_range);
  if (!tls_socket) return std::unexpected(std::move(tls_socket.error()));
  const std::uint16_t tls_port = tls_socket->port;
  auto receiver_url = receiver_url_for_port(request.receiver_url, request.preferred_port, tls_port);
  if (!receiver_url) return std::unexpected(std::move(receiver_url.error()));
  // The state was loaded with the requested URL; the bound port is known only now, so the base URL
  // is corrected before the state is shared.
  loaded->base_url = *receiver_url;
  if (auto configured = configure_tls_socket(tls_socket->socket.get()); !configured) {
    return std::unexpected(std::move(configured.error()));
  }
  auto control = bind_control_socket();
  if (!control) return std::unexpected(std::move(control.error()));

  RunningReceiver receiver;
  receiver.state = std::make_shared<state::ReceiverStateCell>(std::in_place, std::move(*loaded));

  std::string receiver_id;
  {
    // The lock is held just long enough to copy the id, so the key files below are read or written
    // without it.
    auto guard = receiver.state->lock();
    if (!guard) return std::unexpected("receiver lock failed while configuring TLS");
    receiver_id = (*guard)->receiver_id;
  }
  auto url_parts = parse_receiver_url(*receiver_url);
  if (!url_parts) return std::unexpected(std::move(url_parts.error()));
  // Checks the URL with the bound port, not the requested one. It runs before
  // load_or_create_tls_identity, so a refused host does not cause a key to be created.
  auto host = check_receiver_endpoint(*url_parts, tls_port);
  if (!host) return std::unexpected(std::move(host.error()));
  auto identity_dir = tls_identity_dir();
  if (!identity_dir) return std::unexpected(std::move(identity_dir.error()));
  auto identity = load_or_create_tls_identity(*identity_dir, receiver_id, *host);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (auto guard = receiver.state->lock()) (*guard)->tls_public_key_sha256 = identity->tls_public_key_sha256;

  {
    auto guard = receiver.state->lock();
    if (!guard) return std::unexpected("receiver lock failed while authorizing Desktop");
    auto authorization = pairing::authorize_desktop_session(**guard);
    if (!authorization) return std::unexpected(std::move(authorization.error()));
    receiver.desktop_authorization = std::move(*authorization);
  }

  receiver.stop_requested = std::make_shared<std::atomic<bool>>(false);
  {
    auto guard = receiver.state->lock();
    if (!guard) return std::unexpected("receiver lock failed while starting media discovery");
    // The same control object that the state holds, so a stop requested through the handle reaches
    // the discovery loop and whatever else uses the state's pointer.
    receiver.discovery_control = (*guard)->media_discovery_control;
  }
  receiver.tls_config = std::make_shared<SharedTlsServerConfig>(identity->server_config);
  receiver.receiver_url = *receiver_url;
  receiver.control_url = fmt::format("http://127.0.0.1:{}", control->port);
  receiver.tls_public_key_sha256 = identity->tls_public_key_sha256;
  receiver.backup_root = request.backup_root;
  receiver.desktop_name = request.desktop_name;
  receiver.backup_space_name = request.backup_space_name;
  receiver.archive_rule = archive_rule;
  receiver.backup_space_id = space_id;
  receiver.tls_port = tls_port;
  receiver.control_port = control->port;

  auto workers = start_workers(receiver, std::move(tls_socket->socket), std::move(control->socket),
                               create_backup_space);
  // Stored even when a worker failed, because stop_native_receiver works on a handle and must join
  // the workers that did start. `receiver` is empty of its resources afterwards; use `running`
  // instead.
  handle.running.emplace(std::move(receiver));
  if (!workers) {
    stop_native_receiver(handle);
    return std::unexpected(std::move(workers.error()));
  }
  RunningReceiver& running = *handle.running;
  const ReceiverLogWriter log = receiver_state_log_writer(running.state);
  log(state::LogLine("receiver started protocol={} tls_port={} backup_root={} backup_space={}",
                     kReceiverProtocolVersion, tls_port,
                     state::log_text(state::display_path(running.backup_root)), state::log_text(running.backup_space_name)));
  // Requested once the listeners run, so that a phone that finds the service can connect. Without
  // a registration the start still succeeds, and reannounce_receiver_bonjour can ask again later.
  if (auto registration = request_bonjour_registration(*url_parts, tls_port, running.tls_public_key_sha256, log)) {
    running.bonjour_registration.emplace(std::move(*registration));
  }
  running.started_at = std::chrono::steady_clock::now();

  // Catches a listener that ended right after its start. In that case the tick has already stopped
  // the receiver and emptied the handle.
  auto status = tick_native_receiver(handle);
  if (!status) return std::unexpected("native receiver stopped before it became ready");
  return std::move(*status);
}

}  // namespace

std::expected<NativeReceiverStatus, std::string> start_native_receiver(NativeReceiverHandle& handle,
                                                                       const ReceiverStartRequest& request,
                                                                       const BackupSpaceCreator& create_backup_space) {
  const std::optional<std::string> space_id = normalize_space_id(request.backup_space_id);
  const std::string archive_rule(state::normalize_archive_rule(request.archive_rule));

  if (handle.running) {
    // The tick comes before the comparison so that a receiver with a dead listener is not reused;
    // it is then already stopped, and control falls through to a new start.
    if (auto status = tick_native_receiver(handle)) {
      if (same_receiver(*status, *handle.running, request, space_id, archive_rule)) {
        if (status->receiver_url == request.receiver_url) return std::move(*status);
        return update_receiver_tls_address(handle, request.receiver_url);
      }
      // Must finish before the new start: the old receiver still holds its folder's lock file and
      // its port, and the new one may need both.
      stop_native_receiver(handle);
    }
  }
  return start_new_receiver(handle, request, space_id, archive_rule, create_backup_space);
}

void reannounce_receiver_bonjour(NativeReceiverHandle& handle) {
  if (!handle.running) return;
  RunningReceiver& running = *handle.running;
  const ReceiverLogWriter log = receiver_state_log_writer(running.state);
  // The stored URL already carries the bound port, so it is announced as it stands. If it cannot
  // be parsed there is nothing new to announce, and only the present registration is polled.
  auto url_parts = parse_receiver_url(running.receiver_url);
  if (!url_parts) {
    poll_bonjour_registration(running.bonjour_registration, log);
    return;
  }
  reannounce_bonjour(running.bonjour_registration, *url_parts, running.tls_port, running.tls_public_key_sha256, log);
}

std::expected<NativeReceiverStatus, std::string> update_receiver_tls_address(NativeReceiverHandle& handle,
                                                                             std::string_view receiver_url) {
  RunningReceiver& running = *handle.running;
  auto identity_dir = tls_identity_dir();
  if (!identity_dir) return std::unexpected(std::move(identity_dir.error()));
  auto url_parts = parse_receiver_url(receiver_url);
  if (!url_parts) return std::unexpected(std::move(url_parts.error()));
  // The URL must name the port in use: a receiver listening on 8766 refuses a new URL with 8765.
  auto host = check_receiver_endpoint(*url_parts, running.tls_port);
  if (!host) return std::unexpected(std::move(host.error()));

  const ReceiverLogWriter log = receiver_state_log_writer(running.state);
  {
    auto guard = running.state->lock();
    if (!guard) return std::unexpected("receiver lock failed");
    state::NativeReceiverState& receiver_state = **guard;
    // Only loads the key. Unlike a start, a missing key is an error here, because a newly created
    // one would change the fingerprint the receiver has been announcing.
    auto key = load_tls_private_key(tls_private_key_path(*identity_dir, receiver_state.receiver_id));
    if (!key) return std::unexpected(std::move(key.error()));
    auto identity = build_tls_identity(std::move(*key), *host);
    if (!identity) return std::unexpected(std::move(identity.error()));
    // The last check before anything is changed, so every refusal up to here leaves the running
    // receiver with its old address and certificate.
    if (identity->tls_public_key_sha256 != running.tls_public_key_sha256) {
      return std::unexpected("Corvanta TLS identity changed; keeping the current receiver endpoint");
    }
    // The TLS listener was given this same shared object, so replacing its content reaches the
    // listener without a restart. The URL texts below change together with it, under the lock
    // because connection threads can read the state's base URL.
    running.tls_config->replace(identity->server_config);
    receiver_state.base_url = std::string(receiver_url);
    running.desktop_authorization.base_url = std::string(receiver_url);
    running.receiver_url = std::string(receiver_url);
    // Appended directly because the guard is held; `log` would try to take the same lock again.
    state::append_receiver_log(receiver_state,
                               state::LogLine("receiver TLS address updated without restarting listeners"));
  }

  // Done after the guard is released: the reset joins the announcement thread, and if that thread
  // were writing a log line it would be waiting for the receiver lock.
  running.bonjour_registration.reset();
  // With any other host the old announcement stays withdrawn and this function requests no new
  // one.
  if (is_private_ipv4_host(*host)) {
    reannounce_bonjour(running.bonjour_registration, *url_parts, running.tls_port, running.tls_public_key_sha256,
                       log);
  }
  return snapshot_receiver_status(handle);
}

}  // namespace corvanta::native_receiver::runtime
