/*
 * Builds the rows in which the dispatcher looks up a command name, and defines many of the bodies
 * those rows run. A row lists its arguments in reading order and the body fetches them by that
 * position, so the two have to be changed together. A typical body passes its arguments to another
 * module, then answers with the module's error text or with its value as JSON text. Rows made with
 * pool_command run on the blocking pool with a BlockingContext; the others get a CommandContext.
 * command_table() lends the rows out, and desktop_settings_reader() supplies the parser for
 * settings that arrive as an argument.
 */
#include "commands/command_table.h"

#include <vector>

#include "app_updates/app_updates.h"
#include "commands/backup_directory_access.h"
#include "commands/desktop_status.h"
#include "commands/downloads_page.h"
#include "commands/environment_check.h"
#include "commands/folder_choice.h"
#include "commands/library_commands.h"
#include "commands/library_file_commands.h"
#include "commands/logs_export_command.h"
#include "commands/platform_settings.h"
#include "commands/receiver_commands.h"
#include "commands/reply_json.h"
#include "commands/settings_save_command.h"
#include "commands/space_receiver_commands.h"
#include "commands/thumbnail_command.h"
#include "commands/video_preview_command.h"
#include "desktop/desktop_settings.h"
#include "desktop/receiver_pairing.h"
#include "desktop/receiver_query.h"
#include "desktop/settings_file.h"
#include "desktop/space_device_revocation.h"
#include "space_status/backup_space_local_status.h"
#include "commands/desktop_storage_maintenance.h"
#include "diagnostics/diagnostics_export.h"
#include "diagnostics/log_folders.h"
#include "diagnostics/log_storage.h"
#include "network/network_performance.h"
#include "diagnostics/recent_logs.h"

