/*
 * Builds the indicator and its menu, routes menu clicks to the pause and resume functions or the
 * shell's callbacks, and repaints the entries from the shared pause state. A click reaches
 * forward_tray_menu_event with the Parts pointer, which looks up the entry's id and calls
 * handle_tray_menu_event. The handler does not touch the labels itself;
 * refresh_tray_receiver_status does that when called. Parts holds all the GTK objects, and its
 * address stays fixed because the signal handlers keep it.
 */
#include "desktop_lifecycle/system_tray.h"

#include <array>
#include <map>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "desktop/desktop_console.h"
#include "desktop/tray_pause.h"
#include "desktop_lifecycle/tray_icon_image.h"
#include "native_receiver/state/crash_safe_write.h"

namespace corvanta::desktop_lifecycle {
namespace {

constexpr const char* kReceivingEnabled = "Receiving enabled";
constexpr const char* kReceivingPaused = "Receiving paused";

// Lets unique_ptr hold a GObject by giving up one reference instead of deleting; the object lives
// on while others hold references.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

struct MenuEntrySpec {
  std::string_view id;  // empty for the separator
  // A null text is what makes build_system_tray create a separator; the id is not tested for that.
  const char* text;
  bool enabled;
};

// The order here is the order in the menu. The texts and enabled states are those of the
// not-paused state, so Resume starts disabled, and the status line is never enabled because it
// only shows text.
constexpr std::array<MenuEntrySpec, 6> kMenu{{
    {kTrayReceiverStatusId, kReceivingEnabled, false},
    {kTrayOpenId, "Open Corvanta", true},
    {kTrayPauseId, "Pause Receiving", true},
    {kTrayResumeId, "Resume Receiving", false},
    {{}, nullptr, false},
    {kTrayQuitId, "Quit Corvanta", true},
}};

// Writes the icon image into the runtime folder; false when there is none to show.
bool write_tray_icon(const std::filesystem::path& runtime_folder) {
  const auto target = runtime_folder / (std::string(kTrayIconName) + ".png");
  // A failure to render, encode or write the artwork falls through to the default window icon
  // below.
  if (auto image = render_tray_icon(kTrayIconSize)) {
    if (auto png = encode_tray_icon_png(*image); png && native_receiver::state::write_file_atomically(target, *png)) {
      return true;
    }
  }
  GList* icons = gtk_window_get_default_icon_list();
  bool written = false;
  if (icons != nullptr) {
    gchar* png = nullptr;
    gsize length = 0;
    if (gdk_pixbuf_save_to_buffer(GDK_PIXBUF(icons->data), &png, &length, "png", nullptr, nullptr)) {
      written = native_receiver::state::write_file_atomically(target, std::string_view(png, length)).has_value();
      g_free(png);
    }
  }
  // Frees the list only; the pixbufs in it still belong to GTK.
  g_list_free(icons);
  return written;
}

}  // namespace

// Holds its own reference to the menu item, so the widget stays allocated for whoever keeps a
// TrayMenuItems after the tray is gone.
class TrayMenuEntry {
 public:
  explicit TrayMenuEntry(GtkWidget* item) : item_(GTK_WIDGET(g_object_ref(item))) {}
  ~TrayMenuEntry() { g_object_unref(item_); }
  TrayMenuEntry(const TrayMenuEntry&) = delete;
  TrayMenuEntry& operator=(const TrayMenuEntry&) = delete;

  void show(const char* text, bool enabled) {
    // A null text keeps the present label and changes only the enabled state.
    if (text != nullptr) gtk_menu_item_set_label(GTK_MENU_ITEM(item_), text);
    gtk_widget_set_sensitive(item_, enabled);
  }

 private:
  GtkWidget* item_;
};

struct SystemTray::Parts {
  // Not owned; pause and resume read it on each click.
  const desktop::DesktopStates* states = nullptr;
  TrayCallbacks callbacks;
  std::unique_ptr<GDBusConnection, GObjectUnref> session_bus;
  std::unique_ptr<GtkWidget, GObjectUnref> menu;  // sunk reference
  std::unique_ptr<AppIndicator, GObjectUnref> indicator;
  // The program's own map from menu item to id; events carry the item.
  std::map<GtkWidget*, std::string, std::less<>> ids;
  std::shared_ptr<TrayMenuItems> items;
  // Set by the SystemTray constructor, and needed by forward_tray_menu_event before the first
  // click can be handled.
  SystemTray* tray = nullptr;

  ~Parts() {
    // The indicator goes first, so that no menu event arrives half-way through.
    indicator.reset();
    // The handlers carry this object's address, and an item can outlive the menu through a
    // TrayMenuEntry, so they are disconnected before Parts goes away.
    for (const auto& [item, id] : ids) g_signal_handlers_disconnect_by_data(item, this);
    // Destroying the menu makes it let go of its items; the unique_ptr then drops the last
    // reference held here.
    if (menu) gtk_widget_destroy(menu.get());
  }
};

SystemTray::SystemTray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) { parts_->tray = this; }
SystemTray::~SystemTray() = default;

std::shared_ptr<TrayMenuItems> SystemTray::menu_items() const { return parts_->items; }

