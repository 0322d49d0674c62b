// The window "main" in-process under a virtual X display: the page of the
// embedded content in WebKit, reached through the script message handler over a
// real command dispatcher; what the page may not do (leave its origin, reach the
// network, open frames of another origin); and the main loop staying free while a
// synchronous command runs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "commands/command_dispatcher.h"
#include "commands/command_table.h"
#include "commands/reply_json.h"
#include "context/app_context.h"
#include "desktop/background_monitor.h"
#include "desktop/desktop_states.h"
#include "shell/main_window.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP listener on 127.0.0.1 that counts the connections it is offered.
class CountingListener {
 public:
  // The port is left at 0, so bind picks a free one and getsockname reads it back. The socket
  // listens before the thread starts, so a connection made right after construction is queued and
  // not refused.
  CountingListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 16);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int peer = accept(fd_, nullptr, nullptr);
        if (peer < 0) return;
        // A connection accepted once the stop was requested is not counted.
        if (!stop.stop_requested()) ++connections_;
        close(peer);
      }
    });
  }
  // The stop request comes first so that the loop sees it on waking. shutdown then wakes the
  // blocked accept, which close alone would not do on Linux. thread_ joins in its own destructor,
  // after this body.
  ~CountingListener() {
    thread_.request_stop();
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }

 private:
  int fd_;
  int port_ = 0;
  // Written by the accept thread and read by the test.
  std::atomic<int> connections_{0};
  std::jthread thread_;
};

// The states the commands of these calls reach, registered as start-up does.
struct States {
  commands::StateRegistry registry;
  std::shared_ptr<desktop::DesktopStates> desktop = std::make_shared<desktop::DesktopStates>();
  // The fields are filled before they are registered, so the registry is handed real objects and
  // not null pointers. Each object goes both into the DesktopStates and under a key of its own, so
  // a command meets the same state by either way.
  States() {
    desktop->sessions = std::make_shared<desktop::BackupSpaceReceiverSessions>();
    desktop->session = std::make_shared<desktop::ReceiverSession>();
    desktop->tray = std::make_shared<desktop::TrayReceiverRuntime>();
    desktop->single_folder = std::make_shared<desktop::SingleFolderReceiver>();
    desktop->background = desktop::new_background_transfer_runtime();
    // Receivers on loopback: the tests run without a home network.
    desktop->local_address = []() -> std::expected<std::string, std::string> { return "127.0.0.1"; };
    registry.add(commands::kReceiverSessionState, desktop->session);
    registry.add(commands::kNativeReceiverHandleState, desktop->single_folder);
    registry.add(commands::kBackupSpaceReceiverSessionsState, desktop->sessions);
    registry.add(commands::kBackgroundTransferRuntimeState, desktop->background);
    registry.add(commands::kTrayReceiverRuntimeState, desktop->tray);
    registry.add(commands::kDesktopStatesState, desktop);
  }
};

// The window that the bridge names as the caller of a command; its label is all that it supplies.
class TestWindow : public commands::CommandWindow {
 public:
  std::string label() const override { return "main"; }
};

// Runs the main loop until `done` holds or `limit` passes.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // limit of 0. A condition that is never true turns this into a pause that keeps the main loop
  // running, which several tests use.
  while (!done()) {
    if (Clock::now() > deadline) return false;
    // Does not block when no event is pending, so the deadline is still checked on an idle loop.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The body of an async function run in the page; its result as JSON, or the
// script's error prefixed with "error: ".
std::string run_in(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit = 20s) {
  std::optional<std::string> result;
  struct Job {
    std::optional<std::string>* result;
  };
  // Handed over to the callback, whose unique_ptr frees it on both of its return paths.
  auto* job = new Job{&result};
  // The text is the body of an async function, so it needs `return` to give a value and may use
  // `await`. The length -1 means that the text ends at its null character.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* outcome, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), outcome, &error);
        // No value means that the script threw or that its promise was rejected.
        if (value == nullptr) {
          *job->result = std::string("error: ") + (error != nullptr ? error->message : "?");
          g_clear_error(&error);
          return;
        }
        // undefined has no JSON form, so it is reported as a bare word. A string result keeps its
        // JSON quotes, which is why callers compare with "\"refused\"" and not "refused".
        gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        *job->result = json != nullptr ? json : "undefined";
        g_free(json);
        g_object_unref(value);
      },
      job);
  // The callback is delivered by the main loop, so the loop has to turn here for a result to
  // arrive.
  if (!spin_until([&] { return result.has_value(); }, limit)) return "timeout";
  return *result;
}

