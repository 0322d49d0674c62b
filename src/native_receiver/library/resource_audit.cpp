/*
 * Compares one stored resource with its file on disk and records the verdict as the resource's
 * status. A request passes through two locked phases: the first authorizes it and copies the
 * resource, the second authorizes it again and applies the result if the live resource still
 * matches that copy. The slow file work runs between them on the copy. The JSON item carries the
 * verdict along: the file check builds it, the apply step reads status and error back out of it,
 * and the client receives it as the reply. A change that cannot be persisted is undone in memory.
 */
#include "native_receiver/library/resource_audit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "native_receiver/pairing/authorization_texts.h"
#include "native_receiver/pairing/bearer_authorization.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/path_containment.h"
#include "native_receiver/state/resource_deltas.h"
#include "platform/env.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;

constexpr std::string_view kLockFailed = "receiver lock failed";
constexpr std::string_view kResourceChanged = "resource changed during audit";

// Has its own mutex, apart from the receiver lock, so a hook can be set while audits run on other
// threads.
struct HookSlot {
  std::mutex mutex;
  AuditHashHook hook;
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe, so
// the slot does not depend on the order in which globals are constructed.
HookSlot& hook_slot() {
  static HookSlot slot;
  return slot;
}

void run_hash_hook(const state::NativeResource& audited) {
  // Copied under the mutex and called after its release. A hook that calls set_audit_hash_hook
  // would otherwise lock the same mutex twice, and replacing the hook during a call leaves the
  // running copy intact.
  AuditHashHook hook;
  {
    std::lock_guard lock(hook_slot().mutex);
    hook = hook_slot().hook;
  }
  if (hook) hook(audited);
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// The status is derived from cleanup_safe, so the two cannot disagree in an item. Absent values
// become explicit nulls, which keeps all eight keys present in every item.
json audit_item(const state::NativeResource& resource, bool cleanup_safe,
                std::optional<std::string_view> error, std::optional<std::uint64_t> audited_size,
                std::optional<std::string> audited_sha256) {
  return json{
      {"audited_sha256", audited_sha256 ? json(*audited_sha256) : json(nullptr)},
      {"audited_size", audited_size ? json(*audited_size) : json(nullptr)},
      {"cleanup_safe", cleanup_safe},
      {"error", error ? json(std::string(*error)) : json(nullptr)},
      {"filename", resource.filename},
      {"final_path", optional_text(resource.final_path)},
      {"resource_id", resource.resource_id},
      {"status", cleanup_safe ? state::kStatusVerified : state::kStatusFailed},
  };
}

// The common result once the path checks have passed but the file cannot be opened, is not regular
// or cannot be hashed. The size is passed along when it is known.
json not_safe(const state::NativeResource& resource, std::optional<std::uint64_t> size = std::nullopt,
              std::optional<std::string> sha256 = std::nullopt) {
  return audit_item(resource, false, kAuditFailed, size, std::move(sha256));
}

// The canonical file opened for reading when it is a regular file. A name
// swapped for a link after canonicalisation is refused by O_NOFOLLOW, and a FIFO
// opens at once under O_NONBLOCK and is then turned away by its type.
json examine_and_hash(const state::NativeResource& resource, const std::filesystem::path& file) {
  // The path has already been canonicalised, so a resource legitimately reached through a link
  // arrives here as its target and O_NOFOLLOW does not turn it away.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Unreadable, but its size may still be known.
    struct stat info {};
    // The size found here is information for the reader of the item; the audit counts as failed
    // either way.
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      return not_safe(resource, static_cast<std::uint64_t>(info.st_size));
    }
    return not_safe(resource);
  }
  // Takes over the descriptor, so the early return below closes it too; hashing then receives it
  // by move.
  platform::UniqueFd owned(fd);
  struct stat info {};
  // Asks the open descriptor, not the path, so that type and size describe the very file that is
  // hashed even if the name points elsewhere by now.
  if (::fstat(owned.get(), &info) != 0 || !S_ISREG(info.st_mode)) return not_safe(resource);
  const auto size = static_cast<std::uint64_t>(info.st_size);

