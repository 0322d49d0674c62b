/*
 * Serves one page of a library audit per request, in three phases. With the lock held, open_page
 * finds or opens the session and copies the page's resources; the files are then audited from
 * those copies with the lock free; at last the lock is taken again to apply and store the results.
 * The state may change during the middle phase, so the last one repeats the authorization and
 * session checks. A cancel request simply erases the session, which a running page notices after
 * each file and once more before it applies anything.
 */
#include "native_receiver/library/library_audit.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <utility>
#include <vector>

#include "native_receiver/library/resource_audit.h"
#include "native_receiver/pairing/authorization_texts.h"
#include "native_receiver/pairing/bearer_authorization.h"
#include "native_receiver/state/identifier.h"
#include "native_receiver/state/random_id.h"
#include "native_receiver/state/resource_deltas.h"
#include "platform/env.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::library {
namespace {

using api::ApiError;
using api::ReceiverResponse;
using nlohmann::json;

constexpr std::string_view kLockFailed = "receiver lock failed";
constexpr std::string_view kCancelled = "library audit was cancelled";
constexpr std::string_view kChangedDuringAudit = "resource changed during audit; run the audit again";
constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMaxLimit = 200;

ReceiverResponse error_of(ApiError error) { return api::api_error_response(std::move(error)); }

// Negative numbers, fractions and strings count as absent, so the caller's default applies instead
// of an error.
std::optional<std::uint64_t> unsigned_member(const json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  auto found = body.find(key);
  if (found == body.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

const json* member(const json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto found = body.find(key);
  return found == body.end() ? nullptr : &*found;
}

// Authenticates and requires the Desktop session.
std::expected<void, ApiError> require_desktop(state::NativeReceiverState& state,
                                              std::optional<std::string_view> authorization) {
  const std::optional<std::string> client = pairing::authenticate_bearer_token(state, authorization);
  // 401 means that the token names no client; a known client other than the Desktop session gets
  // the forbidden error below.
  if (!client) return std::unexpected(ApiError{std::string(pairing::kAuthorizationTokenRequired), {}, 401});
  if (*client != state::kDesktopClientId) {
    return std::unexpected(api::api_error_forbidden(pairing::kDesktopSessionOnlyLibraryAudit));
  }
  return {};
}

std::expected<std::string, ApiError> valid_audit_id(const std::string& text) {
  return state::validate_identifier(text, "audit_id");
}

// The id is checked before the lock is taken, so a malformed request never waits for it.
ReceiverResponse cancel_audit(const state::SharedReceiverState& receiver,
                              std::optional<std::string_view> authorization, const json& body) {
  const json* id = member(body, "audit_id");
  if (id == nullptr || !id->is_string()) {
    return error_of(api::api_error_bad_request("library audit id is required"));
  }
  auto audit_id = valid_audit_id(id->get<std::string>());
  if (!audit_id) return error_of(std::move(audit_id.error()));

  auto guard = receiver->lock();
  if (!guard) return api::error_response(500, kLockFailed);
  if (auto desktop = require_desktop(**guard, authorization); !desktop) return error_of(desktop.error());
  // An unknown or already finished audit is no error: the reply is still 200, with "cancelled"
  // false.
  const bool cancelled = (*guard)->library_audit_sessions.erase(*audit_id) > 0;
  return api::json_response(200, json{{"audit_id", *audit_id}, {"cancelled", cancelled}});
}

// What the unlocked phase and the reply need, all held by value, so that nothing refers into the
// state once the lock is released.
struct PageJob {
  std::string audit_id;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::uint64_t next_offset = 0;
  std::uint64_t total = 0;
  std::vector<state::NativeResource> copies;
  std::filesystem::path backup_root;
};

// The locked first phase: the session found or opened, and copies of the page.
std::expected<PageJob, ApiError> open_page(state::NativeReceiverState& state, const json& body) {
  PageJob job;
  // A missing limit gives 50, 0 is raised to 1 and 1000 is lowered to 200.
  job.limit = std::clamp<std::uint64_t>(unsigned_member(body, "limit").value_or(kDefaultLimit), 1, kMaxLimit);
  job.offset = unsigned_member(body, "offset").value_or(0);
  // Must come before the lookup below, so that an expired session is reported as not found and not
  // continued.
  expire_library_audit_sessions(state.library_audit_sessions, platform::env().steady_now());

  const json* id = member(body, "audit_id");
  // A blank audit_id is treated like a missing one and opens a new session.
  const bool named = id != nullptr && id->is_string() &&
                     !platform::trim_unicode(id->get_ref<const std::string&>()).empty();
  if (named) {
    auto audit_id = valid_audit_id(id->get<std::string>());
    if (!audit_id) return std::unexpected(std::move(audit_id.error()));
    if (!state.library_audit_sessions.contains(*audit_id)) {
      return std::unexpected(api::api_error_not_found("library audit session not found"));
    }
    job.audit_id = std::move(*audit_id);
  } else {
    // Only a named session can be continued; a later offset without one would refer to a list that
    // does not exist yet.
    if (job.offset != 0) {
      return std::unexpected(api::api_error_bad_request("library audit must start at offset zero"));
    }
    state::LibraryAuditSession session;
    for (const auto& [resource_id, resource] : state.resources) {
      // Resources without a final path are left out of the audit and of its total.
      if (resource.final_path) session.resource_ids.push_back(resource_id);
    }
    // Offsets of later pages index this list, so its order is fixed once here.
    std::ranges::sort(session.resource_ids);
    auto audit_id = state::new_random_id("audit");
    if (!audit_id) return std::unexpected(api::api_error_internal_from_string(std::move(audit_id.error())));
    // Age counts from the opening; later pages do not renew it.
    session.started_at = platform::env().steady_now();
    job.audit_id = std::move(*audit_id);
    state.library_audit_sessions.insert_or_assign(job.audit_id, std::move(session));
  }

  const state::LibraryAuditSession& session = state.library_audit_sessions.at(job.audit_id);
  job.total = session.resource_ids.size();
  if (job.offset > job.total) {
    return std::unexpected(api::api_error_bad_request("library audit offset is out of range"));
  }
  // The subtraction keeps a huge limit or offset from overflowing the sum, and relies on the range
  // check above. With total 120, offset 100 and limit 50 the inner minimum is 20 and the page ends
  // at 120.
  const std::uint64_t end = std::min(job.total, job.offset + std::min(job.limit, job.total - job.offset));
  for (std::uint64_t i = job.offset; i < end; ++i) {
    // A resource that disappeared since the session opened is skipped. The page then has fewer
    // copies than positions, but next_offset still moves past it.
    if (auto found = state.resources.find(session.resource_ids[i]); found != state.resources.end()) {
      job.copies.push_back(found->second);
    }
  }
  job.next_offset = end;
  job.backup_root = state.backup_root;
  return job;
}

// Also false when the lock cannot be taken, which ends the page as cancelled.
bool session_lives(const state::SharedReceiverState& receiver, const std::string& audit_id) {
  auto guard = receiver->lock();
  return guard && (*guard)->library_audit_sessions.contains(audit_id);
}

// A missing or non-boolean flag counts as not safe, so such an item is listed among the failures.
bool is_cleanup_safe(const json& item) {
  auto safe = item.find("cleanup_safe");
  return safe != item.end() && safe->is_boolean() && safe->get<bool>();
}

ReceiverResponse serve_page(const state::SharedReceiverState& receiver,
                            std::optional<std::string_view> authorization, const json& body) {
  PageJob job;
  {
    // The guard lives only in this block: the lock must be free before the slow work on files
    // begins.
    auto guard = receiver->lock();
    if (!guard) return api::error_response(500, kLockFailed);
    if (auto desktop = require_desktop(**guard, authorization); !desktop) return error_of(desktop.error());
    auto opened = open_page(**guard, body);
    if (!opened) return error_of(std::move(opened.error()));
    job = std::move(*opened);
  }

  std::vector<json> items;
  items.reserve(job.copies.size());
  for (const state::NativeResource& copy : job.copies) {
    items.push_back(audit_resource_file(copy, job.backup_root));
    // Asked after each file, so a cancelled audit stops after the file in hand instead of
    // finishing the page.
    if (!session_lives(receiver, job.audit_id)) return error_of(api::api_error_conflict(kCancelled));
  }

  auto guard = receiver->lock();
  if (!guard) return api::error_response(500, kLockFailed);
  state::NativeReceiverState& state = **guard;
  // The authorization was last checked before the unlocked phase and may no longer hold.
  if (auto desktop = require_desktop(state, authorization); !desktop) return error_of(desktop.error());
  if (!state.library_audit_sessions.contains(job.audit_id)) {
    return error_of(api::api_error_conflict(kCancelled));
  }

  std::vector<std::string> changed_ids;
  std::vector<state::NativeResource> previous;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // items[i] is the result for job.copies[i]; both lists keep the same order and length, which
    // this loop depends on.
    AuditApplication applied = apply_audit_result(state, job.copies[i], items[i]);
    if (applied.outcome == AuditOutcome::kChanged) {
      // The result belongs to an older state of the resource, so a failed item takes its place and
      // the reply asks for a new run.
      items[i] = build_failed_audit_item(job.copies[i], kChangedDuringAudit);
    } else if (applied.outcome == AuditOutcome::kUpdated) {
      changed_ids.push_back(job.copies[i].resource_id);
      // Kept in case the write below fails: the earlier values are then put back while the same
      // lock is still held, so no other request sees results that were not stored.
      previous.push_back(std::move(*applied.previous));
    }
  }
  // The page that reaches the total ends the session. An empty library has total 0, so its first
  // page ends it at once.
  if (job.next_offset >= job.total) state.library_audit_sessions.erase(job.audit_id);
  // A page that updated nothing writes nothing to the index.
  if (!changed_ids.empty()) {
    if (auto written = state::persist_resource_deltas(state, changed_ids); !written) {
      restore_audited_resources(state, previous);
      return error_of(api::api_error_internal_from_string(std::move(written.error())));
    }
  }
  // The reply is built from the job and the items alone, so others need not wait for it. `state`
  // must not be used from here on.
  guard->unlock();

  json failures = json::array();
  for (const json& item : items) {
    if (!is_cleanup_safe(item)) failures.push_back(item);
  }
  // Both counts are taken before the list of failures is moved into the reply. With 50 checked and
  // 3 failed, 47 passed.
  const std::uint64_t checked = items.size();
  const std::uint64_t failed = failures.size();
  return api::json_response(200, json{
                                     {"audit_id", job.audit_id},
                                     {"checked", checked},
                                     {"failed", failed},
                                     {"failures", std::move(failures)},
                                     {"has_more", job.next_offset < job.total},
                                     {"limit", job.limit},
                                     {"next_offset", job.next_offset},
                                     {"offset", job.offset},
                                     {"passed", checked > failed ? checked - failed : 0},
                                     {"total", job.total},
                                 });
}

}  // namespace

void expire_library_audit_sessions(std::map<std::string, state::LibraryAuditSession>& sessions,
                                   std::chrono::steady_clock::time_point now) {
  std::erase_if(sessions, [now](const auto& entry) {
    // The cast drops fractions: at 1799.9 seconds a session counts as 1799 and stays, at 1800 it
    // goes.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.started_at);
    return age.count() > kLibraryAuditSessionMaxAgeSeconds;
  });
}

ReceiverResponse handle_library_audit(const state::SharedReceiverState& receiver,
                                      std::optional<std::string_view> authorization, const json& body) {
  const json* cancel = member(body, "cancel");
  // Only a JSON true cancels; any other value, such as "true" or 1, serves a page.
  if (cancel != nullptr && cancel->is_boolean() && cancel->get<bool>()) {
    return cancel_audit(receiver, authorization, body);
  }
  return serve_page(receiver, authorization, body);
}

}  // namespace corvanta::native_receiver::library
