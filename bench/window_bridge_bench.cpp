// The command bridge inside the window: 1,000 desktop_name calls from the page
// through the script message handler to the dispatcher and back, timed in the
// page. Run on a display with a session bus (bench/bridge_latency.sh does).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "commands/command_dispatcher.h"
#include "commands/command_table.h"
#include "context/app_context.h"
#include "shell/main_window.h"

namespace {

using namespace corvanta;

class BenchWindow : public commands::CommandWindow {
 public:
  std::string label() const override { return "main"; }
};

// Runs `body` as an async function in the page and turns the asynchronous call into a blocking
// one. The result is JSON text, so a returned string keeps its quotes; a failed call gives text
// starting with "error: ", and no reply within the deadline gives nullopt.
std::optional<std::string> run(WebKitWebView* view, const std::string& body) {
  std::optional<std::string> result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* outcome, gpointer data) {
        GError* error = nullptr;
        // A script that throws gives a null value and a filled error, so both the JSON text and
        // the value are checked before use and released separately.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), outcome, &error);
        gchar* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
        *static_cast<std::optional<std::string>*>(data) =
            json != nullptr ? std::string(json) : std::string("error: ") + (error != nullptr ? error->message : "none");
        g_clear_error(&error);
        g_free(json);
        if (value != nullptr) g_object_unref(value);
      },
      &result);
  // The callback is called from inside these main loop iterations, on this thread, so `result`
  // needs no lock. Sleeping here instead would keep the reply from arriving.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!result && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("window_bridge_bench needs a display\n", stderr);
    return 1;
  }
  // The bridge's callback refers to the dispatcher, which is given the registry. Declared in this
  // order, both outlive the window that takes the bridge.
  auto context = context::generate_app_context(context::embedded_asset_set());
  commands::StateRegistry registry;
  commands::CommandDispatcher dispatcher(commands::command_table(), commands::CommandApp{registry, nullptr});
  shell::BridgeHandlers bridge{[&](commands::CommandCall& call) { return dispatcher.dispatch_invoke_command(call); },
                               [](shell::WindowOperation) {}, std::make_shared<BenchWindow>()};
  shell::MainWindow window(*context, context->window, {[] {}, [] {}, [] {}}, std::move(bridge), std::string());
  // The page imports the application's own script by its asset path to reach its `invoke`, so the
  // calls take the route the real page uses.
  std::string module;
  for (const auto& asset : context->assets.assets) {
    if (asset.path.starts_with("/assets/index-") && asset.path.ends_with(".js")) module = asset.path;
  }
  // A document from before the application's page loads can also be complete, so the protocol is
  // tested first; until it matches the script returns false. The expected text has quotes because
  // the answer is JSON.
  while (run(window.view(), "return location.protocol === 'corvanta-app:' && document.readyState") != "\"complete\"") {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Calls are awaited one at a time, so each time is a full round trip. The sort needs its
  // comparator, as JavaScript otherwise orders numbers as text. With 1000 calls, p50 is element
  // 500 and p99 element 990.
  const auto figures = run(window.view(), "const { invoke } = await import('" + module + "');" +
                                              "const times = [];" + "for (let i = 0; i < " + std::to_string(count) +
                                              "; i++) { const t = performance.now(); await invoke('desktop_name');"
                                              " times.push(performance.now() - t) }"
                                              "times.sort((a, b) => a - b);"
                                              "const total = times.reduce((a, b) => a + b, 0);"
                                              "return { calls: times.length, mean_ms: total / times.length,"
                                              " p50_ms: times[Math.floor(times.length / 2)],"
                                              " p99_ms: times[Math.floor(times.length * 0.99)] }");
  std::printf("window message handler desktop_name: %s\n", figures ? figures->c_str() : "no result");
  return figures ? 0 : 1;
}