  auto digest = state::sha256_open_file_hex(std::move(owned));
  // Runs before the digest is examined, so the hook is called after a failed hash as well.
  run_hash_hook(resource);
  if (!digest) return not_safe(resource, size);
  // Both must match. With a recorded size of 10 and a file of 12 bytes the item is failed, yet it
  // still reports 12 and the digest found. The digests are compared as text, so the recorded one
  // must use the same letter case as the computed one.
  const bool safe = size == resource.size && *digest == resource.sha256;
  return audit_item(resource, safe, safe ? std::nullopt : std::optional(kAuditFailed), size,
                    std::move(*digest));
}

// Two absent paths count as equal; an absent and a present one differ.
bool same_final_path(const state::NativeResource& a, const state::NativeResource& b) {
  return a.final_path == b.final_path;
}

// The item's verdict as the resource's new status and error.
std::pair<std::string, std::optional<std::string>> audited_status(const json& item) {
  // A missing or non-boolean verdict counts as not safe. The type is tested before get<bool>(),
  // which throws on a value of another type.
  auto safe = item.find("cleanup_safe");
  if (safe != item.end() && safe->is_boolean() && safe->get<bool>()) {
    return {std::string(state::kStatusVerified), std::nullopt};
  }
  std::optional<std::string> error;
  if (auto found = item.find("error"); found != item.end() && found->is_string()) {
    error = found->get<std::string>();
  }
  return {std::string(state::kStatusFailed), std::move(error)};
}

}  // namespace

json build_failed_audit_item(const state::NativeResource& resource, std::string_view reason) {
  return audit_item(resource, false, reason, std::nullopt, std::nullopt);
}

// The checks run from cheap to costly and the first that fails names the reason; the file is not
// opened until its place inside the backup folder is established.
json audit_resource_file(const state::NativeResource& resource,
                         const std::filesystem::path& backup_root) {
  if (!resource.final_path) return build_failed_audit_item(resource, kAuditFinalFileMissing);
  std::error_code error;
  // Resolves links and dot segments and needs the file to exist. A link inside the backup folder
  // that leads outside is therefore judged by its target and refused below. Any other resolution
  // error is reported as a missing file too.
  const std::filesystem::path file = std::filesystem::canonical(*resource.final_path, error);
  if (error) return build_failed_audit_item(resource, kAuditFinalFileMissing);
  // The root is resolved as well: if it were itself reached through a link, the resolved file path
  // would not begin with the unresolved root.
  const std::filesystem::path root = std::filesystem::canonical(backup_root, error);
  if (error) return build_failed_audit_item(resource, kAuditBackupSpaceUnavailable);
  if (!state::path_is_within(file, root)) {
    return build_failed_audit_item(resource, kAuditOutsideBackupSpace);
  }
  return examine_and_hash(resource, file);
}

AuditApplication apply_audit_result(state::NativeReceiverState& state,
                                    const state::NativeResource& audited, const json& item) {
  // Looked up again by id, because the lock was released after the copy was made and the entry may
  // have been removed since.
  auto found = state.resources.find(audited.resource_id);
  if (found == state.resources.end()) return {AuditOutcome::kChanged, std::nullopt};
  state::NativeResource& resource = found->second;
  // Status and error are left out of the comparison: another audit that finished meanwhile does
  // not make this verdict stale, since it still concerns the same content at the same path.
  if (resource.upload_id != audited.upload_id || resource.size != audited.size ||
      resource.sha256 != audited.sha256 || !same_final_path(resource, audited)) {
    return {AuditOutcome::kChanged, std::nullopt};
  }
  auto [status, error] = audited_status(item);
  // An unchanged verdict leaves updated_at alone and spares the caller a write.
  if (resource.status == status && resource.error == error) return {AuditOutcome::kUnchanged, std::nullopt};

  // Kept whole before the edit: reindexing needs the old values beside the new ones in the map,
  // and the caller needs them to undo the change.
  state::NativeResource previous = resource;
  resource.status = std::move(status);
  resource.error = std::move(error);
  resource.updated_at = platform::format_utc_now();
  state::reindex_resource(state.library_index, state.resources, state.uploads, previous);
  return {AuditOutcome::kUpdated, std::move(previous)};
}