// HOME must be set, and the tests overwrite the settings file they find below it.
std::filesystem::path settings_path() {
  return std::filesystem::path(std::getenv("HOME")) / "Pictures/Corvanta Library/settings/desktop-settings.json";
}

// The settings the calls read: one space whose name could break out of a script text.
constexpr const char* kSuiteSettings =
    R"({"backup_spaces":[{"id":"space-1","name":"a\"b</script>\u2028c\\d",)"
    R"("path":"/nonexistent/space","created_at":"2026-01-01T00:00:00Z",)"
    R"("updated_at":"2026-01-01T00:00:00Z"}]})";

// Builds a new window over the real command table for each test. A call goes from the page's
// script through the message handler to bridge.dispatch, which picks a dispatcher, and the reply
// returns to the page while the main loop turns. The settings file is shared by the whole suite,
// so a test that changes it has to put it back.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(settings_path().parent_path());
    testing::write_file(settings_path(), kSuiteSettings);
  }

  void SetUp() override {
    context_ = context::generate_app_context(context::embedded_asset_set());
    commands::DispatcherOptions options;
    options.read_settings = commands::desktop_settings_reader();
    dispatcher_ = std::make_unique<commands::CommandDispatcher>(commands::command_table(),
                                                                commands::CommandApp{states_.registry, nullptr},
                                                                std::move(options));
    // A test-only command in a table of its own, which leaves the real command table as it is. The
    // sleep blocks whichever thread runs it, and the page receives null as the reply.
    hold_table_.push_back(commands::sync_command("hold_four_seconds", {}, [](const auto&, const auto&) {
      std::this_thread::sleep_for(4s);
      return commands::CommandResult(std::string(commands::kNullReply));
    }));
    hold_dispatcher_ = std::make_unique<commands::CommandDispatcher>(
        hold_table_, commands::CommandApp{states_.registry, nullptr});
    BridgeHandlers bridge;
    // The probe is counted before it is dispatched, so even a call that the dispatcher would
    // reject leaves a trace.
    bridge.dispatch = [this](commands::CommandCall& call) {
      if (call.name == "foreign_probe") ++foreign_dispatched_;
      if (call.name == "hold_four_seconds") return hold_dispatcher_->dispatch_invoke_command(call);
      return dispatcher_->dispatch_invoke_command(call);
    };
    bridge.window_operation = [](WindowOperation) {};
    bridge.window = std::make_shared<TestWindow>();
    // Only the third event matters here: it counts page loads, so a test can note the count,
    // reload and wait for it to rise.
    MainWindowEvents events{[] {}, [] {}, [this] { ++loads_; }};
    window_ = std::make_unique<MainWindow>(*context_, context_->window, std::move(events), std::move(bridge), std::string());
    window_->show_unminimize_focus();
    // Vue sets __vue_app__ on its container when it mounts, so the check waits for the running
    // interface and not just for a loaded page. A missing #app gives undefined and the wait goes
    // on.
    ASSERT_TRUE(wait_for_script("return document.querySelector('#app')?.__vue_app__ !== undefined", 30s))
        << "the interface never mounted";
  }

  // Runs `body` until it returns true.
  bool wait_for_script(const std::string& body, std::chrono::milliseconds limit) {
    // A script error or a timeout is just another text that is not "true", so it is retried. The
    // limit is checked between runs only, and one run may take up to 20 s by itself.
    return spin_until([&] { return run(body) == "true"; }, limit);
  }

  // The window goes first, while the dispatchers and states behind its bridge still exist. The
  // short spin then lets the main loop handle what the closing left queued before those members
  // are destroyed.
  void TearDown() override {
    window_.reset();
    spin_until([] { return false; }, 50ms);
  }

  std::string run(const std::string& body, std::chrono::milliseconds limit = 20s) {
    return run_in(window_->view(), body, limit);
  }

  // Finds the script that exports invoke by the fixed start and end of its name, so the tests do
  // not depend on the part between. The result is empty when no asset matches.
  std::string bridge_module() const {
    for (const auto& asset : context_->assets.assets) {
      if (asset.path.starts_with("/assets/index-") && asset.path.ends_with(".js")) return std::string(asset.path);
    }
    return {};
  }

  // WebKit gives null while no address is set, and a std::string must not be built from null.
  std::string current_uri() const {
    const char* uri = webkit_web_view_get_uri(window_->view());
    return uri != nullptr ? uri : "";
  }

  // Declared before the dispatchers built over its registry, so it is destroyed after them.
  States states_;
  std::unique_ptr<const context::AppContext> context_;
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;
  std::vector<commands::CommandSpec> hold_table_;
  std::unique_ptr<commands::CommandDispatcher> hold_dispatcher_;
  std::unique_ptr<MainWindow> window_;
  std::atomic<int> foreign_dispatched_{0};
  int loads_ = 0;
};

