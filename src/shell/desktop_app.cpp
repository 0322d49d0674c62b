/*
 * Runs the GTK desktop program from launch to exit code. run_desktop_app loads the context,
 * settles which process is the single instance, over D-Bus or else with a lock, and calls
 * configure before the main loop. The first command line then triggers on_ready, which starts the
 * media server and builds the window and the tray; later ones reopen the window. Window and tray
 * belong to the main loop's thread, so work from other threads is posted there. Closing the window
 * hides it, and request_exit is what ends the loop.
 */
#include "shell/desktop_app.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app_updates/app_updates.h"
#include "commands/command_dispatcher.h"
#include "commands/command_table.h"
#include "commands/state_registry.h"
#include "commands/update_host_states.h"
#include "context/app_context.h"
#include "context/updater_configuration.h"
#include "desktop/background_monitor.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_states.h"
#include "desktop/settings_file.h"
#include "desktop/tray_pause.h"
#include "desktop_lifecycle/desktop_launch_state.h"
#include "desktop_lifecycle/gtk_file_dialogs.h"
#include "desktop_lifecycle/launch_at_login.h"
#include "desktop_lifecycle/own_executable.h"
#include "desktop_lifecycle/system_tray.h"
#include "desktop_lifecycle/xdg_autostart.h"
#include "commands/desktop_storage_maintenance.h"
#include "diagnostics/log_storage.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "shell/instance_fallback.h"
#include "shell/loopback_asset_server.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "window_placement/window_placement.h"

namespace corvanta::shell {
namespace {

namespace desktop_lifecycle = corvanta::desktop_lifecycle;
using desktop_lifecycle::DesktopLaunchState;
using window_placement::WindowPlacement;

// How long after ready() the window is revealed even if the page has not reported that it loaded.
constexpr unsigned kRevealDelayMs = 750;
constexpr std::string_view kHiddenLine = "[Corvanta Desktop] main window hidden; receivers remain available";

// Carries nothing but the main window's label, so one object can serve whichever MainWindow is
// current.
class ShellWindow : public commands::CommandWindow {
 public:
  std::string label() const override { return std::string(context::kMainWindowLabel); }
};

class DesktopApp;

// What the command bodies may ask of this shell.
class WindowCommandShell : public commands::CommandShell {
 public:
  explicit WindowCommandShell(DesktopApp& app) : app_(app) {}
  // Points at the member below, which configure() fills before the dispatcher exists.
  const app_updates::AppUpdateHost* app_update_host() const override { return &host; }
  file_dialogs::FileDialogService* file_dialogs() const override { return &dialogs_; }
  std::expected<void, std::string> allow_asset_file(const std::filesystem::path& file) override;
  std::string asset_url_prefix() const override;
  std::expected<void, std::string> reveal_main_window() override;

  app_updates::AppUpdateHost host;

 private:
  // Runs on the main loop's thread, where the window lives.
  GtkWindow* find_window(std::string_view label) const;

  DesktopApp& app_;
  // Mutable because file_dialogs() is const yet hands out a pointer that can be written through.
  // The lambda holds `this`, so the shell must stay at one address.
  mutable desktop_lifecycle::GtkFileDialogs dialogs_{[this](std::string_view label) { return find_window(label); }};
};

// Owns the states, the dispatcher, the window, the tray and the media server. Callbacks, a timer
// and the signal handlers hold its address, so it must neither move nor die while the loop runs;
// run_desktop_app keeps it on its stack until after the loop.
class DesktopApp {
 public:
  DesktopApp(std::unique_ptr<const context::AppContext> context, bool background)
      : context_(std::move(context)), launch_(std::make_shared<DesktopLaunchState>(background)) {}

  // Steps of the start-up before the loop: the states, the dispatcher.
  void configure();
  // The loop is ready: the window, the setup hook, then Ready.
  [[nodiscard]] std::expected<void, std::string> on_ready();

  std::expected<void, std::string> open_main_window(bool show);
  std::expected<void, std::string> reveal_main_window();
  void handle_second_instance(const std::vector<std::string>& arguments);
  void request_exit(int code);
  void run_exit_steps();

