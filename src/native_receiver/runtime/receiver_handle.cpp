// The parts of the lifecycle that need only the handle: stop, tick and the copy of
// the Desktop session.
#include "native_receiver/runtime/receiver_handle.h"

#include "native_receiver/runtime/media_discovery_worker.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/state/receiver_log.h"

namespace corvanta::native_receiver::runtime {

NativeReceiverHandle::~NativeReceiverHandle() { stop_native_receiver(*this); }

// The writer holds the state weakly, so a copy kept by a thread or a callback does not prolong the
// state's life; once the state is gone, lines are dropped. Each call takes the receiver lock
// itself, so code that already holds the guard appends to the log directly.
ReceiverLogWriter receiver_state_log_writer(const state::SharedReceiverState& state) {
  return [weak = std::weak_ptr<state::ReceiverStateCell>(state)](const state::LogLine& line) {
    auto shared = weak.lock();
    if (!shared) return;
    if (auto guard = shared->lock()) state::append_receiver_log(**guard, line);
  };
}

void stop_native_receiver(NativeReceiverHandle& handle) {
  if (!handle.running) return;
  // Emptying the handle first makes a repeated stop, such as the destructor's, return at once. The
  // local keeps the shared objects alive until every join below is done.
  RunningReceiver receiver = std::move(*handle.running);
  handle.running.reset();

  // Joins the announcement thread, which withdraws the service first.
  receiver.bonjour_registration.reset();
  if (receiver.stop_requested && receiver.discovery_control) {
    request_media_discovery_stop(*receiver.stop_requested, *receiver.discovery_control);
  }
  // The stop request has to come before the wake-ups: a listener woken earlier could go back to
  // waiting, and its join would not end.
  if (receiver.tls_listener_thread) wake_listener(receiver.tls_port);
  if (receiver.control_listener_thread) wake_listener(receiver.control_port);
  // After a start that failed halfway, some of these are empty and are skipped.
  for (auto* listener : {&receiver.tls_listener_thread, &receiver.control_listener_thread}) {
    if (*listener) (*listener)->join();
    listener->reset();
  }
  if (receiver.discovery_thread && receiver.discovery_thread->joinable()) receiver.discovery_thread->join();
  receiver.discovery_thread.reset();
}

namespace {

// One ended listener is enough, since the receiver needs both. A listener that was not started
// does not count as ended.
bool listener_ended(const RunningReceiver& receiver) {
  return (receiver.tls_listener_thread && receiver.tls_listener_thread->finished()) ||
         (receiver.control_listener_thread && receiver.control_listener_thread->finished());
}

}  // namespace

std::optional<NativeReceiverStatus> tick_native_receiver(NativeReceiverHandle& handle) {
  if (!handle.running) return std::nullopt;
  // The other listener may still be running, so the full stop is needed to join it too.
  if (listener_ended(*handle.running)) {
    stop_native_receiver(handle);
    return std::nullopt;
  }
  poll_bonjour_registration(handle.running->bonjour_registration,
                            receiver_state_log_writer(handle.running->state));
  return snapshot_receiver_status(handle);
}

std::expected<pairing::DesktopAuthorization, std::string> running_receiver_desktop_session(
    const NativeReceiverHandle& handle) {
  if (!handle.running) return std::unexpected("backup space receiver is not running");
  return handle.running->desktop_authorization;
}

std::expected<pairing::DesktopAuthorization, std::string> authorize_receiver_desktop(NativeReceiverHandle& handle) {
  if (!handle.running) return std::unexpected("backup space receiver is not running");
  RunningReceiver& running = *handle.running;
  auto guard = running.state->lock();
  if (!guard) return std::unexpected("receiver lock failed");
  auto authorization = pairing::authorize_desktop_session(**guard);
  if (!authorization) return std::unexpected(std::move(authorization.error()));
  // Replaced only after success, so a failed call leaves the earlier session in the handle.
  running.desktop_authorization = *authorization;
  return std::move(*authorization);
}

std::string directory_access_unavailable_error() { return "Backup directory access is unavailable"; }

}  // namespace corvanta::native_receiver::runtime