// The same calls through the window's message handler and through the
// development host give the same values: replies as values, failures as texts.
TEST_F(WindowTest, TheBridgeGivesTheDevelopmentHostsValues) {
  // The payload is JSON text that is pasted into a script and also into a single-quoted shell
  // argument, so neither field may contain a single quote.
  struct Call {
    std::string name;
    std::string payload;
  };
  // The rows mix plain calls, a call with an argument, a name in the wrong case and an array where
  // others pass an object. No outcome is written down, since the two hosts only have to agree.
  const Call calls[] = {
      {"desktop_name", "{}"},
      {"get_backup_directory_access", R"({"spaceId":"space-1"})"},
      {"Desktop_name", "{}"},
      {"desktop_settings", "{}"},
      {"desktop_status", "[1,2]"},
  };
  for (const Call& call : calls) {
    const std::string in_window = run("const { invoke } = await import('" + bridge_module() + "');" +
                                      "try { return { value: await invoke('" + call.name + "', " + call.payload +
                                      ") } } catch (error) { return { error } }");
    // The shell appends the exit code after the program's own output, and stderr is dropped so
    // that only the JSON comes before it.
    const std::string printed = testing::run_command(std::string(CORVANTA_DEV_HOST_PROGRAM) + " --invoke '" +
                                                     call.name + "' '" + call.payload + "' 2>/dev/null; echo \"rc=$?\"");
    // Searched from the end, so an "rc=" inside the reply itself is not taken for the exit code.
    const std::size_t rc = printed.rfind("rc=");
    ASSERT_NE(rc, std::string::npos);
    const auto dev_host_value = nlohmann::json::parse(printed.substr(0, rc));
    const bool dev_host_ok = printed.substr(rc) == "rc=0\n";
    // A bare "timeout" or "error: ..." from run is not JSON, so parse throws and the test fails.
    const auto window_value = nlohmann::json::parse(in_window);
    // The exit code picks the key: rc=0 with "Corvanta Desktop" expects {"value":"Corvanta
    // Desktop"}, any other code expects the same output under "error".
    EXPECT_EQ(window_value, (nlohmann::json{{dev_host_ok ? "value" : "error", dev_host_value}})) << call.name;
  }
  EXPECT_EQ(run("const { invoke } = await import('" + bridge_module() + "'); return await invoke('desktop_name')"),
            "\"Corvanta Desktop\"");
}

TEST_F(WindowTest, ThePageStaysOnItsOwnOrigin) {
  CountingListener foreign;
  const std::string own = current_uri();
  // A remote fetch, a frame of another origin, a new window, a navigation away.
  EXPECT_EQ(run("try { await fetch('" + foreign.origin() + "/'); return 'fetched' } catch { return 'refused' }"),
            "\"refused\"");
  run("const frame = document.createElement('iframe'); frame.src = '" + foreign.origin() +
      "/frame'; document.body.append(frame); window.open('" + foreign.origin() + "/popup'); return null");
  run("location.href = '" + foreign.origin() + "/away'; return null");
  // Nothing signals that an attempt was not made, so the frame, the popup and the navigation get
  // this long to reach the listener.
  spin_until([] { return false; }, 1500ms);
  EXPECT_EQ(current_uri(), own);
  // The listener closes connections without answering, so the fetch would fail even if it had
  // connected. Only this count shows that nothing left the page.
  EXPECT_EQ(foreign.connections(), 0);
}