  // Borrowed: run_desktop_app holds the reference and drops it at the end. It stays null until
  // then set, so its users check it.
  void set_application(GApplication* application) { application_ = application; }
  // The fallback is moved to its final place before it starts to listen. Launches it receives take
  // the same path as those that come over D-Bus.
  void set_fallback(InstanceFallback fallback) {
    fallback_.emplace(std::move(fallback));
    fallback_->listen([this](HandedOver launch) { handle_second_instance(launch.arguments); });
  }
  void give_up_single_instance();
  int exit_code() const { return exit_code_; }
  commands::AssetScope& asset_scope() { return scope_; }
  // Set before the window is built, never changed until the exit stops it.
  const LoopbackAssetServer* media_origin() const { return media_.get(); }
  void stop_media_origin() { media_.reset(); }
  // started_ is set at the top of on_ready and never cleared, so a command line that arrives after
  // a failed start does not start everything again.
  bool started() const { return main_ != nullptr || started_; }
  GtkWindow* main_gtk_window() const { return main_ ? main_->gtk() : nullptr; }
  // From here on main_lookup() and main_gtk_window() answer null, and a tray refresh still in the
  // queue finds no tray and does nothing.
  void destroy_window() {
    tray_.reset();
    main_.reset();
  }

 private:
  std::expected<void, std::string> setup_desktop_app();
  void start_media_origin();
  std::expected<void, std::string> build_tray();
  void ready();
  void close_requested();
  std::unique_ptr<MainWindow> build_window(const context::WindowConfig& config);
  window_placement::MainWindowLookup main_lookup();

  std::unique_ptr<const context::AppContext> context_;
  GApplication* application_ = nullptr;
  std::optional<InstanceFallback> fallback_;

  // Managed states, registered in this order by configure().
  commands::StateRegistry registry_;
  std::shared_ptr<app_updates::PendingAppUpdate> pending_ = std::make_shared<app_updates::PendingAppUpdate>();
  std::shared_ptr<desktop::DesktopStates> states_ = std::make_shared<desktop::DesktopStates>();
  std::shared_ptr<DesktopLaunchState> launch_;
  std::shared_ptr<WindowPlacement> placement_ = std::make_shared<WindowPlacement>();

