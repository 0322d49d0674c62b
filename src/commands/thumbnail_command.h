// receiver_resource_thumbnail: a small JPEG of a file inside a known backup
// library, as a data URL, through the thumbnail cache. A failure is a text; a
// reason is a reply without a thumbnail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_spec.h"
#include "desktop/receiver_session.h"

namespace corvanta::commands {

// Runs whole on a blocking-pool thread.
[[nodiscard]] CommandResult receiver_resource_thumbnail_blocking(std::string_view resource_id,
                                                                 std::string_view final_path,
                                                                 const std::optional<std::string>& media_type,
                                                                 bool expanded, desktop::ReceiverSession& session);

}  // namespace corvanta::commands
