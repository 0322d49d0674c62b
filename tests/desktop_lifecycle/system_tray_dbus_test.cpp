// The tray as a tray host sees it: the test owns the StatusNotifierWatcher on a
// private session bus, the indicator registers with it, and the test reads the
// item and its dbusmenu and clicks entries the way a panel does.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_lifecycle/system_tray.h"
#include "support/temp_dir.h"

namespace corvanta::desktop_lifecycle {
namespace {

using namespace std::chrono_literals;

// GDBus checks incoming calls against this description, so a method or property missing here would
// be refused before it reaches the handlers below.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// Releases the one reference a Variant owns. Wrap only values that come with a full reference;
// floating ones, such as the parameters built for a call, are taken over by the call.
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Runs the main loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Checked after the condition, which is therefore tested at least once. The iteration does not
    // block, so the limit also holds on a silent bus. A condition may spin this loop itself, as
    // the menu polls do, and its time counts towards the limit.
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

struct MenuRow {
  std::string label;
  // Stays true when the menu leaves the property out, as dbusmenu treats an absent `enabled` as
  // true.
  bool enabled = true;
  bool separator = false;
  bool operator==(const MenuRow&) const = default;
};

// Lets GoogleTest print readable rows when two menus differ.
std::ostream& operator<<(std::ostream& out, const MenuRow& row) {
  return out << (row.separator ? "----" : row.label) << (row.enabled ? "" : " (disabled)");
}

// The tray host: its own connection to the bus, owning the watcher's name.
class FakeTrayHost {
 public:
  // Opens a connection of its own instead of the shared session one, so that indicator and host
  // talk over the bus like two programs. If that fails, connection_ stays null and owned_ false,
  // and the wait in SetUp reports it.
  FakeTrayHost() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (connection_ == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeTrayHost::on_call, &FakeTrayHost::on_get_property, nullptr, {}};
    // The object is exported before the name is requested, so whoever sees the name appear can
    // call it at once.
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Owning the name is asynchronous: the callback runs from the main loop, hence
    // owns_watcher_name has to spin before anything relies on the name.
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeTrayHost*>(self)->owned_ = true; },
        nullptr, this, nullptr);
  }
  ~FakeTrayHost() {
    // Zero ids mark steps that did not succeed or were not reached. The name and the object go
    // first because both need the connection, which is closed last.
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  bool owns_watcher_name() { return spin_until([this] { return owned_; }); }
  bool item_registered() { return spin_until([this] { return !item_bus_name_.empty(); }); }

  // One call to the registered item's bus name, answered while the loop runs.
  Variant call(const std::string& path, const char* interface, const char* method, GVariant* parameters) {
    struct Pending {
      bool done = false;
      Variant reply;
      std::string error;
    } pending;
    // Asynchronous because the item lives on this same thread: a blocking call would stop the main
    // loop that has to answer it.
    g_dbus_connection_call(
        connection_, item_bus_name_.c_str(), path.c_str(), interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          p->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
          if (error != nullptr) {
            p->error = error->message;
            g_error_free(error);
          }
          p->done = true;
        },
        &pending);
    // Longer than the call's own timeout of 5000 ms, so that the callback has run by then. It
    // writes into `pending` on this stack frame and must not arrive after the return.
    spin_until([&] { return pending.done; }, 15s);
    EXPECT_EQ(pending.error, "") << method;
    return std::move(pending.reply);
  }

  Variant item_property(const char* name) {
    Variant reply = call(item_path_, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    // The reply is a tuple holding a variant; the value inside comes out with its own reference,
    // which the returned Variant takes over.
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    return Variant(boxed);
  }
  std::string item_text(const char* name) {
    Variant value = item_property(name);
    if (!value) return "";
    // Menu is an object path while Title and Id are strings. A value of another type gives an
    // empty text, because g_variant_get_string accepts only string-like types.
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)
               ? g_variant_get_string(value.get(), nullptr)
               : "";
  }

  // The menu's top-level entries with their dbusmenu ids.
  std::vector<std::pair<int, MenuRow>> menu() {
    std::vector<std::pair<int, MenuRow>> rows;
    // Parent 0 is the root, depth 1 stops at its direct children, and the empty name list asks for
    // all properties. The reply is (revision, layout) and the layout is (id, properties,
    // children), hence the indices 1 and 2 below.
    Variant reply = call(item_text("Menu"), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return rows;
    Variant layout(g_variant_get_child_value(reply.get(), 1));
    Variant children(g_variant_get_child_value(layout.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      Variant boxed(g_variant_get_child_value(children.get(), i));
      Variant child(g_variant_get_variant(boxed.get()));
      gint32 id = 0;
      GVariant* properties = nullptr;
      g_variant_get_child(child.get(), 0, "i", &id);
      g_variant_get_child(child.get(), 1, "@a{sv}", &properties);
      MenuRow row;
      const gchar* text = nullptr;
      // `text` points into `properties`; the row copies it before the unref below.
      if (g_variant_lookup(properties, "label", "&s", &text)) row.label = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(properties, "enabled", "b", &enabled)) row.enabled = enabled;
      if (g_variant_lookup(properties, "type", "&s", &text)) row.separator = std::string(text) == "separator";
      g_variant_unref(properties);
      rows.emplace_back(id, row);
    }
    return rows;
  }

  std::vector<MenuRow> menu_rows() {
    std::vector<MenuRow> rows;
    for (auto& [id, row] : menu()) rows.push_back(row);
    return rows;
  }

  // A panel's click on the entry labelled `label`.
  void click(const std::string& label) {
    // The layout is fetched anew to get a current id. The first entry with the label is clicked,
    // whether it is enabled or not.
    for (auto& [id, row] : menu()) {
      if (row.label != label) continue;
      call(item_text("Menu"), "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
      return;
    }
    ADD_FAILURE() << "no menu entry " << label;
  }

  void middle_click() {
    call(item_path_, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // An item names either its object path (on the caller's name) or its bus name.
      if (service[0] == '/') {
        // For example, "/a/b" from sender :1.7 gives bus name :1.7 and path /a/b, while
        // "org.x.Item" gives that bus name with the default path.
        self->item_bus_name_ = sender;
        self->item_path_ = service;
      } else {
        self->item_bus_name_ = service;
        self->item_path_ = "/StatusNotifierItem";
      }
    }
    // Both methods return nothing, but a reply is still due, or the caller would wait until its
    // timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    const std::string property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    const std::string item = self->item_bus_name_ + self->item_path_;
    const gchar* items[] = {item.c_str(), nullptr};
    // Length 0 before a registration gives an empty list, although the array already holds a
    // string.
    return g_variant_new_strv(items, self->item_bus_name_.empty() ? 0 : 1);
  }

  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::string item_bus_name_;
  std::string item_path_;
};

// Menus are compared as a whole, order included. The status line on top is disabled in both, and
// just one of Pause and Resume is enabled at a time.
const std::vector<MenuRow> kNotPausedMenu{{"Receiving enabled", false, false}, {"Open Corvanta", true, false},
                                          {"Pause Receiving", true, false},    {"Resume Receiving", false, false},
                                          {"", true, true},                    {"Quit Corvanta", true, false}};
const std::vector<MenuRow> kPausedMenu{{"Receiving paused", false, false}, {"Open Corvanta", true, false},
                                       {"Pause Receiving", false, false},  {"Resume Receiving", true, false},
                                       {"", true, true},                   {"Quit Corvanta", true, false}};

// Builds the tray against a watcher that already exists, with callbacks that merely count windows
// and collect exit codes. The test's own thread turns the main loop, so the effects of a click
// appear only while spin_until runs.
class SystemTrayDbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_TRUE(host_.owns_watcher_name());
    states_.tray = std::make_shared<desktop::TrayReceiverRuntime>();
    states_.sessions = std::make_shared<desktop::BackupSpaceReceiverSessions>();
    // The shell posts this to the main thread; here the test already runs on it.
    states_.refresh_tray = [this] { refresh_tray_receiver_status(*tray_, states_); };
    auto built = build_system_tray(
        states_, TrayCallbacks{[this] { ++windows_opened_; }, [this](int code) { exit_codes_.push_back(code); }},
        runtime_.path());
    ASSERT_TRUE(built.has_value()) << built.error();
    // The refresh callback dereferences tray_, which is null up to here, so nothing may trigger a
    // refresh while the tray is being built.
    tray_ = std::move(*built);
    ASSERT_TRUE(host_.item_registered());
  }

  bool menu_becomes(const std::vector<MenuRow>& rows) {
    return spin_until([&] { return host_.menu_rows() == rows; });
  }
  bool title_becomes(std::string_view title) {
    return spin_until([&] { return host_.item_text("Title") == title; });
  }
  void set_paused_spaces(std::vector<std::string> ids) {
    auto fields = states_.tray->fields.lock();
    ASSERT_TRUE(fields.has_value());
    (*fields)->paused_backup_space_ids = std::move(ids);
  }

  // Members are destroyed in reverse order, so the tray goes while its states, its icon folder and
  // the watcher still exist. Keep tray_ declared after them.
  FakeTrayHost host_;
  testing::TempDir runtime_;
  desktop::DesktopStates states_;
  std::unique_ptr<SystemTray> tray_;
  int windows_opened_ = 0;
  std::vector<int> exit_codes_;
};