  // Receives a reference to an object still under construction, so its constructor may store the
  // reference but not use it.
  WindowCommandShell shell_{*this};
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;
  std::shared_ptr<ShellWindow> command_window_ = std::make_shared<ShellWindow>();
  // Declared before media_ and so destroyed after it: the server must not outlive the scope it
  // serves.
  commands::AssetScope scope_;
  std::unique_ptr<LoopbackAssetServer> media_;  // serves scope_
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<desktop_lifecycle::SystemTray> tray_;
  // login_.service points into this optional, so it must not be reset or filled again while login_
  // is in use.
  std::optional<desktop_lifecycle::XdgAutostartService> login_service_;
  desktop_lifecycle::LaunchAtLoginApp login_;
  int exit_code_ = 0;
  bool started_ = false;
  // Set by the first exit request, so that the exit steps and the quit are not started again by a
  // second one.
  bool exiting_ = false;
};

// Null for any other label, and for the main window while it does not exist.
GtkWindow* WindowCommandShell::find_window(std::string_view label) const {
  return label == context::kMainWindowLabel ? app_.main_gtk_window() : nullptr;
}

// With a media server, the file is added to the scope that the server serves; without one, the
// base class decides. asset_url_prefix() tests the same condition, and the two must agree, or a
// page would ask for the file where it was not allowed.
std::expected<void, std::string> WindowCommandShell::allow_asset_file(const std::filesystem::path& file) {
  if (app_.media_origin() == nullptr) return CommandShell::allow_asset_file(file);
  app_.asset_scope().allow(file);
  return {};
}

std::string WindowCommandShell::asset_url_prefix() const {
  const LoopbackAssetServer* media = app_.media_origin();
  return media != nullptr ? media->url_prefix() : CommandShell::asset_url_prefix();
}

// From the sync lane: the reveal runs where the window lives. A loop that has
// ended answers nothing, so the wait is bounded.
std::expected<void, std::string> WindowCommandShell::reveal_main_window() {
  // Shared with the posted function, which may run after the wait below has given up: its
  // set_value then still finds a living promise.
  auto outcome = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = outcome->get_future();
  post_to_main_thread([this, outcome] { outcome->set_value(app_.reveal_main_window()); });
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // A timeout gives the same text as a missing window. The reveal is not cancelled and may still
    // happen later.
    return std::unexpected(std::string("main window is not available"));
  }
  return answer.get();
}

// Must run once, before the main loop. It creates the receiver states first, registers them next
// and builds the dispatcher last, so that no command can be dispatched before the states are in
// place. The tray's menu items are the exception: build_tray() registers them.
void DesktopApp::configure() {
  states_->sessions = std::make_shared<desktop::BackupSpaceReceiverSessions>();
  states_->session = std::make_shared<desktop::ReceiverSession>();
  states_->tray = std::make_shared<desktop::TrayReceiverRuntime>();
  states_->single_folder = std::make_shared<desktop::SingleFolderReceiver>();
  states_->background = desktop::new_background_transfer_runtime();
  registry_.add(commands::kPendingAppUpdateState, pending_);
  registry_.add(commands::kReceiverSessionState, states_->session);
  registry_.add(commands::kNativeReceiverHandleState, states_->single_folder);
  registry_.add(commands::kBackupSpaceReceiverSessionsState, states_->sessions);
  registry_.add(commands::kBackgroundTransferRuntimeState, states_->background);
  registry_.add(commands::kTrayReceiverRuntimeState, states_->tray);
  registry_.add(commands::kDesktopLaunchStateState, launch_);
  registry_.add(commands::kWindowPlacementState, placement_);
  registry_.add(commands::kDesktopStatesState, states_);

  // The launch-at-login service: the program's own executable with "--background".
  login_.executable = desktop_lifecycle::own_executable_path();
  // Without a path to the own executable, no launch-at-login service is created.
  if (login_.executable) {
    login_service_.emplace(*login_.executable, desktop_lifecycle::autostart_folders_from_environment());
    login_.service = &*login_service_;
  }

  const desktop::DesktopStates& states = *states_;
  app_updates::AppUpdateHost& host = shell_.host;
  host.context = {context_->plugins, std::string(context_->package.version), std::string(context::update_ca_file())};
  commands::lend_desktop_states_to_updates(host, states);
  // From an update task: the placement is read where the window lives.
  host.run_exit_steps = [this] { run_on_main_thread_and_wait([this] { run_exit_steps(); }); };
  host.give_up_single_instance = [this] { run_on_main_thread_and_wait([this] { give_up_single_instance(); }); };

  commands::DispatcherOptions options;
  options.read_settings = commands::desktop_settings_reader();
  // Holds a pointer to shell_, which is declared earlier and therefore outlives it.
  dispatcher_ = std::make_unique<commands::CommandDispatcher>(
      commands::command_table(), commands::CommandApp{registry_, &shell_}, std::move(options));
}

// Looks at main_ on each call instead of keeping a window pointer, so a lookup made after the
// window is gone gives null and not a dangling pointer.
window_placement::MainWindowLookup DesktopApp::main_lookup() {
  return [this]() -> window_placement::PlacementWindow* { return main_ ? &main_->placement() : nullptr; };
}

// Connects a new window to this object: its events come back as method calls, its page's commands
// go to dispatcher_. The media origin is read once, here, so start_media_origin() must have run
// before; otherwise the window gets an empty origin for good.
std::unique_ptr<MainWindow> DesktopApp::build_window(const context::WindowConfig& config) {
  MainWindowEvents events;
  events.close_requested = [this] { close_requested(); };
  events.placement_changed = [this] { window_placement::schedule_window_placement_save(*placement_, main_lookup()); };
  events.page_loaded = [this] {
    // The outcome is dropped because a page load has no caller to report to.
    post_to_main_thread([this] { (void)reveal_main_window(); });
  };
  BridgeHandlers bridge;
  bridge.dispatch = [this](commands::CommandCall& call) { return dispatcher_->dispatch_invoke_command(call); };
  bridge.window_operation = [this](WindowOperation operation) {
    // main_ stays null until the constructor below has returned, so an operation that arrives
    // earlier is ignored.
    if (main_) main_->perform(operation);
  };
  bridge.window = command_window_;
  return std::make_unique<MainWindow>(*context_, config, std::move(events), std::move(bridge),
                                      media_ ? media_->origin() : std::string());
}

// Without it the window runs on; only videos do not play.
void DesktopApp::start_media_origin() {
  auto started = LoopbackAssetServer::start(scope_);
  if (!started) {
    std::fprintf(stderr, "[Corvanta Desktop] video preview is unavailable: %s\n", started.error().c_str());
    return;
  }
  media_ = std::move(*started);
}

// The order matters: the window needs the media origin, the tray and the placement need the
// window, and the background work starts last. A failed setup is returned and ends the program,
// but a failure inside ready() is just printed.
std::expected<void, std::string> DesktopApp::on_ready() {
  started_ = true;
  start_media_origin();
  main_ = build_window(context_->window);
  if (auto setup = setup_desktop_app(); !setup) return setup;
  ready();
  return {};
}

// A missing window or tray stops the start-up, while trouble with launch at login is reported and
// passed over. The window was already built by on_ready(), so the call below restores its
// placement and leaves it hidden or shown as it is.
std::expected<void, std::string> DesktopApp::setup_desktop_app() {
  if (auto opened = open_main_window(false); !opened) return opened;
  // The updater's endpoint and key come from the context (shell_.host above).
  if (auto built = build_tray(); !built) return built;
  if (auto reconciled = desktop_lifecycle::reconcile_launch_at_login(login_); !reconciled) {
    std::fprintf(stderr, "[Corvanta Desktop] launch at login needs attention: %s\n", reconciled.error().c_str());
  }
  return {};
}

std::expected<void, std::string> DesktopApp::build_tray() {
  auto folder = private_runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  // Without a tray host AppIndicator falls back to a status icon, and its search
  // for the icon folder among the theme's folders reads past the list's end unless
  // it finds the folder there: put it there first.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder->c_str());
  desktop_lifecycle::TrayCallbacks callbacks;
  callbacks.open_main_window = [this] { (void)open_main_window(true); };
  callbacks.request_exit = [this](int code) { request_exit(code); };
  auto tray = desktop_lifecycle::build_system_tray(*states_, std::move(callbacks), *folder);
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  // Before any command runs: the page's first message comes later on this thread.
  registry_.add(commands::kTrayMenuItemsState, tray_->menu_items());
  // May be called from other threads, so it posts the work. The tray is checked when the posted
  // function runs, since it may have been destroyed in the meantime.
  states_->refresh_tray = [this] {
    post_to_main_thread([this] {
      if (tray_) desktop_lifecycle::refresh_tray_receiver_status(*tray_, *states_);
    });
  };
  return {};
}

void DesktopApp::ready() {
  // std::thread throws when the system cannot start another thread, and the program then aborts
  // instead of running without maintenance.
  try {
    std::thread maintenance(
        [] { diagnostics::run_storage_maintenance_thread(commands::desktop_storage_maintenance_hooks()); });
    // Nothing waits for this thread. Its function captures nothing of this object, so it does not
    // depend on how long the object lives.
    maintenance.detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  desktop::start_background_monitor(*states_);
  // If this fails the program keeps running, but the reveal timer below is not set.
  if (auto opened = open_main_window(false); !opened) {
    std::fprintf(stderr, "[Corvanta Desktop] main window failed: %s\n", opened.error().c_str());
    return;
  }
  g_timeout_add(
      kRevealDelayMs,
      [](gpointer data) -> gboolean {
        (void)static_cast<DesktopApp*>(data)->reveal_main_window();
        // Makes the timer fire once.
        return G_SOURCE_REMOVE;
      },
      this);
}

// With `show` the window is brought to the front whatever the launch mode; without it, the window
// is created if needed and placed, and its visibility is left alone. The placement is restored
// before showing, so that the window does not appear in one place and then jump to another.
std::expected<void, std::string> DesktopApp::open_main_window(bool show) {
  if (show) desktop_lifecycle::note_explicit_open(*launch_);
  // on_ready() normally has built the window; this covers a call that finds none, using the
  // fallback configuration.
  if (!main_) main_ = build_window(fallback_main_window_config());
  window_placement::restore_window_placement(*placement_, main_->placement());
  if (show) main_->show_unminimize_focus();
  return {};
}

// Unlike open_main_window(true), this asks the launch state first, so a window meant to stay in
// the background is left hidden. It is called by the page load, the timer and commands alike; once
// the window is visible, further calls change nothing.
std::expected<void, std::string> DesktopApp::reveal_main_window() {
  // An empty value means that there is no window, which is different from a hidden one.
  const std::optional<bool> visible = main_ ? std::optional<bool>(main_->is_visible()) : std::nullopt;
  switch (desktop_lifecycle::reveal_decision(*launch_, visible)) {
    case desktop_lifecycle::RevealDecision::kLeaveHidden:
    case desktop_lifecycle::RevealDecision::kAlreadyVisible:
      return {};
    case desktop_lifecycle::RevealDecision::kNotAvailable:
      return std::unexpected(std::string("main window is not available"));
    // main_ is used here without a check, so reveal_decision must not answer kShow when `visible`
    // is empty.
    case desktop_lifecycle::RevealDecision::kShow:
      window_placement::restore_window_placement(*placement_, main_->placement());
      main_->show_unminimize_focus();
      return {};
  }
  return {};
}

// Saves the placement while the window is still on screen, then marks it hidden and hides it.
// Nothing here asks for an exit, so the loop runs on.
void DesktopApp::close_requested() {
  window_placement::save_window_placement(*placement_, main_lookup());
  launch_->main_window_hidden.store(true);
  if (main_) main_->hide();
  // Printing through data() works because the view covers a whole string literal, which ends in a
  // NUL.
  std::fprintf(stderr, "%s\n", kHiddenLine.data());
}

// A second launch with the background flag leaves the window as it is; any other one shows it.
void DesktopApp::handle_second_instance(const std::vector<std::string>& arguments) {
  std::vector<std::string_view> views(arguments.begin(), arguments.end());
  if (desktop_lifecycle::is_background_launch(views)) return;
  (void)open_main_window(true);
}

// Can run several times: on an exit request, for an update and again after the loop. Each step
// must therefore bear being repeated. The placement can only be saved while the window exists, so
// this comes before destroy_window().
void DesktopApp::run_exit_steps() {
  window_placement::save_window_placement(*placement_, main_lookup());
  desktop::stop_background_monitor(*states_);
  desktop::stop_all_receivers(*states_);
}

void DesktopApp::request_exit(int code) {
  // Stored before the check, so the latest request decides the code: after request_exit(0), a
  // request with the start-up failure code makes the program return that code, though the steps
  // are not started again.
  exit_code_ = code;
  if (exiting_) return;
  exiting_ = true;
  run_exit_steps();  // exit requested; the exit after the loop runs them again
  if (application_ != nullptr) g_application_quit(application_);
}

// Lets another process become the single instance while this one is still running. The fallback
// gives up its claim, and closing the bus connection makes the bus release the application's name.
// Without a session bus there is no connection to close.
void DesktopApp::give_up_single_instance() {
  if (fallback_) fallback_->give_up();
  if (application_ != nullptr) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(application_)) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
  }
}