namespace {

void forward_tray_menu_event(GtkMenuItem* item, gpointer data) {
  // The data pointer is the Parts given to g_signal_connect. It stays valid when the unique_ptr
  // moves into the SystemTray, since the object itself does not move.
  auto* parts = static_cast<SystemTray::Parts*>(data);
  auto it = parts->ids.find(GTK_WIDGET(item));
  if (it != parts->ids.end()) handle_tray_menu_event(*parts->tray, it->second);
}

}  // namespace

std::expected<std::unique_ptr<SystemTray>, std::string> build_system_tray(
    const desktop::DesktopStates& states, TrayCallbacks callbacks, const std::filesystem::path& runtime_folder) {
  auto parts = std::make_unique<SystemTray::Parts>();
  parts->states = &states;
  // The indicator and its menu server each ask for the shared session bus
  // asynchronously; while that connection was still being made, the indicator now
  // and then never reached the watcher (a critical in its watcher proxy). With the
  // connection made first, as GApplication has it in the program, both just get it.
  // Without a session bus the indicator stays unseen, which is no error of the build.
  parts->session_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  parts->callbacks = std::move(callbacks);

  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return std::unexpected(std::string("unable to create the tray menu"));
  // A new widget has a floating reference; sinking it makes this unique_ptr a real owner. From
  // here on an early return cleans up through ~Parts, which copes with a missing indicator.
  parts->menu.reset(GTK_WIDGET(g_object_ref_sink(menu)));
  std::map<std::string_view, GtkWidget*> by_id;
  for (const MenuEntrySpec& spec : kMenu) {
    // Plain labels: no mnemonics, and no entry has an accelerator.
    GtkWidget* item = spec.text == nullptr ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(spec.text);
    if (item == nullptr) return std::unexpected("unable to create the tray menu entry " + std::string(spec.id));
    gtk_widget_set_sensitive(item, spec.enabled || spec.text == nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (spec.text == nullptr) continue;
    parts->ids.emplace(item, std::string(spec.id));
    // The keys are views of the constants in the header, so they stay valid without a copy.
    by_id.emplace(spec.id, item);
    g_signal_connect(item, "activate", G_CALLBACK(forward_tray_menu_event), parts.get());
  }
  gtk_widget_show_all(menu);

  const std::string id(kTrayIconId);
  // An empty name leaves the indicator without an image; the tray is still built.
  const std::string icon_name = write_tray_icon(runtime_folder) ? std::string(kTrayIconName) : std::string();
  AppIndicator* indicator = app_indicator_new_with_path(id.c_str(), icon_name.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                        runtime_folder.c_str());
  if (indicator == nullptr) return std::unexpected(std::string("unable to create the tray icon"));
  parts->indicator.reset(indicator);
  app_indicator_set_title(indicator, std::string(kTrayTooltipReady).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // There is no left click on an indicator: the middle click opens the window instead.
  app_indicator_set_secondary_activate_target(indicator, by_id.at(kTrayOpenId));
  // A new indicator is passive and not shown, so it is activated last, once title and menu are in
  // place.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  // at() finds each id because kMenu lists them all.
  parts->items = std::make_shared<TrayMenuItems>(TrayMenuItems{
      std::make_shared<TrayMenuEntry>(by_id.at(kTrayReceiverStatusId)),
      std::make_shared<TrayMenuEntry>(by_id.at(kTrayPauseId)),
      std::make_shared<TrayMenuEntry>(by_id.at(kTrayResumeId)),
  });
  return std::make_unique<SystemTray>(std::move(parts));
}

void handle_tray_menu_event(SystemTray& tray, std::string_view id) {
  SystemTray::Parts& parts = *tray.parts_;
  const auto open_window = [&] {
    if (parts.callbacks.open_main_window) parts.callbacks.open_main_window();
  };
  if (id == kTrayOpenId) {
    open_window();
  } else if (id == kTrayPauseId) {
    if (auto paused = desktop::pause_receivers_from_tray(*parts.states); !paused) {
      desktop::print_desktop_problem("unable to pause receivers from tray: " + paused.error());
    }
  } else if (id == kTrayResumeId) {
    if (auto resumed = desktop::resume_receivers_from_tray(*parts.states); !resumed) {
      desktop::print_desktop_problem("unable to resume receivers from tray: " + resumed.error());
      // A failed resume also opens the main window, whereas a failed pause is only printed.
      open_window();
    }
  } else if (id == kTrayQuitId) {
    if (parts.callbacks.request_exit) parts.callbacks.request_exit(0);
  }
}

void refresh_tray_receiver_status(SystemTray& tray, const desktop::DesktopStates& states) {
  bool paused = false;
  if (states.tray) {
    // The flag is copied and the lock released at the end of this statement, before any GTK call.
    // Without a tray state, or when the lock fails, the tray shows receiving as enabled.
    if (auto fields = states.tray->fields.lock()) paused = (*fields)->paused;
  }
  SystemTray::Parts& parts = *tray.parts_;
  if (parts.items) {
    // With paused true the line reads "Receiving paused", Pause is greyed out and Resume can be
    // clicked; with false it is the reverse.
    parts.items->status_line->show(paused ? kReceivingPaused : kReceivingEnabled, false);
    parts.items->pause->show(nullptr, !paused);
    parts.items->resume->show(nullptr, paused);
  }
  if (parts.indicator) {
    app_indicator_set_title(parts.indicator.get(),
                            std::string(paused ? kTrayTooltipPaused : kTrayTooltipReady).c_str());
  }
}

}  // namespace corvanta::desktop_lifecycle
