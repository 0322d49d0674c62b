/*
 * Opens a private connection to the system bus, makes one Inhibit call, closes the connection and
 * returns a duplicate of the descriptor that came back. The connection can go because the lock
 * lives with the descriptor, not with the bus. GLib results are put into owning pointers, so an
 * early return frees what was obtained so far, and the details of an error are dropped for one
 * fixed message.
 */
#include "platform/sleep_inhibitor.h"

#include <memory>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace corvanta::platform {
namespace {

// Limits only the wait for the reply to Inhibit; connecting to the bus has no limit set here.
constexpr int kInhibitTimeoutMs = 3000;

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

struct GVariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

std::unexpected<std::string> request_failed() {
  return std::unexpected(std::string(kSleepPreventionRequestFailed));
}

}  // namespace

std::expected<UniqueFd, std::string> request_sleep_inhibitor() {
  // GLib needs the error pointer to be null when a call begins. It still is before each later use,
  // because a failed call returns first.
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw_error), &g_free);
  std::unique_ptr<GError, GErrorDeleter> error(raw_error);
  if (!address) return request_failed();
  // A connection of our own, not the shared one: GLib's shared bus connection
  // ends the process when the bus goes away.
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  error.reset(raw_error);
  if (!connection) return request_failed();
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  GUnixFDList* raw_fds = nullptr;
  std::unique_ptr<GVariant, GVariantDeleter> reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Corvanta Desktop", "Uploads from a phone are in progress", "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kInhibitTimeoutMs, nullptr, &raw_fds, nullptr, &raw_error));
  error.reset(raw_error);
  GObjectPtr<GUnixFDList> fds(raw_fds);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  if (!reply || !fds) return request_failed();
  gint32 index = -1;
  // The reply carries an index into the descriptor list, not a descriptor.
  g_variant_get(reply.get(), "(h)", &index);
  // A duplicate that we own; the list closes its own copy.
  UniqueFd fd(g_unix_fd_list_get(fds.get(), index, nullptr));
  if (!fd.valid()) return request_failed();
  return fd;
}

}  // namespace corvanta::platform