// Returns the full list, program name included. The strings are copied, so the array from GLib can
// be freed before returning.
std::vector<std::string> command_line_arguments(GApplicationCommandLine* line) {
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> arguments;
  // An argument that is not valid text never counts as "--background".
  for (gint i = 0; i < argc; ++i) arguments.emplace_back(g_utf8_validate(argv[i], -1, nullptr) ? argv[i] : "");
  g_strfreev(argv);
  return arguments;
}

// Runs in the primary instance, once for its own launch and once for each launch that GApplication
// forwards. The first call starts the program and the others are second launches. The returned 0
// is the exit status of the launch that sent the command line.
gint on_command_line(GApplication* application, GApplicationCommandLine* line, gpointer data) {
  auto& app = *static_cast<DesktopApp*>(data);
  if (app.started()) {
    app.handle_second_instance(command_line_arguments(line));
    return 0;
  }
  // Keeps the loop alive after this handler returns. Without a hold, GApplication sees nothing in
  // use and ends the run, since the window is not registered with it. The hold is not released;
  // g_application_quit ends the loop regardless.
  g_application_hold(application);
  if (auto ready = app.on_ready(); !ready) {
    std::fprintf(stderr, "error while running Corvanta Desktop: %s\n", ready.error().c_str());
    // The failure code travels through exit_code_, because run_desktop_app ignores what
    // g_application_run returns for the primary instance.
    app.request_exit(kStartupFailureExitCode);
  }
  return 0;
}