// A page of another origin in the view (put there past the navigation policy,
// which the page itself cannot get past) finds the handler dead: nothing runs and
// nothing answers.
TEST_F(WindowTest, AMessageFromAnotherOriginRunsNothing) {
  const guint decide_policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  // Looks the handler up by its signal alone; 0 would mean that there is nothing to block and the
  // load below would prove nothing.
  const gulong handler = g_signal_handler_find(window_->view(), G_SIGNAL_MATCH_ID, decide_policy, 0, nullptr,
                                               nullptr, nullptr);
  ASSERT_NE(handler, 0u) << decide_policy;
  g_signal_handler_block(window_->view(), handler);
  // The last argument gives the page its origin without fetching from that address. The page
  // reports through its title: a rejected promise or an undefined value reads "no reply", any
  // other value "replied".
  webkit_web_view_load_html(window_->view(),
                            "<script>window.webkit.messageHandlers.corvanta.postMessage({command:'foreign_probe',"
                            "payload:{}}).then((v) => { document.title = v === undefined ? 'no reply' : 'replied' },"
                            "() => { document.title = 'no reply' })"
                            "</script>",
                            "http://127.0.0.1:9/");
  // The application page was the first load and this one is the second.
  ASSERT_TRUE(spin_until([this] { return current_uri().starts_with("http://127.0.0.1:9/") && loads_ >= 2; }, 10s))
      << current_uri() << " loads " << loads_;
  spin_until([] { return false; }, 1000ms);
  EXPECT_EQ(foreign_dispatched_.load(), 0);
  const char* title = webkit_web_view_get_title(window_->view());
  // An empty title fails as well: it would mean that the script did not run or that its promise
  // never settled.
  EXPECT_EQ(std::string(title != nullptr ? title : ""), "no reply");
}

// WebKit words a failed module import its own way ("Importing a module script
// failed."); the boot script still names it "ui-assets" and asks for the reveal.
TEST_F(WindowTest, AnApplicationModuleThatCannotLoadShowsTheFailurePanel) {
  testing::TempDir filters;
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(filters.path().c_str());
  // Blocks any script directly under /assets/ whose name starts with App-, such as
  // /assets/App-x1.js, and leaves the entry script loadable so that it can report the failure.
  const std::string rules = R"([{"trigger":{"url-filter":"/assets/App-[^/]*\\.js"},"action":{"type":"block"}}])";
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  WebKitUserContentFilter* filter = nullptr;
  // Compiling the rules is asynchronous. The callback stores the filter, or null on failure, in
  // which case the wait below runs out.
  webkit_user_content_filter_store_save(
      store, "no-application-module", source, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        *static_cast<WebKitUserContentFilter**>(data) = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(object), result, nullptr);
      },
      &filter);
  ASSERT_TRUE(spin_until([&] { return filter != nullptr; }, 10s));
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(window_->view()), filter);
  // Noted before the reload, so that an earlier load cannot satisfy the wait. The page has to load
  // again because its modules were fetched before the filter was added.
  const int loads = loads_;
  webkit_web_view_reload(window_->view());
  ASSERT_TRUE(spin_until([&] { return loads_ > loads; }, 10s));
  std::string code;
  // The outcome of the wait is not checked here: the comparison below fails with the last text
  // seen, be it null or a script error.
  spin_until([&] {
    code = run("return document.querySelector('.startup-failure code')?.textContent ?? null");
    return code != "null";
  }, 10s);
  EXPECT_EQ(code, "\"ui-assets\"");
  EXPECT_EQ(run("return document.querySelector('[role=alert] h1')?.textContent"), "\"The interface could not start\"");
  webkit_user_content_filter_unref(filter);
  g_bytes_unref(source);
  g_object_unref(store);
}

