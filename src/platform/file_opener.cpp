/*
 * Wraps a path in a GFile and passes it, or its URI, to GIO or to the file manager on the session
 * bus. GLib objects and strings sit in smart pointers, so early returns free them; a GError stays
 * a raw pointer and has to end in take_error or g_clear_error. Revealing a file falls back on
 * launch_default_for_path for its folder when there is no file manager to ask.
 */
#include "platform/file_opener.h"

#include <gio/gio.h>

#include <memory>

namespace corvanta::platform {
namespace {

// Bounds the blocking ShowItems call alone; connecting to the bus has no limit of its own here.
constexpr int kShowItemsTimeoutMs = 3000;

// unique_ptr skips its deleter for null, so g_object_unref never sees a null object.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of the error: the text is copied before the error is freed. The caller's own
// pointer is left dangling and must not be used again.
std::string take_error(GError* error) {
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// No interface to call: nobody owns the name, or the owner lacks the method.
bool no_file_manager(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

}  // namespace

std::expected<void, std::string> launch_default_for_path(const std::filesystem::path& path) {
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return {};
  return std::unexpected(take_error(error));
}

std::expected<std::string, std::string> file_content_type(const std::filesystem::path& path) {
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  // With NOFOLLOW a symbolic link is typed as a link, not as the file it points to.
  GPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                         G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error));
  if (!info) return std::unexpected(take_error(error));
  const char* type = g_file_info_get_content_type(info.get());
  if (type == nullptr) return std::unexpected(std::string("no content type"));
  std::unique_ptr<char, decltype(&g_free)> mime(g_content_type_get_mime_type(type), &g_free);
  return std::string(mime ? mime.get() : type);
}

std::expected<void, std::string> launch_default_for_content_type(const std::filesystem::path& path,
                                                                const std::string& content_type) {
  // FALSE also admits applications that accept only local paths, not URIs.
  GPtr<GAppInfo> app(g_app_info_get_default_for_type(content_type.c_str(), FALSE));
  if (!app) return std::unexpected("no application is registered for " + content_type);
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  // A one-element list on the stack that borrows `file`, so it must not be passed to g_list_free.
  GList files{file.get(), nullptr, nullptr};
  GError* error = nullptr;
  if (g_app_info_launch(app.get(), &files, nullptr, &error)) return {};
  return std::unexpected(take_error(error));
}

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file) {
  GError* error = nullptr;
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_error(error));
  GPtr<GFile> gfile(g_file_new_for_path(file.c_str()));
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(gfile.get()), &g_free);
  const gchar* uris[] = {uri.get(), nullptr};
  // The call consumes the floating reference of g_variant_new, so only the reply needs an unref.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return {};
  }
  // A time-out is reported, not retried as a folder, because the file manager may still act on the
  // request.
  if (!no_file_manager(error)) return std::unexpected(take_error(error));
  g_clear_error(&error);
  return launch_default_for_path(file.parent_path());
}

}  // namespace corvanta::platform
