// receiver_video_preview_source: the asset URL under which the web view plays a
// verified video of a receiver's library, after the receiver vouched for it,
// the file was checked and the shell allowed exactly that file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands/command_spec.h"
#include "desktop/receiver_session.h"

namespace corvanta::commands {

// The prefix followed by the path's bytes, all but ASCII letters, digits and
// -_.!~*'() percent-encoded; a path that is not UTF-8 fails.
[[nodiscard]] std::expected<std::string, std::string> asset_protocol_url(std::string_view prefix,
                                                                         const std::filesystem::path& path);

// Runs whole on a blocking-pool thread; the shell allows the file and names the URL.
[[nodiscard]] CommandResult receiver_video_preview_source_blocking(std::string_view base_url,
                                                                   std::string_view resource_id,
                                                                   desktop::ReceiverSession& session,
                                                                   CommandShell* shell);

// Test seam: called between the library query and the second token read.
extern std::function<void()> video_preview_after_query_hook;

}  // namespace corvanta::commands