void restore_audited_resources(state::NativeReceiverState& state,
                               std::span<const state::NativeResource> previous) {
  for (const state::NativeResource& before : previous) {
    auto found = state.resources.find(before.resource_id);
    // A resource that is gone is not brought back.
    if (found == state.resources.end()) continue;
    // The old value goes into the map first; the replaced one is then handed to the reindexing as
    // the previous state, the same order as when the audit was applied.
    const state::NativeResource changed = std::exchange(found->second, before);
    state::reindex_resource(state.library_index, state.resources, state.uploads, changed);
  }
}

std::expected<state::NativeResource, api::ApiError> find_upload_resource_for_client(
    const state::NativeReceiverState& state, std::string_view upload_id,
    std::string_view resource_id, std::string_view client_device_id) {
  auto upload = state.uploads.find(std::string(upload_id));
  if (upload == state.uploads.end()) {
    return std::unexpected(api::api_error_not_found("upload not found"));
  }
  // Ownership is settled before the resource is looked up, so a foreign device gets 403 whether or
  // not the resource id exists.
  if (client_device_id != state::kDesktopClientId && client_device_id != upload->second.device_id) {
    return std::unexpected(api::api_error_forbidden("resource does not belong to paired device"));
  }
  auto resource = state.resources.find(std::string(resource_id));
  // The map holds the resources of all uploads, so an id that belongs to a different upload must
  // be turned away here; it gets the same answer as an unknown id.
  if (resource == state.resources.end() || resource->second.upload_id != upload_id) {
    return std::unexpected(api::api_error_not_found("resource not found"));
  }
  return resource->second;
}

namespace {

std::expected<state::NativeResource, api::ApiError> authorized_resource(
    state::NativeReceiverState& state, std::optional<std::string_view> authorization,
    std::string_view upload_id, std::string_view resource_id) {
  const std::optional<std::string> client = pairing::authenticate_bearer_token(state, authorization);
  if (!client) {
    return std::unexpected(api::ApiError{std::string(pairing::kAuthorizationTokenRequired), {}, 401});
  }
  return find_upload_resource_for_client(state, upload_id, resource_id, *client);
}

}  // namespace

api::ReceiverResponse handle_resource_audit(const state::SharedReceiverState& receiver,
                                            std::optional<std::string_view> authorization,
                                            std::string_view upload_id, std::string_view resource_id) {
  state::NativeResource copy;
  std::filesystem::path backup_root;
  {
    auto guard = receiver->lock();
    if (!guard) return api::error_response(500, kLockFailed);
    auto found = authorized_resource(**guard, authorization, upload_id, resource_id);
    if (!found) return api::api_error_response(std::move(found.error()));
    // A copy, not a reference: the map entry may change or vanish once the lock is released at the
    // end of this block.
    copy = std::move(*found);
    backup_root = (*guard)->backup_root;
  }

  json item = audit_resource_file(copy, backup_root);

  auto guard = receiver->lock();
  if (!guard) return api::error_response(500, kLockFailed);
  state::NativeReceiverState& state = **guard;
  // The token may have been revoked or the upload removed while the file was hashed. This lookup
  // serves as a check; the resource it returns is not used.
  if (auto found = authorized_resource(state, authorization, upload_id, resource_id); !found) {
    return api::api_error_response(std::move(found.error()));
  }
  AuditApplication applied = apply_audit_result(state, copy, item);
  if (applied.outcome == AuditOutcome::kChanged) {
    return api::api_error_response(api::api_error_conflict(kResourceChanged));
  }
  // `previous` is set for kUpdated, so it can be dereferenced here. The lock is still held, so
  // other holders of the lock never see a status that failed to reach the index.
  if (applied.outcome == AuditOutcome::kUpdated) {
    if (auto written = state::persist_resource_delta(state, copy.resource_id); !written) {
      restore_audited_resources(state, std::span(&*applied.previous, 1));
      return api::api_error_response(api::api_error_internal_from_string(std::move(written.error())));
    }
  }
  // A file that failed its audit is answered with 200 as well; the verdict is in the item.
  return api::json_response(200, item);
}

void set_audit_hash_hook(AuditHashHook hook) {
  std::lock_guard lock(hook_slot().mutex);
  hook_slot().hook = std::move(hook);
}

}  // namespace corvanta::native_receiver::library