// GLib calls this from the main loop and not inside the signal handler, so it may lock, allocate
// and save. It stays installed, so a repeated signal does not fall back to killing the process
// during the exit.
gboolean on_exit_signal(gpointer data) {
  static_cast<DesktopApp*>(data)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

int fail_build(std::string_view description) {
  // The precision bounds the output, since a string_view need not end in a NUL.
  std::fprintf(stderr, "error while building Corvanta Desktop: %.*s\n", static_cast<int>(description.size()),
               description.data());
  return kStartupFailureExitCode;
}

// Gives an empty text instead of throwing, for example when the current folder has been deleted.
std::string working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

}  // namespace

// Each early return happens before the loop starts, and each one after g_application_new drops the
// application's reference first. A process that finds another instance hands over its arguments
// and leaves without calling configure().
int run_desktop_app(int argc, char** argv) {
  auto context = context::run_app_context_thread(context::embedded_asset_set());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return kStartupFailureExitCode;
  }
  native_receiver::runtime::ignore_sigpipe();
  const bool background = desktop_lifecycle::is_background_launch(argc, argv);
  DesktopApp app(std::move(*context), background);

  // Building the application: the display, then the single instance.
  const std::string app_id(context::kAppIdentifier);
  // The window's WM_CLASS (both halves) and its Wayland app id are the application
  // id, the installed desktop entry's name, so that docks group the window with its
  // launcher. GTK would take them from the executable's name (and capitalise the
  // class, which its start-up sets again).
  g_set_prgname(app_id.c_str());
  // GTK is shown the program name alone, so it neither interprets nor removes the user's
  // arguments, which are still needed whole below.
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return fail_build("unable to open a display for GTK");
  gdk_set_program_class(app_id.c_str());
  // With this flag, arguments reach the primary instance through the "command-line" signal,
  // wherever the launch took place.
  GApplication* application = g_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  // Registered explicitly, ahead of g_application_run, because the remote check and the bus check
  // below need the answer now.
  if (!g_application_register(application, nullptr, &error)) {
    // Copied before the error that owns the message is freed.
    const std::string description = error != nullptr ? error->message : "unable to register the application";
    g_clear_error(&error);
    g_object_unref(application);
    return fail_build(description);
  }
  if (g_application_get_is_remote(application)) {
    // The running instance's handle_second_instance gets our arguments.
    const int status = g_application_run(application, argc, argv);
    g_object_unref(application);
    return status;
  }
  if (g_application_get_dbus_connection(application) == nullptr) {
    // No session bus: GApplication is unique no more; the lock decides.
    auto taken = InstanceFallback::take(app_id);
    // Two layers of answer: an error means the lock could not be tried, an empty value means
    // another process holds it.
    if (!taken) {
      g_object_unref(application);
      return fail_build(taken.error());
    }
    if (!*taken) {
      HandedOver launch{working_directory(), {argv, argv + argc}};
      auto handed = hand_over_to_primary(app_id, launch);
      g_object_unref(application);
      if (!handed) std::fprintf(stderr, "[Corvanta Desktop] %s\n", handed.error().c_str());
      // A hand-over that fails is printed, but the launch still ends with 0.
      return 0;
    }
    app.set_fallback(std::move(**taken));
  }
  app.set_application(application);
  // Must come before the loop, since on_ready() builds a window whose commands go to the
  // dispatcher made here.
  app.configure();
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &app);
  g_unix_signal_add(SIGTERM, on_exit_signal, &app);
  g_unix_signal_add(SIGINT, on_exit_signal, &app);
  g_unix_signal_add(SIGHUP, on_exit_signal, &app);

  (void)g_application_run(application, argc, argv);
  app.run_exit_steps();  // the exit: finds nothing left to do after an exit request
  // The window goes after the last placement save and before the server it loads media from. The
  // application is released last, because `app` still holds a plain pointer to it.
  app.destroy_window();
  app.stop_media_origin();
  g_object_unref(application);
  return app.exit_code();
}

}  // namespace corvanta::shell
