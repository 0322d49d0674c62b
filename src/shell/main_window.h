// The window "main": a GTK window without decorations holding the web view
// inside a thin native border that resizes it by its edges (an undecorated GTK
// window has no frame to grab). Created hidden; the run events show and hide it.
// Lives on the main thread.
#pragma once

#include <functional>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context/app_context.h"
#include "shell/script_bridge.h"
#include "shell/web_content.h"
#include "window_placement/gtk_placement_window.h"

namespace corvanta::shell {

inline constexpr int kResizeBorderPixels = 4;

// The window "main" as open_main_window builds it when the shell has none.
context::WindowConfig fallback_main_window_config();

struct MainWindowEvents {
  std::function<void()> close_requested;    // delete-event and the page's close
  std::function<void()> placement_changed;  // moved, resized, scale changed
  std::function<void()> page_loaded;        // each WEBKIT_LOAD_FINISHED
};

class MainWindow {
 public:
  // The page policy admits media from `media_origin` (empty: none beyond its own).
  MainWindow(const context::AppContext& context, const context::WindowConfig& config, MainWindowEvents events,
             BridgeHandlers bridge, std::string_view media_origin);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }
  window_placement::PlacementWindow& placement() { return placement_; }

  // Loads the start page of the embedded content.
  void load(std::string_view page);
  void show_unminimize_focus();
  void hide();
  bool is_visible() const;
  void perform(WindowOperation operation);

 private:
  GtkWindow* window_;
  WebKitWebView* view_;
  window_placement::GtkPlacementWindow placement_;
  MainWindowEvents events_;
};

}  // namespace corvanta::shell
