/*
 * Copies the view into a string, because GIO needs a terminated C string, and copies GIO's error
 * text before freeing it.
 */
#include "platform/uri_launcher.h"

#include <gio/gio.h>

namespace corvanta::platform {

std::expected<void, std::string> launch_default_for_uri(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return std::unexpected(std::move(message));
}

}  // namespace corvanta::platform
