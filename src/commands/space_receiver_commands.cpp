/*
 * Connects the receiver commands to the desktop operations that do the work. Each body fetches its
 * states, from its arguments or from the registry, calls one operation and turns the result into a
 * reply: a status, an authorization or null. An operation's error text is passed on unchanged. The
 * states are borrowed, so nothing here owns or releases them.
 */
#include "commands/space_receiver_commands.h"

#include "commands/reply_json.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_states.h"
#include "desktop/local_receiver.h"
#include "native_receiver/runtime/receiver_status.h"

namespace corvanta::commands {
namespace {

// For ReceiverSession the text reads: state `ReceiverSession` is not registered.
std::string not_registered(std::string_view name) { return "state `" + std::string(name) + "` is not registered"; }

// Shared ending of both commands that ensure a receiver, so that they reply with the same status
// form and pass errors on alike.
CommandResult status_reply(std::expected<native_receiver::runtime::NativeReceiverStatus, std::string> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return native_receiver::runtime::serialize_receiver_status(*status);
}

// Prefers the address source held in DesktopStates and falls back to the system's when that state
// is not registered, so a local receiver can be ensured without it.
platform::LocalAddressSource local_address_of(const StateRegistry& states) {
  if (auto* desktop = states.find<desktop::DesktopStates>(kDesktopStatesState)) return desktop->local_address;
  return platform::system_local_address_source();
}

}  // namespace

CommandResult ensure_backup_space_receiver_blocking(const CommandArgs& args, const BlockingContext& context) {
  auto& states = context.state<desktop::DesktopStates>(kDesktopStatesState);
  // DesktopStates holds its parts as pointers that may be null. All three are checked before the
  // call below dereferences them, and the first one missing is named. Here a missing state is
  // thrown, whereas the reset command returns it as an ordinary error.
  if (!states.sessions) throw StateNotRegistered(not_registered(kBackupSpaceReceiverSessionsState));
  if (!states.session) throw StateNotRegistered(not_registered(kReceiverSessionState));
  if (!states.tray) throw StateNotRegistered(not_registered(kTrayReceiverRuntimeState));
  return status_reply(desktop::ensure_backup_space_receiver_session(args.text(0), *states.sessions, *states.session,
                                                                     *states.tray, std::nullopt,
                                                                     states.local_address));
}

CommandResult remove_backup_space_receiver_session_body(const CommandArgs& args, const CommandContext&) {
  auto removed =
      desktop::remove_backup_space_receiver_session(args.state<desktop::BackupSpaceReceiverSessions>(1), args.text(0));
  if (!removed) return std::unexpected(std::move(removed.error()));
  // Success carries no data, so the reply is the JSON literal null, not an empty text.
  return std::string(kNullReply);
}

CommandResult authorize_backup_space_desktop_blocking(const CommandArgs& args, const BlockingContext& context) {
  // Both states are looked up under their own names here, not through DesktopStates as in the
  // ensure command above.
  auto& sessions = context.state<desktop::BackupSpaceReceiverSessions>(kBackupSpaceReceiverSessionsState);
  auto& session = context.state<desktop::ReceiverSession>(kReceiverSessionState);
  auto authorization = desktop::authorize_desktop_session_for_space(args.text(0), sessions, session);
  if (!authorization) return std::unexpected(std::move(authorization.error()));
  return native_receiver::pairing::serialize_desktop_authorization(*authorization);
}

CommandResult ensure_local_receiver_body(const CommandArgs& args, const CommandContext& context) {
  return status_reply(desktop::ensure_local_receiver(args.text(0), args.boolean(1),
                                                     args.state<desktop::SingleFolderReceiver>(2),
                                                     args.state<desktop::ReceiverSession>(3),
                                                     local_address_of(context.app.states)));
}

CommandResult reset_receiver_for_backup_directory_change_body(const CommandArgs&, const CommandContext& context) {
  // Uses find, which gives null for an unknown name, so that a missing state becomes an error
  // reply. Both lookups come before the reset, so a missing session leaves the receiver untouched.
  auto* receiver = context.app.states.find<desktop::SingleFolderReceiver>(kNativeReceiverHandleState);
  if (!receiver) return std::unexpected(not_registered(kNativeReceiverHandleState));
  auto* session = context.app.states.find<desktop::ReceiverSession>(kReceiverSessionState);
  if (!session) return std::unexpected(not_registered(kReceiverSessionState));
  auto reset = desktop::reset_receiver_for_backup_directory_change(*receiver, *session);
  if (!reset) return std::unexpected(std::move(reset.error()));
  return std::string(kNullReply);
}

}  // namespace corvanta::commands