// A synchronous command runs on the dispatcher's sync lane: the main loop keeps
// its timers and the window keeps painting for the whole four seconds.
TEST_F(WindowTest, ASynchronousCommandLeavesTheMainLoopFree) {
  // Shared by the timer and the draw handler, which both run on the main loop's thread and so need
  // no lock. It lives on the stack, so both are disconnected before the test returns.
  struct Watch {
    Clock::time_point last = Clock::now();
    std::chrono::milliseconds longest_gap{0};
    int draws = 0;
    GtkWidget* window;
  } watch{.window = GTK_WIDGET(window_->gtk())};
  const guint timer = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto& w = *static_cast<Watch*>(data);
        const auto now = Clock::now();
        // A blocked loop delays the next tick, so its length shows up as a gap: a command run on
        // this thread would leave one of about 4000 ms.
        w.longest_gap = std::max(w.longest_gap, std::chrono::duration_cast<std::chrono::milliseconds>(now - w.last));
        w.last = now;
        gtk_widget_queue_draw(w.window);
        return G_SOURCE_CONTINUE;
      },
      &watch);
  // The unary plus turns the lambda into the plain function pointer that G_CALLBACK can cast.
  // Returning FALSE lets the drawing go on.
  const gulong drawn = g_signal_connect_after(window_->gtk(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                                                ++static_cast<Watch*>(data)->draws;
                                                return FALSE;
                                              }),
                                              &watch);
  // Started afresh, so that the time spent on setting up the handlers does not count as a gap.
  watch.last = Clock::now();
  watch.longest_gap = 0ms;
  const auto started = Clock::now();
  const std::string reply =
      run("const { invoke } = await import('" + bridge_module() + "'); return await invoke('hold_four_seconds')", 30s);
  const auto took = Clock::now() - started;
  g_source_remove(timer);
  g_signal_handler_disconnect(window_->gtk(), drawn);
  EXPECT_EQ(reply, "null");
  EXPECT_GE(took, 4s);
  EXPECT_LE(watch.longest_gap.count(), 100) << "the main loop stalled";
  // Four seconds of 10 ms ticks ask for up to about 400 redraws, so 20 is a loose bound that a
  // frozen window would still miss.
  EXPECT_GT(watch.draws, 20);
}