TEST_F(SystemTrayDbusTest, RegistersWithItsIdTitleMenuAndA32PixelRgbaIcon) {
  EXPECT_EQ(host_.item_text("Id"), "corvanta-status");
  EXPECT_EQ(host_.item_text("Title"), "Corvanta Desktop \u2014 ready for local backups");
  EXPECT_EQ(host_.menu_rows(), kNotPausedMenu);

  const std::filesystem::path icon =
      std::filesystem::path(host_.item_text("IconThemePath")) / (host_.item_text("IconName") + ".png");
  EXPECT_EQ(icon.parent_path(), runtime_.path());
  std::ifstream file(icon, std::ios::binary);
  // 26 bytes reach through the colour type: 8 of signature, 4 of length, 4 of chunk type, then
  // width at 16, height at 20, depth at 24 and colour type at 25.
  std::string header(26, '\0');
  ASSERT_TRUE(file.read(header.data(), header.size())) << icon;
  EXPECT_EQ(header.substr(1, 3), "PNG");
  const auto byte = [&](int at) { return static_cast<unsigned char>(header[at]); };
  // PNG stores numbers with the high byte first, so 32 is 00 00 00 20 in hex.
  EXPECT_EQ((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19), 32);  // width
  EXPECT_EQ((byte(20) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23), 32);  // height
  EXPECT_EQ(byte(24), 8);  // bits per sample
  EXPECT_EQ(byte(25), 6);  // colour type: RGB with alpha
}