namespace corvanta::commands {
namespace {

// status, devicePresence, resourceKind, sort, deviceId, query, limit and offset,
// read from argument `first` on: the library filter two commands take.
desktop::LibraryResourcesRequest library_request_at(const CommandArgs& args, std::size_t first) {
  // Both callers pass first = 1, because argument 0 is the base URL: status is then argument 1,
  // limit 7 and offset 8. Argument 9 is the first one after the filter, so a new filter field here
  // moves the indices that follow it in both commands. The designators must keep the order in
  // which the request declares its members. The request's cursor is not set here, since only one
  // of the two commands takes one.
  return {.status = args.optional_text(first),
          .device_presence = args.optional_text(first + 1),
          .resource_kind = args.optional_text(first + 2),
          .sort = args.optional_text(first + 3),
          .device_id = args.optional_text(first + 4),
          .query = args.optional_text(first + 5),
          .limit = args.optional_u32(first + 6),
          .offset = args.optional_u32(first + 7)};
}

// The name goes through text_reply because a success has to carry JSON text, not bare words.
CommandResult desktop_name_body(const CommandArgs&, const CommandContext&) {
  return text_reply(kDesktopName);
}

// Giving a phone access to a folder of its backup space is not supported on this
// platform; the arguments are read only so that a malformed call fails as such.
CommandResult get_backup_directory_access_body(const CommandArgs&, const CommandContext&) {
  // The answer is a default-constructed value, the same for every space and device. A call with
  // unreadable arguments does not get this far: the dispatcher reads the row's three arguments
  // first and answers their error itself.
  return serialize_backup_directory_access(BackupDirectoryAccess{});
}

// A failed maintenance pass is not the caller's concern: only measuring can fail.
CommandResult corvanta_log_storage_summary_body(const CommandArgs&, const CommandContext&) {
  // Runs before the measuring, so that the summary describes the storage as this pass leaves it.
  diagnostics::run_storage_maintenance(commands::desktop_storage_maintenance_hooks());
  auto summary = diagnostics::summarize_log_storage();
  if (!summary) return std::unexpected(std::move(summary.error()));
  return diagnostics::serialize_log_storage_summary(*summary);
}

// Answers with the summary that the clearing itself returns, in the same JSON form as
// corvanta_log_storage_summary, so a caller can read both replies alike and needs no second call.
CommandResult clear_corvanta_logs_body(const CommandArgs&, const CommandContext&) {
  auto summary = diagnostics::clear_corvanta_logs();
  if (!summary) return std::unexpected(std::move(summary.error()));
  return diagnostics::serialize_log_storage_summary(*summary);
}

CommandResult open_corvanta_downloads_body(const CommandArgs&, const CommandContext&) {
  auto opened = open_corvanta_downloads();
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Opening yields no value, but a success still needs a JSON text, so the fixed kNullReply is
  // sent.
  return std::string(kNullReply);
}

// The file as stored, normalised on reading and never written back.
CommandResult desktop_settings_blocking(const CommandArgs&, const BlockingContext&) {
  // Settings that cannot be read are answered as an error here, whereas
  // backup_space_local_statuses goes on with the defaults. The error text is sent as it is: the
  // row's join prefix is added only when a blocking part throws.
  auto settings = desktop::read_desktop_settings(desktop::desktop_settings_path());
  if (!settings) return std::unexpected(std::move(settings.error()));
  return desktop::desktop_settings_to_json(*settings);
}

// The settings as stored (the defaults when they cannot be read), then one
// record per space.
CommandResult backup_space_local_statuses_blocking(const CommandArgs&, const BlockingContext& context) {
  // The row declares no arguments, so the sessions are looked up by name through the context. When
  // they are not registered, state() throws StateNotRegistered; the dispatcher catches it and
  // answers "unable to read backup space statuses: " followed by the description of the failed
  // task.
  auto& sessions = context.state<desktop::BackupSpaceReceiverSessions>(kBackupSpaceReceiverSessionsState);
  auto statuses =
      space_status::collect_backup_space_local_statuses(desktop::load_desktop_settings_or_default(), sessions);
  if (!statuses) return std::unexpected(std::move(statuses.error()));
  return space_status::serialize_backup_space_local_statuses(*statuses);
}

// Arguments: spaceId.
CommandResult backup_space_recent_logs_body(const CommandArgs& args, const CommandContext&) {
  // The diagnostics module gets only the space id; this command takes no managed state and no
  // shell.
  auto logs = diagnostics::backup_space_recent_logs(args.text(0));
  if (!logs) return std::unexpected(std::move(logs.error()));
  return diagnostics::serialize_recent_logs(*logs);
}

// The report's log line is written before the reply is sent.
CommandResult network_performance_diagnostics_blocking(const CommandArgs&, const BlockingContext&) {
  // The measuring runs on the blocking pool, so neither the sync lane nor a worker is held while
  // it lasts.
  const auto report = network::diagnose_network_performance();
  // The same report is logged and then serialised, so the log and the reply describe one
  // measurement. No result of the logging is looked at, and the reply does not depend on one.
  network::append_network_performance_log(report);
  return network::serialize_network_performance_diagnostics(report);
}

// Arguments: spaceId, clientDeviceId, receiverSessions.
CommandResult revoke_backup_space_device_body(const CommandArgs& args, const CommandContext&) {
  // The sessions are argument 2, a managed state that takes a position in the row just as the two
  // texts from the payload do.
  auto revoked = desktop::revoke_backup_space_device(args.text(0), args.text(1),
                                                     args.state<desktop::BackupSpaceReceiverSessions>(2));
  if (!revoked) return std::unexpected(std::move(revoked.error()));
  std::string reply;
  // The serialiser returns only success or an error and writes the JSON into `reply`. At this
  // point the revocation has already succeeded, so an error answered from here means that its
  // report could not be written, not that the device kept its access.
  if (auto written = desktop::serialize_device_revocation(*revoked, reply); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return reply;
}

// The metadata, or null for none.
template <typename Metadata>
CommandResult pairing_metadata_reply(std::expected<Metadata, std::string> metadata) {
  // Only an error becomes a failure. A success that holds no metadata goes on to the writer, so
  // the web content can tell "nothing to pair with" from "could not be read".
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return native_receiver::pairing::write_receiver_pairing_metadata(std::move(*metadata));
}

// Arguments: baseUrl, receiverSessions, receiver.
CommandResult receiver_pairing_metadata_body(const CommandArgs& args, const CommandContext&) {
  // Takes two managed states, in row order: the sessions of the backup spaces at 1 and the
  // single-folder receiver at 2. Swapping them in the row alone would make each lookup here ask
  // for the wrong type.
  return pairing_metadata_reply(desktop::receiver_pairing_metadata(
      args.text(0), args.state<desktop::BackupSpaceReceiverSessions>(1), args.state<desktop::SingleFolderReceiver>(2)));
}

// Arguments: spaceId, receiverSessions.
CommandResult refresh_backup_space_pairing_body(const CommandArgs& args, const CommandContext&) {
  // Shares its reply form with receiver_pairing_metadata and set_backup_space_pairing_invitation,
  // so the three differ only in the desktop function they call.
  return pairing_metadata_reply(
      desktop::refresh_backup_space_pairing(args.text(0), args.state<desktop::BackupSpaceReceiverSessions>(1)));
}

// Arguments: spaceId, active, receiverSessions.
CommandResult set_backup_space_pairing_invitation_body(const CommandArgs& args, const CommandContext&) {
  // `active` is declared with boolean() and not optional_bool(), so this body has no default for
  // it: one command serves both values, and the caller has to say which it wants.
  return pairing_metadata_reply(desktop::set_backup_space_pairing_invitation(
      args.text(0), args.boolean(1), args.state<desktop::BackupSpaceReceiverSessions>(2)));
}

// A shell that lends no update host cannot update: the same code as an unusable
// updater configuration.
CommandResult app_update_failure(app_updates::AppUpdateErrorCode code) {
  // A failed reply carries plain text, so the code is turned into its text here and the enum does
  // not leave the program.
  return std::unexpected(std::string(app_updates::app_update_error_text(code)));
}

// Folds two cases into one null: an application handle without a shell, and a shell that lends no
// update host, which is what CommandShell does unless it is overridden. The update bodies
// therefore need a single test before they use the host.
const app_updates::AppUpdateHost* update_host(const CommandContext& context) {
  return context.app.shell == nullptr ? nullptr : context.app.shell->app_update_host();
}

// Arguments: app, pending.
CommandResult check_for_app_update_body(const CommandArgs& args, const CommandContext& context) {
  const app_updates::AppUpdateHost* host = update_host(context);
  if (host == nullptr) return app_update_failure(app_updates::AppUpdateErrorCode::kUpdateFailed);
  // The pending update is argument 1 because app() fills position 0, although the body takes the
  // shell from the context and not from that argument. install_app_update names the same managed
  // state, "pending", so both commands work on one object.
  auto status = app_updates::check_for_app_update(*host, args.state<app_updates::PendingAppUpdate>(1));
  if (!status) return app_update_failure(status.error());
  return app_updates::serialize_app_update_status(*status);
}

// Arguments: app, pending. On success the program restarts and nothing replies.
CommandResult install_app_update_body(const CommandArgs& args, const CommandContext& context) {
  const app_updates::AppUpdateHost* host = update_host(context);
  if (host == nullptr) return app_update_failure(app_updates::AppUpdateErrorCode::kUpdateFailed);
  // Whatever the call returns is an error code, so there is no success branch: coming back at all
  // means that the installation failed.
  return app_update_failure(app_updates::install_app_update(*host, args.state<app_updates::PendingAppUpdate>(1)));
}

// Arguments: state.
CommandResult desktop_status_body(const CommandArgs& args, const CommandContext&) {
  // The first call collects the status from the session and the second writes it as JSON. The
  // session is argument 0 because the row takes nothing from the payload.
  return serialize_desktop_status(desktop_status(args.state<desktop::ReceiverSession>(0)));
}

// Arguments: baseUrl.
CommandResult receiver_probe_body(const CommandArgs& args, const CommandContext&) {
  // receiver_probe already returns a reply or an error text, so it is passed on unchanged; the
  // other bodies that return a receiver function's result directly rely on the same.
  return receiver_probe(args.text(0));
}

// Arguments: baseUrl, state.
CommandResult receiver_devices_body(const CommandArgs& args, const CommandContext&) {
  return receiver_devices(args.text(0), args.state<desktop::ReceiverSession>(1));
}

// Arguments: baseUrl, status, devicePresence, resourceKind, sort, deviceId, query,
// limit, offset, state. Four receiver requests of up to 4 s: the sync lane.
CommandResult receiver_export_diagnostics_body(const CommandArgs& args, const CommandContext&) {
  // The filter fills arguments 1 to 8, which puts the session at 9. While the export runs it holds
  // the sync lane, so a desktop_name call that arrives meanwhile waits until the export is done.
  auto exported = diagnostics::receiver_export_diagnostics(
      diagnostics::DiagnosticsExportRequest{.base_url = args.text(0), .filter = library_request_at(args, 1)},
      args.state<desktop::ReceiverSession>(9));
  if (!exported) return std::unexpected(std::move(exported.error()));
  return diagnostics::serialize_diagnostics_export_result(*exported);
}

// Arguments: path, state.
CommandResult open_filesystem_file_body(const CommandArgs& args, const CommandContext&) {
  // The path goes on as it was received, together with the session; this body adds no check of its
  // own. The next two bodies work the same way with other file actions.
  return open_filesystem_file(args.text(0), args.state<desktop::ReceiverSession>(1));
}

// Arguments: path, state.
CommandResult open_filesystem_path_body(const CommandArgs& args, const CommandContext&) {
  return open_filesystem_path(args.text(0), args.state<desktop::ReceiverSession>(1));
}

// Arguments: path, state.
CommandResult reveal_filesystem_file_body(const CommandArgs& args, const CommandContext&) {
  return reveal_filesystem_file(args.text(0), args.state<desktop::ReceiverSession>(1));
}

// Arguments: baseUrl, deviceId, limit, offset, state.
CommandResult receiver_cleanup_events_body(const CommandArgs& args, const CommandContext&) {
  // The device, limit and offset stay optional on the way down, so the callee can tell a value
  // left out from one that was given, such as a limit of 0.
  return receiver_cleanup_events(args.text(0), args.optional_text(1), args.optional_u32(2), args.optional_u32(3),
                                 args.state<desktop::ReceiverSession>(4));
}

// Arguments: baseUrl, limit, offset, auditId, cancel, state.
CommandResult receiver_library_audit_body(const CommandArgs& args, const BlockingContext&) {
  // `cancel` is passed on as an optional, so leaving it out stays distinct from false. The body
  // runs on the blocking pool while sync-lane bodies may use the same managed "state", so the
  // session must bear use from several threads.
  return receiver_library_audit_blocking(args.text(0), args.optional_u32(1), args.optional_u32(2),
                                         args.optional_text(3), args.optional_bool(4),
                                         args.state<desktop::ReceiverSession>(5));
}

// Arguments: baseUrl, state.
CommandResult receiver_library_discovery_cancel_body(const CommandArgs& args, const CommandContext&) {
  return receiver_library_discovery_cancel(args.text(0), args.state<desktop::ReceiverSession>(1));
}

// Arguments: baseUrl, state.
CommandResult receiver_library_discovery_refresh_body(const CommandArgs& args, const CommandContext&) {
  return receiver_library_discovery_refresh(args.text(0), args.state<desktop::ReceiverSession>(1));
}

// Arguments: baseUrl, status, devicePresence, resourceKind, sort, deviceId, query, limit, offset, cursor, state.
CommandResult receiver_library_resources_body(const CommandArgs& args, const CommandContext&) {
  // The request is not const because the helper leaves the cursor open. Arguments 1 to 8 are the
  // filter, 9 is the cursor and 10 the session; receiver_export_diagnostics has its session at 9,
  // since it takes no cursor.
  desktop::LibraryResourcesRequest request = library_request_at(args, 1);
  request.cursor = args.optional_text(9);
  return receiver_library_resources(args.text(0), request, args.state<desktop::ReceiverSession>(10));
}

// Arguments: baseUrl, state.
CommandResult receiver_library_summary_body(const CommandArgs& args, const CommandContext&) {
  return receiver_library_summary(args.text(0), args.state<desktop::ReceiverSession>(1));
}

// Arguments: baseUrl, uploadId, resourceId, state.
CommandResult receiver_resource_audit_body(const CommandArgs& args, const CommandContext&) {
  // The upload id comes before the resource id, as in the row. Both are plain texts, so the
  // compiler would not notice if they were exchanged.
  return receiver_resource_audit(args.text(0), args.text(1), args.text(2), args.state<desktop::ReceiverSession>(3));
}

// Arguments: resourceId, finalPath, mediaType, expanded, state.
CommandResult receiver_resource_thumbnail_body(const CommandArgs& args, const BlockingContext&) {
  // A missing `expanded` counts as false here, so the callee gets a plain bool; the media type, by
  // contrast, stays optional. As with the library audit, the session is used from the blocking
  // pool while the sync lane may be using it too.
  return receiver_resource_thumbnail_blocking(args.text(0), args.text(1), args.optional_text(2),
                                              args.optional_bool(3).value_or(false),
                                              args.state<desktop::ReceiverSession>(4));
}

// Arguments: baseUrl, clientDeviceId, state.
CommandResult receiver_revoke_device_body(const CommandArgs& args, const CommandContext&) {
  return receiver_revoke_device(args.text(0), args.text(1), args.state<desktop::ReceiverSession>(2));
}

// Arguments: app.
CommandResult reveal_main_window_body(const CommandArgs&, const CommandContext& context) {
  CommandShell* shell = context.app.shell;
  // Without a shell the answer is the same text that CommandShell gives by default, so the web
  // content sees one error whether the shell is absent or merely has no window.
  auto revealed = shell != nullptr ? shell->reveal_main_window()
                                   : std::expected<void, std::string>(std::unexpected("main window is not available"));
  if (!revealed) return std::unexpected(std::move(revealed.error()));
  return std::string(kNullReply);
}

// Arguments: baseUrl, resourceId, window, state.
CommandResult receiver_video_preview_source_body(const CommandArgs& args, const BlockingContext& context) {
  // Position 2 is the window argument, which the body skips, so the session is at 3. The shell
  // comes from the context and may be null; it is handed on without a test, so the callee has to
  // deal with that case.
  return receiver_video_preview_source_blocking(args.text(0), args.text(1), args.state<desktop::ReceiverSession>(3),
                                                context.app().shell);
}

// The rows are built on the first call, which the language makes safe between threads, and then
// stay at one address until the program's static objects are destroyed. The dispatcher relies on
// this: it keeps pointers to single rows and does not copy them.
const std::vector<CommandSpec>& table() {
  // Row order has no effect, as the dispatcher finds names through a map, but a name may appear
  // only once: its constructor asserts this, and without assertions the first row would win. Sync
  // rows run one after another, async rows hold a worker until they return, and pool rows free it
  // during the blocking part. Only blocking parts have their exceptions turned into a reply, so
  // other bodies must report failure through their result. A throw in receiver_library_audit, for
  // example, is answered as "library audit task failed: blocking task of `receiver_library_audit`
  // panicked", with the exception's message if it has one.
  static const std::vector<CommandSpec> rows = {
      pool_command("authorize_backup_space_desktop", {text("spaceId")}, "unable to authorize backup space: ",
                   authorize_backup_space_desktop_blocking),
      pool_command("backup_space_local_statuses", {}, "unable to read backup space statuses: ",
                   backup_space_local_statuses_blocking),
      sync_command("backup_space_recent_logs", {text("spaceId")}, backup_space_recent_logs_body),
      async_command("check_for_app_update", {app(), managed("pending")}, check_for_app_update_body),
      async_command("choose_backup_directory", {app(), optional_text("title"), optional_text("spaceId")},
                    choose_backup_directory_body),
      sync_command("clear_corvanta_logs", {}, clear_corvanta_logs_body),
      sync_command("corvanta_log_storage_summary", {}, corvanta_log_storage_summary_body),
      sync_command("desktop_environment_check", {text("baseUrl"), app()}, desktop_environment_check_body),
      sync_command("desktop_name", {}, desktop_name_body),
      sync_command("desktop_status", {managed("state")}, desktop_status_body),
      pool_command("desktop_settings", {}, "unable to read desktop settings: ", desktop_settings_blocking),
      pool_command("ensure_backup_space_receiver", {text("spaceId")}, "unable to start backup space receiver: ",
                   ensure_backup_space_receiver_blocking),
      sync_command("ensure_local_receiver",
                   {text("backupRoot"), boolean("directoryOpened"), managed("receiverProcess"), managed("sessionState")},
                   ensure_local_receiver_body),
      async_command("export_backup_space_logs", {app(), text("spaceId")}, export_backup_space_logs_body),
      sync_command("get_backup_directory_access", {text("spaceId"), text("clientDeviceId"), managed("receiverSessions")}, get_backup_directory_access_body),
      async_command("grant_backup_directory_access",
                    {app(), text("spaceId"), text("clientDeviceId"), optional_text("pickerTitle"),
                     managed("receiverSessions")},
                    grant_backup_directory_access_body),
      async_command("install_app_update", {app(), managed("pending")}, install_app_update_body),
      pool_command("network_performance_diagnostics", {}, "unable to read network performance diagnostics: ",
                   network_performance_diagnostics_blocking),
      sync_command("open_corvanta_downloads", {}, open_corvanta_downloads_body),
      sync_command("open_filesystem_file", {text("path"), managed("state")}, open_filesystem_file_body),
      sync_command("open_filesystem_path", {text("path"), managed("state")}, open_filesystem_path_body),
      sync_command("open_platform_settings", {text("panel")}, open_platform_settings_body),
      sync_command("receiver_cleanup_events",
                   {text("baseUrl"), optional_text("deviceId"), optional_u32("limit"), optional_u32("offset"),
                    managed("state")},
                   receiver_cleanup_events_body),
      sync_command("receiver_devices", {text("baseUrl"), managed("state")}, receiver_devices_body),
      sync_command("receiver_export_diagnostics",
                   {text("baseUrl"), optional_text("status"), optional_text("devicePresence"),
                    optional_text("resourceKind"), optional_text("sort"), optional_text("deviceId"),
                    optional_text("query"), optional_u32("limit"), optional_u32("offset"), managed("state")},
                   receiver_export_diagnostics_body),
      pool_command("receiver_library_audit",
                   {text("baseUrl"), optional_u32("limit"), optional_u32("offset"), optional_text("auditId"),
                    optional_bool("cancel"), managed("state")},
                   "library audit task failed: ", receiver_library_audit_body),
      sync_command("receiver_library_discovery_cancel", {text("baseUrl"), managed("state")},
                   receiver_library_discovery_cancel_body),
      sync_command("receiver_library_discovery_refresh", {text("baseUrl"), managed("state")},
                   receiver_library_discovery_refresh_body),
      sync_command("receiver_library_resources",
                   {text("baseUrl"), optional_text("status"), optional_text("devicePresence"),
                    optional_text("resourceKind"), optional_text("sort"), optional_text("deviceId"),
                    optional_text("query"), optional_u32("limit"), optional_u32("offset"), optional_text("cursor"),
                    managed("state")},
                   receiver_library_resources_body),
      sync_command("receiver_library_summary", {text("baseUrl"), managed("state")}, receiver_library_summary_body),
      sync_command("receiver_pairing_metadata", {text("baseUrl"), managed("receiverSessions"), managed("receiver")},
                   receiver_pairing_metadata_body),
      sync_command("receiver_probe", {text("baseUrl")}, receiver_probe_body),
      sync_command("receiver_resource_audit", {text("baseUrl"), text("uploadId"), text("resourceId"), managed("state")},
                   receiver_resource_audit_body),
      pool_command("receiver_resource_thumbnail",
                   {text("resourceId"), text("finalPath"), optional_text("mediaType"), optional_bool("expanded"),
                    managed("state")},
                   "thumbnail task failed: ", receiver_resource_thumbnail_body),
      sync_command("receiver_revoke_device", {text("baseUrl"), text("clientDeviceId"), managed("state")},
                   receiver_revoke_device_body),
      pool_command("receiver_video_preview_source",
                   {text("baseUrl"), text("resourceId"), window(), managed("state")}, "video preview task failed: ",
                   receiver_video_preview_source_body),
      sync_command("refresh_backup_space_pairing", {text("spaceId"), managed("receiverSessions")},
                   refresh_backup_space_pairing_body),
      sync_command("remove_backup_space_receiver_session", {text("spaceId"), managed("receiverSessions")},
                   remove_backup_space_receiver_session_body),
      sync_command("reset_receiver_for_backup_directory_change", {}, reset_receiver_for_backup_directory_change_body),
      sync_command("reveal_filesystem_file", {text("path"), managed("state")}, reveal_filesystem_file_body),
      sync_command("reveal_main_window", {app()}, reveal_main_window_body),
      sync_command("revoke_backup_directory_access",
                   {text("spaceId"), text("clientDeviceId"), managed("receiverSessions")},
                   revoke_backup_directory_access_body),
      sync_command("revoke_backup_space_device", {text("spaceId"), text("clientDeviceId"), managed("receiverSessions")}, revoke_backup_space_device_body),
      sync_command("save_desktop_settings",
                   {desktop_settings("settings"), optional_text_list("knownBackupSpaceIds"),
                    managed("receiverProcess"), managed("receiverSessions")},
                   save_desktop_settings_body),
      sync_command("set_backup_space_pairing_invitation",
                   {text("spaceId"), boolean("active"), managed("receiverSessions")},
                   set_backup_space_pairing_invitation_body),
  };
  return rows;
}

}  // namespace

// The span only refers to the static rows, so it meets the dispatcher's demand that the table
// outlive it, provided that the dispatcher is gone before static objects are destroyed.
std::span<const CommandSpec> command_table() { return table(); }

// The result fits DispatcherOptions::read_settings, from where the dispatcher hands it to the
// reading of arguments. That keeps the dispatcher free of the desktop settings type: it sees only
// SettingsValue.
SettingsReader desktop_settings_reader() {
  return [](native_receiver::state::JsonReader& reader) -> std::expected<SettingsValue, std::string> {
    // Parses from the reader it is given, at its present position, and not from the settings file.
    // An error goes back as text, and the dispatcher answers the call with an argument error
    // before any body runs.
    auto settings = desktop::deserialize_desktop_settings(reader);
    if (!settings) return std::unexpected(std::move(settings.error()));
    // The settings are moved into the wrapper, so they do not depend on the local result once the
    // lambda returns.
    return SettingsValue::of(std::move(*settings));
  };
}

}  // namespace corvanta::commands