// The pairing dialog in the window: the QR code painted in the window's own
// pixels, and "Copy Code" putting the code on the X clipboard, read back by
// another client while the window serves it.
TEST_F(WindowTest, ThePairingDialogShowsItsQRCodeAndCopiesTheCode) {
  // This folder is created, unlike the path in the suite's settings, because the test needs a
  // space whose receiver becomes ready.
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Pairing Space";
  std::filesystem::create_directories(folder);
  // Its destructor restores the shared settings even when an ASSERT leaves the test early.
  struct RestoreSettings {
    ~RestoreSettings() { testing::write_file(settings_path(), kSuiteSettings); }
  } restore;
  // The folder is pasted into the JSON unescaped, so HOME must not contain quotes or backslashes.
  testing::write_file(settings_path(), R"({"backup_spaces":[{"id":"space-pair","name":"Family","path":")" +
                                           folder.string() +
                                           R"(","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}]})");
  const int loads = loads_;
  webkit_web_view_reload(window_->view());
  ASSERT_TRUE(spin_until([&] { return loads_ > loads; }, 20s));
  ASSERT_TRUE(wait_for_script("return document.querySelector('#app')?.__vue_app__ !== undefined", 30s));

  // An expression and not a statement, so it can be placed inside several scripts. It gives
  // undefined while no button has that text.
  const std::string connect =
      "[...document.querySelectorAll('[data-corvanta-connection-card] button')]"
      ".find((b) => b.textContent.trim() === 'Connect iPhone or iPad')";
  // The button is enabled once the receiver is ready. The script after << runs only if the wait
  // fails.
  ASSERT_TRUE(wait_for_script("const b = " + connect + "; return b !== undefined && !b.disabled", 60s))
      << "the receiver never became ready: "
      << run("const { invoke } = await import('" + bridge_module() + "');"
             "try { return [document.querySelector('[data-corvanta-connection-card]')?.innerText ?? document.body.innerText,"
             " await invoke('backup_space_local_statuses')] } catch (error) { return String(error) }");
  run(connect + ".click(); return null");
  const std::string qr = "document.querySelector('[data-corvanta-connection-dialog] img[data-corvanta-pairing-qr]')";
  // naturalWidth is the image's own width, whatever size the page shows it at, and stays 0 until
  // the image has loaded.
  ASSERT_TRUE(wait_for_script("const img = " + qr + "; return img !== null && img.complete && img.naturalWidth === 768",
                              30s))
      << "the dialog never showed its QR code";
  const std::string code =
      run("return [...document.querySelectorAll('[data-corvanta-pairing-code] .connection-code__part')]"
          ".map((part) => part.textContent).join('')");
  // The text still has its JSON quotes: six digits make 8 characters, and the first non-digit from
  // index 1 is the closing quote at index 7.
  ASSERT_TRUE(code.size() == 8 && code.find_first_not_of("0123456789", 1) == 7) << code;

  // The window's pixels where the page drew the QR: the dark modules beside the light ground.
  // The dialog fades in and the code is painted after it decodes, so under load the
  // first frames may not show it yet: look again until they do, within a bound.
  const auto box = nlohmann::json::parse(
      run("const r = " + qr + ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]"));
  // The box is in page pixels and is used directly as a position in the snapshot, so both must
  // have the same scale.
  const int left = static_cast<int>(box[0].get<double>());
  const int top = static_cast<int>(box[1].get<double>());
  const int side = static_cast<int>(box[2].get<double>());
  ASSERT_GT(side, 100);
  const double area = static_cast<double>(side) * side;
  const std::filesystem::path png = std::filesystem::path(CORVANTA_SCREENSHOT_DIR) / "pairing-dialog-window.png";
  std::filesystem::create_directories(png.parent_path());
  double dark_share = 0;
  double light_share = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Each round waits, takes a new snapshot and measures it. It stops when over 10 % of the square
  // is dark and over 30 % is light, or after 10 s, and the last shares are then judged.
  do {
    spin_until([] { return false; }, 250ms);
    // The web view's visible area as WebKit paints it now.
    cairo_surface_t* surface = nullptr;
    webkit_web_view_get_snapshot(
        window_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          *static_cast<cairo_surface_t**>(data) = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        },
        &surface);
    ASSERT_TRUE(spin_until([&] { return surface != nullptr; }, 10s));
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    GdkPixbuf* shot = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
    cairo_surface_destroy(surface);
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr));
    // The square must lie inside the snapshot, or the loops below would read past its pixels.
    ASSERT_LE(left + side, width);
    ASSERT_LE(top + side, height);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    int dark = 0;
    int light = 0;
    for (int y = top; y < top + side; ++y) {
      for (int x = left; x < left + side; ++x) {
        // Rows are found by the stride and not by width times channels, since a row may end in
        // padding.
        const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
        // The weights add up to 1000, so white gives 255 and black 0. Values from 80 to 200 count
        // as neither, so a half-faded grey of 128 helps neither share.
        const int luminance = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
        if (luminance < 80) ++dark;
        if (luminance > 200) ++light;
      }
    }
    g_object_unref(shot);
    dark_share = dark / area;
    light_share = light / area;
  } while ((dark_share <= 0.1 || light_share <= 0.3) && std::chrono::steady_clock::now() < deadline);
  std::printf("screenshot: %s\n", png.c_str());
  EXPECT_GT(dark_share, 0.1) << "no QR modules where the code is drawn";
  EXPECT_GT(light_share, 0.3) << "no light ground where the code is drawn";

  // "Copy Code": the X clipboard holds the code. The window owns the selection and
  // answers xclip from its main loop, so the loop keeps turning while xclip asks.
  run("[...document.querySelectorAll('[data-corvanta-connection-dialog] button')]"
      ".find((b) => b.textContent.trim() === 'Copy Code').click(); return null");
  ASSERT_TRUE(wait_for_script("return document.querySelector('.notice-line')?.textContent.includes('copied') === true"
                              " || [...document.querySelectorAll('[data-corvanta-connection-dialog] button')]"
                              ".some((b) => b.textContent.trim() === 'Copied')",
                              10s))
      << run("return document.querySelector('.notice-line, .issue-line, [role=alert]')?.textContent ?? null");
  // run_command returns only when xclip has ended, so it needs a thread of its own. The 10 s
  // timeout is shorter than the 15 s wait, so a stuck xclip is ended first and its output still
  // compared.
  auto pasted = std::async(std::launch::async,
                           [] { return testing::run_command("timeout 10 xclip -o -selection clipboard 2>&1"); });
  ASSERT_TRUE(spin_until([&] { return pasted.wait_for(0ms) == std::future_status::ready; }, 15s));
  // `code` still carries its JSON quotes, so the pasted text gets a pair as well.
  EXPECT_EQ("\"" + pasted.get() + "\"", code);
}

}  // namespace
}  // namespace corvanta::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GTK has to be initialised before a test creates a window. This form returns false without a
  // display instead of ending the process, so the reason can be printed.
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("no display: run under under_session.sh\n", stderr);
    return 1;
  }
  return RUN_ALL_TESTS();
}