TEST_F(SystemTrayDbusTest, PauseAndResumeSwitchTextsEnabledStatesAndTitleBothWays) {
  host_.click("Pause Receiving");
  EXPECT_TRUE(menu_becomes(kPausedMenu)) << ::testing::PrintToString(host_.menu_rows());
  EXPECT_TRUE(title_becomes("Corvanta Desktop \u2014 receiving paused"));

  // No space is listed as paused, so the resume has nothing to restart and the window stays
  // closed.
  host_.click("Resume Receiving");
  EXPECT_TRUE(menu_becomes(kNotPausedMenu)) << ::testing::PrintToString(host_.menu_rows());
  EXPECT_TRUE(title_becomes("Corvanta Desktop \u2014 ready for local backups"));
  EXPECT_EQ(windows_opened_, 0);
}

TEST_F(SystemTrayDbusTest, AFailedResumePrintsKeepsThePausedTextsAndOpensTheWindow) {
  host_.click("Pause Receiving");
  ASSERT_TRUE(menu_becomes(kPausedMenu));
  // A paused space that cannot start again: there is no receiver session state.
  set_paused_spaces({"space-a"});

  ::testing::internal::CaptureStderr();
  host_.click("Resume Receiving");
  // The main loop handles the click during this wait, so the capture has to stay open until it
  // ends.
  ASSERT_TRUE(spin_until([&] { return windows_opened_ == 1; }));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The match stops after the space's id; the reason that follows it is left open.
  EXPECT_NE(printed.find("[Corvanta Desktop] unable to resume receivers from tray: unable to resume all paused "
                         "receivers: space-a: "),
            std::string::npos)
      << printed;
  EXPECT_TRUE(menu_becomes(kPausedMenu)) << ::testing::PrintToString(host_.menu_rows());
  EXPECT_TRUE(title_becomes("Corvanta Desktop \u2014 receiving paused"));
}

TEST_F(SystemTrayDbusTest, MiddleClickAndOpenShowTheWindowAndQuitRequestsExitZero) {
  host_.middle_click();
  EXPECT_TRUE(spin_until([&] { return windows_opened_ == 1; }));
  host_.click("Open Corvanta");
  EXPECT_TRUE(spin_until([&] { return windows_opened_ == 2; }));
  EXPECT_TRUE(exit_codes_.empty());

  host_.click("Quit Corvanta");
  // Waits for a first code; the comparison below then demands that it is the only one and zero.
  EXPECT_TRUE(spin_until([&] { return !exit_codes_.empty(); }));
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_EQ(windows_opened_, 2);
}

}  // namespace
}  // namespace corvanta::desktop_lifecycle
