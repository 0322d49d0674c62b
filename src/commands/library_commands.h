// The receiver library and device commands: guarded forwarders that validate the
// base URL, take the Desktop token for it, send exactly one request through the
// receiver client and hand back the receiver's JSON (keys in byte order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_spec.h"
#include "desktop/receiver_query.h"
#include "desktop/receiver_session.h"

namespace corvanta::commands {

// The summary, after remembering its root and rewriting the status cache; a
// failed cache write fails the command (the root stays remembered).
[[nodiscard]] CommandResult receiver_library_summary(std::string_view base_url, desktop::ReceiverSession& session);

[[nodiscard]] CommandResult receiver_library_resources(std::string_view base_url,
                                                       const desktop::LibraryResourcesRequest& request,
                                                       desktop::ReceiverSession& session);

[[nodiscard]] CommandResult receiver_cleanup_events(std::string_view base_url,
                                                    const std::optional<std::string>& device_id,
                                                    std::optional<std::uint32_t> limit,
                                                    std::optional<std::uint32_t> offset,
                                                    desktop::ReceiverSession& session);

[[nodiscard]] CommandResult receiver_resource_audit(std::string_view base_url, std::string_view upload_id,
                                                    std::string_view resource_id, desktop::ReceiverSession& session);

// Runs whole on a blocking-pool thread: the request may take up to 300 s.
[[nodiscard]] CommandResult receiver_library_audit_blocking(std::string_view base_url,
                                                            std::optional<std::uint32_t> limit,
                                                            std::optional<std::uint32_t> offset,
                                                            const std::optional<std::string>& audit_id,
                                                            std::optional<bool> cancel,
                                                            desktop::ReceiverSession& session);

[[nodiscard]] CommandResult receiver_library_discovery_refresh(std::string_view base_url,
                                                               desktop::ReceiverSession& session);
[[nodiscard]] CommandResult receiver_library_discovery_cancel(std::string_view base_url,
                                                              desktop::ReceiverSession& session);

[[nodiscard]] CommandResult receiver_revoke_device(std::string_view base_url, std::string_view client_device_id,
                                                   desktop::ReceiverSession& session);

}  // namespace corvanta::commands
