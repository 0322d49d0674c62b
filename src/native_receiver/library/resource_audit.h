// Auditing one stored resource: is its final file still inside the backup
// folder, a regular file, of the recorded size and SHA-256? The file work runs
// without the receiver lock; the result is applied only when the resource did
// not change meanwhile.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/api/receiver_response.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

inline constexpr std::string_view kAuditFinalFileMissing = "final file is missing";
inline constexpr std::string_view kAuditBackupSpaceUnavailable = "backup space is unavailable";
inline constexpr std::string_view kAuditOutsideBackupSpace = "resource is outside the backup space";
inline constexpr std::string_view kAuditFailed = "resource audit failed";

// The eight-key LibraryAuditItem of a resource that was not hashed: "failed",
// not cleanup safe, both audited values null, `reason` as its error.
nlohmann::json build_failed_audit_item(const state::NativeResource& resource, std::string_view reason);

// Resolves, examines and hashes the resource's final file. Only a regular file
// is read (opened without following a last link and without blocking, checked
// on the descriptor), so a FIFO or a device at the path never stalls an audit.
// Touches no shared state; runs without the receiver lock.
nlohmann::json audit_resource_file(const state::NativeResource& resource,
                                   const std::filesystem::path& backup_root);

enum class AuditOutcome { kUnchanged, kUpdated, kChanged };

struct AuditApplication {
  AuditOutcome outcome = AuditOutcome::kUnchanged;
  std::optional<state::NativeResource> previous;  // kUpdated: the resource before the change
};

// Applies an audit `item` of `audited` (the copy that was hashed) to the
// state's resource: kChanged when the resource is gone or its upload, size,
// SHA-256 or final path differ from the copy.
// Requires: the receiver lock is held.
AuditApplication apply_audit_result(state::NativeReceiverState& state,
                                    const state::NativeResource& audited, const nlohmann::json& item);

// Puts back resources changed by apply_audit_result, with their library-index
// entries, when their rows could not be written, so that memory keeps matching
// the stored index. Requires: the receiver lock is held.
void restore_audited_resources(state::NativeReceiverState& state,
                               std::span<const state::NativeResource> previous);

// A copy of the resource of that upload: 404 "upload not found", 403 "resource
// does not belong to paired device" (the Desktop session may see any upload),
// 404 "resource not found". Requires: the receiver lock is held.
[[nodiscard]] std::expected<state::NativeResource, api::ApiError> find_upload_resource_for_client(
    const state::NativeReceiverState& state, std::string_view upload_id,
    std::string_view resource_id, std::string_view client_device_id);

// POST .../resources/{resource_id}/audit. Takes and releases the receiver lock itself.
api::ReceiverResponse handle_resource_audit(const state::SharedReceiverState& receiver,
                                            std::optional<std::string_view> authorization,
                                            std::string_view upload_id, std::string_view resource_id);

// Called after each hashed file, before its result is returned, without the
// receiver lock: tests change the state in exactly that window. Empty: none.
using AuditHashHook = std::function<void(const state::NativeResource& audited)>;
void set_audit_hash_hook(AuditHashHook hook);

}  // namespace corvanta::native_receiver::library
