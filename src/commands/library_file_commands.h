// Opening and revealing files of the known backup libraries, and the routine
// that starts the desktop's own program for a path or a web address. A path is
// trimmed, canonicalised and judged by where it really lies; library files come
// from the phone, so only folders and photo or video files are ever opened, and
// never executed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/command_spec.h"
#include "desktop/receiver_session.h"

namespace corvanta::commands {

inline constexpr std::string_view kPathIsEmpty = "path is empty";
inline constexpr std::string_view kPathDoesNotExist = "path does not exist on this computer";
inline constexpr std::string_view kPathOutsideLibrary = "path is outside the known Corvanta backup library";
inline constexpr std::string_view kPathIsNotMedia = "path is not a photo or video file";

// A canonical folder path or a web address, opened by its default handler;
// "unable to open path: {error}".
[[nodiscard]] std::expected<void, std::string> open_with_explorer(std::string_view target);

// A folder as a folder window; a photo or video by the default application of
// its content type; anything else "path is not a photo or video file".
[[nodiscard]] CommandResult open_filesystem_file(std::string_view path, desktop::ReceiverSession& session);
// The folder itself, or the folder that holds a file.
[[nodiscard]] CommandResult open_filesystem_path(std::string_view path, desktop::ReceiverSession& session);
// The file manager with the file selected; "unable to reveal file: {error}".
[[nodiscard]] CommandResult reveal_filesystem_file(std::string_view path, desktop::ReceiverSession& session);

}  // namespace corvanta::commands
