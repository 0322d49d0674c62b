// Opening local files and folders with the desktop's own programs, through GIO:
// a folder by its file URI, a file by the default application of its content
// type (never executed), and revealing a file through the file manager's
// org.freedesktop.FileManager1 interface on the session bus.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace corvanta::platform {

// The default handler of the path's file:// URI (a folder window for a folder).
// Fails with GIO's text.
[[nodiscard]] std::expected<void, std::string> launch_default_for_path(const std::filesystem::path& path);

// GIO's content type of a file as a MIME type ("image/jpeg",
// "application/x-desktop"...), or GIO's text when it cannot be read.
[[nodiscard]] std::expected<std::string, std::string> file_content_type(const std::filesystem::path& path);

// Hands the file as a GFile to the default application registered for
// `content_type`. Fails with GIO's text, or when no application is registered.
[[nodiscard]] std::expected<void, std::string> launch_default_for_content_type(const std::filesystem::path& path,
                                                                              const std::string& content_type);

// ShowItems([file URI], "") on the session bus, with a short time-out. When no
// file manager owns the interface, the holding folder is opened instead. Fails
// with GIO's text.
[[nodiscard]] std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace corvanta::platform
