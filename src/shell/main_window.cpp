/*
 * Wraps a web view in a GTK window with its own resize border, and turns GTK signals into the
 * callbacks of MainWindowEvents. The view sits in an event box whose border strip picks up presses
 * and motion; edge_at() maps a point there to the edge used for both the drag and the cursor. The
 * signal handlers hold the address of events_, so the object must stay where it was built. All of
 * this calls GTK and belongs on its main thread.
 */
#include "shell/main_window.h"

#include <string>

namespace corvanta::shell {
namespace {

// The edge under a point of the border, or nothing inside it.
std::optional<GdkWindowEdge> edge_at(GtkWidget* border, double x, double y) {
  const int width = gtk_widget_get_allocated_width(border);
  const int height = gtk_widget_get_allocated_height(border);
  const int grip = kResizeBorderPixels * 3;  // corners are easier to hit than edges
  const bool left = x < kResizeBorderPixels, right = x >= width - kResizeBorderPixels;
  const bool top = y < kResizeBorderPixels, bottom = y >= height - kResizeBorderPixels;
  const bool near_left = x < grip, near_right = x >= width - grip;
  const bool near_top = y < grip, near_bottom = y >= height - grip;
  // Corners go first, since a corner point lies on an edge too. At y = 0 and x = 2 *
  // kResizeBorderPixels, top and near_left hold though left does not, which gives north-west. One
  // test of each pair is a true border test, so a point further in yields no edge even where both
  // near flags hold.
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
  }
  return "default";
}

gboolean on_border_press(GtkWidget* border, GdkEventButton* event, gpointer data) {
  // GTK reports double and triple clicks as further press events; only the plain primary press
  // starts a drag.
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  auto edge = edge_at(border, event->x, event->y);
  if (!edge) return FALSE;
  // The drag is handed to the window manager, which needs root coordinates rather than the
  // border's own.
  gtk_window_begin_resize_drag(GTK_WINDOW(data), *edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean on_border_motion(GtkWidget* border, GdkEventMotion* event, gpointer) {
  auto edge = edge_at(border, event->x, event->y);
  GdkWindow* window = gtk_widget_get_window(border);
  GdkCursor* cursor =
      edge ? gdk_cursor_new_from_name(gdk_window_get_display(window), cursor_name(*edge)) : nullptr;
  // A null cursor falls back to the parent window's. The window keeps its own reference, so the
  // one made here is dropped next.
  gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<MainWindowEvents*>(data)->close_requested();
  return TRUE;  // never destroyed by a close: hidden instead
}

// Runs for moves as well as resizes; FALSE lets GTK go on handling the event.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  static_cast<MainWindowEvents*>(data)->placement_changed();
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) { static_cast<MainWindowEvents*>(data)->placement_changed(); }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<MainWindowEvents*>(data)->page_loaded();
}

}  // namespace

// Sets only the size; the other fields keep the defaults of WindowConfig.
context::WindowConfig fallback_main_window_config() {
  context::WindowConfig config;
  config.width = 1120;
  config.height = 760;
  return config;
}

MainWindow::MainWindow(const context::AppContext& context, const context::WindowConfig& config,
                       MainWindowEvents events, BridgeHandlers bridge, std::string_view media_origin)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      view_(create_app_web_view(web_view_folders(), media_origin)),
      placement_(window_),
      events_(std::move(events)) {
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (context.default_window_icon) gtk_window_set_icon(window_, context.default_window_icon.get());

  GtkWidget* border = gtk_event_box_new();
  gtk_container_set_border_width(GTK_CONTAINER(border), kResizeBorderPixels);
  // An event box does not ask by itself for motion without a pressed button; without this mask the
  // cursor would not follow the edges.
  gtk_widget_add_events(border, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(border, "button-press-event", G_CALLBACK(on_border_press), window_);
  g_signal_connect(border, "motion-notify-event", G_CALLBACK(on_border_motion), nullptr);
  gtk_container_add(GTK_CONTAINER(border), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), border);
  gtk_widget_show_all(border);  // the window itself stays hidden

  // Connected before load(), so that the first page's finish is reported as well.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), &events_);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), &events_);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), &events_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), &events_);
  // Installed before the load, so that the first page already finds the bridge.
  install_script_bridge(view_, std::move(bridge));
  load(config.url);
}

MainWindow::~MainWindow() {
  // Disconnected first, because destroying the window can emit signals whose handlers would call
  // into events_. The match is by data pointer, so it must be the same &events_ that was given on
  // connecting.
  g_signal_handlers_disconnect_by_data(window_, &events_);
  g_signal_handlers_disconnect_by_data(view_, &events_);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::load(std::string_view page) { webkit_web_view_load_uri(view_, app_page_url(page).c_str()); }

// Each step covers one state the window may be in: hidden, minimized, or behind other windows.
void MainWindow::show_unminimize_focus() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

// Reads the widget's own flag, not what the user sees: a minimized or covered window counts as
// visible.
bool MainWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

void MainWindow::perform(WindowOperation operation) {
  switch (operation) {
    case WindowOperation::kClose:
      // Nothing is hidden here: the callback decides what a close does, just as for on_delete().
      events_.close_requested();
      return;
    case WindowOperation::kMinimize:
      gtk_window_iconify(window_);
      return;
    case WindowOperation::kToggleMaximize:
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
      return;
    case WindowOperation::kStartDragging: {
      // The message comes from the web process after the press: take the pointer as it is now.
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
      gint x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      // There is no press event at hand to take a time from, hence GDK_CURRENT_TIME.
      gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
      return;
    }
    case WindowOperation::kSetThemeLight:
      // Changes the default GtkSettings of the process, so the effect is not limited to this
      // window.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
      return;
  }
}

}  // namespace corvanta::shell
