#include "native_receiver/uploads/chunk_write.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "native_receiver/pairing/bearer_authorization.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/uploads/backup_capacity.h"
#include "native_receiver/uploads/chunk_commit.h"
#include "native_receiver/uploads/owned_upload.h"
#include "native_receiver/uploads/storage_errors.h"
#include "platform/direct_write.h"
#include "platform/env.h"
#include "platform/folders_below_root.h"
#include "platform/piece_relay.h"

namespace corvanta::native_receiver::uploads {
namespace {

using api::ApiError;
using api::ReceiverResponse;

constexpr std::string_view kLockFailed = "receiver lock failed";

// The checks under the lock: either the reply, or the write to do (the resource
// then carries the busy mark). A claim taken over from an older request is handed
// back in `superseded`: the caller marks it once the lock is released.
std::expected<PendingChunkWrite, ReceiverResponse> prepare_chunk_write(
    state::NativeReceiverState& state, std::optional<std::string_view> authorization,
    std::string_view upload_id, std::string_view resource_id, std::uint64_t offset,
    std::uint64_t chunk_bytes, std::shared_ptr<state::ChunkWriteClaim>& superseded) {
  const std::optional<std::string> client = pairing::authenticate_bearer_token(state, authorization);
  if (!client) {
    return std::unexpected(
        api::api_error_response(ApiError{"authorization token is required", {}, 401}));
  }
  if (auto owned = find_owned_upload(state, upload_id, *client); !owned) {
    return std::unexpected(api::api_error_response(owned.error()));
  }
  state::append_receiver_log(
      state, state::LogLine("write_chunk_prepare upload_id={} resource_id={} offset={} chunk_bytes={}",
                         state::log_text(upload_id), state::log_text(resource_id), offset,
                         chunk_bytes));

  auto found = state.resources.find(std::string(resource_id));
  if (found == state.resources.end() || found->second.upload_id != upload_id) {
    return std::unexpected(api::api_error_response(api::api_error_not_found("resource not found")));
  }
  const state::NativeResource& resource = found->second;
  if (offset > resource.size || chunk_bytes > resource.size - offset) {
    return std::unexpected(api::api_error_response(
        api::api_error_bad_request("chunk offset is outside resource size")));
  }
  if (offset < resource.received_bytes) {
    state::append_receiver_log(
        state, state::LogLine("write_chunk_prepare_duplicate_ack upload_id={} resource_id={} "
                           "offset={} chunk_bytes={} received_bytes={} status={}",
                           state::log_text(upload_id), state::log_text(resource_id), offset, chunk_bytes,
                           resource.received_bytes, state::log_text(resource.status)));
    return std::unexpected(api::json_response(200, chunk_reply(resource)));
  }
  if (resource.status == state::kStatusVerified) {
    return std::unexpected(
        api::api_error_response(api::api_error_bad_request("resource is already verified")));
  }
  if (offset != resource.received_bytes) {
    return std::unexpected(api::api_error_response(
        api::api_error_bad_request("chunk offset is not contiguous")));
  }
  const auto busy = state.chunk_writes_in_progress.find(resource.resource_id);
  // The same phone sending the same chunk again has given up on the older request
  // (its connection died silently): the newer one takes over at once.
  const bool takeover = busy != state.chunk_writes_in_progress.end() && busy->second.device_id == *client &&
                        busy->second.offset == offset;
  if (busy != state.chunk_writes_in_progress.end() && !takeover) {
    return std::unexpected(api::api_error_response(
        ApiError{"a chunk for this resource is still being written", {}, 503}));
  }
  if (auto capacity = check_backup_capacity(state, 0); !capacity) {
    return std::unexpected(api::api_error_response(capacity.error()));
  }

  PendingChunkWrite write{state.backup_root, resource.temp_path, std::string(resource_id),
                          std::string(upload_id), offset, chunk_bytes,
                          std::make_shared<state::ChunkWriteClaim>()};
  if (takeover) {
    superseded = std::move(busy->second.claim);
    state::append_receiver_log(
        state, state::LogLine("write_chunk_takeover upload_id={} resource_id={} offset={} chunk_bytes={}",
                              state::log_text(upload_id), state::log_text(resource_id), offset, chunk_bytes));
  }
  state.chunk_writes_in_progress.insert_or_assign(write.resource_id, state::ChunkWriter{*client, offset, write.claim});
  return write;
}

// Ends an older request's writes: after this none of its bytes reaches the file.
void supersede(const std::shared_ptr<state::ChunkWriteClaim>& claim) {
  if (!claim) return;
  std::lock_guard write(claim->write);
  claim->superseded.store(true);
}

// True while `write` still holds the resource's claim; under the receiver lock.
bool holds_claim(const state::NativeReceiverState& state, const PendingChunkWrite& write) {
  const auto busy = state.chunk_writes_in_progress.find(write.resource_id);
  return busy != state.chunk_writes_in_progress.end() && busy->second.claim == write.claim;
}

ApiError chunk_replaced() { return ApiError{"a newer request for this chunk replaced this one", {}, 409}; }

std::expected<void, ApiError> io_failure(std::string_view context, platform::IoError error) {
  return std::unexpected(classify_storage_io_error(context, std::move(error)));
}

// The staging file for reading and writing; `created` tells whether this call made it.
platform::UniqueFd open_staging_file(const std::filesystem::path& path, bool& created) {
  for (;;) {
    platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (file.valid() || errno != ENOENT) return file;
    file.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file.valid() || errno != EEXIST) {
      created = file.valid();
      return file;
    }
  }
}

// How much of a streamed body is gathered before it is written: large enough for
// few system calls, small enough that a connection holds little memory (two
// such pieces: one is received while the other is written).
constexpr std::size_t kWritePiece = 1024 * 1024;

// The body, as it arrives, written piece by piece at the chunk's offset of the
// staging file, each piece handed to the disk (directly where the file system
// allows it) on a helper thread while this one receives and decrypts the next;
// then one sync. A chunk counts only when its sync
// succeeded: a failed sync is reported as a failed chunk, so the phone sends the
// bytes again and they are written and synced anew. A body that fails midway
// returns its own error; what reached the file lies beyond received_bytes and
// is overwritten by the resend.
std::expected<void, ApiError> write_chunk_file(const PendingChunkWrite& write, api::RequestBody& body) {
  if (!state::ensure_backup_folder_available(write.backup_root)) {
    return std::unexpected(ApiError{std::string(state::kBackupFolderUnavailable),
                                    "backup_storage_unavailable", 503});
  }
  if (auto made = platform::create_folders_below_root(write.backup_root, write.temp_path.parent_path());
      !made) {
    return io_failure("unable to create chunk directory", std::move(made.error()));
  }

  bool created = false;
  platform::UniqueFd file = open_staging_file(write.temp_path, created);
  if (!file.valid()) return io_failure("unable to open chunk file", platform::io_error_from_errno(errno));
  platform::DirectFileWriter writer(file.get(), write.temp_path);
  state::ChunkWriteClaim& claim = *write.claim;
  // A newer request that took the resource over ends this one's waits for bytes.
  body.end_waits_when(&claim.superseded);
  std::uint64_t position = write.offset;
  if (write.chunk_bytes == 0) {
    // An empty body still has to be read to its end, which completes the request.
    std::uint8_t none = 0;
    if (auto got = body.read(std::span(&none, 0)); !got) return std::unexpected(std::move(got.error()));
  } else {
    auto relayed = platform::relay_pieces<ApiError>(
        static_cast<std::size_t>(std::min<std::uint64_t>(kWritePiece, write.chunk_bytes)),
        [&body, &claim](std::span<std::byte> out) {
          auto got = body.read(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
          if (!got && claim.superseded.load()) return decltype(got)(std::unexpected(chunk_replaced()));
          return got;
        },
        [&writer, &position, &claim](std::span<const std::byte> piece) -> std::expected<void, ApiError> {
          // Under the claim's write lock: once a newer request superseded this one,
          // none of this one's bytes reaches the file.
          std::lock_guard exclusive(claim.write);
          if (claim.superseded.load()) return std::unexpected(chunk_replaced());
          auto written = writer.pwrite(piece, position);
          if (!written) return io_failure("unable to write chunk", std::move(written.error()));
          position += piece.size();
          return {};
        });
    if (!relayed) return std::unexpected(std::move(relayed.error()));
  }
  if (auto synced = platform::env().sync(file.get()); !synced) {
    return io_failure("unable to sync chunk", std::move(synced.error()));
  }
  // A new file's name lives in its folder: without this sync a power cut could
  // lose the file whose bytes the checkpoint below counts.
  if (created) {
    if (auto synced = platform::env().sync_directory(write.temp_path.parent_path()); !synced) {
      return io_failure("unable to sync chunk", std::move(synced.error()));
    }
  }
  return {};
}

std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point since) {
  auto elapsed = platform::env().steady_now() - since;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

ReceiverResponse write_chunk(const state::SharedReceiverState& receiver,
                             std::optional<std::string_view> authorization,
                             std::string_view upload_id, std::string_view resource_id,
                             std::uint64_t offset, std::span<const std::uint8_t> body) {
  api::MemoryRequestBody in_memory(body);
  return write_chunk(receiver, authorization, upload_id, resource_id, offset, in_memory);
}

ReceiverResponse write_chunk(const state::SharedReceiverState& receiver,
                             std::optional<std::string_view> authorization,
                             std::string_view upload_id, std::string_view resource_id,
                             std::uint64_t offset, api::RequestBody& body) {
  const std::uint64_t chunk_bytes = body.size();
  PendingChunkWrite write;
  std::shared_ptr<state::ChunkWriteClaim> superseded;
  {
    auto guard = receiver->lock();
    if (!guard) return api::error_response(500, kLockFailed);
    auto prepared = prepare_chunk_write(**guard, authorization, upload_id, resource_id, offset,
                                        chunk_bytes, superseded);
    if (!prepared) return std::move(prepared.error());
    write = std::move(*prepared);
  }
  // Waits at most for the older request's one write in progress.
  supersede(superseded);

  const auto started = platform::env().steady_now();
  auto written = write_chunk_file(write, body);

  auto guard = receiver->lock();
  // Taken over meanwhile: the newer request owns the mark, and these bytes count for nothing.
  if (written && guard && !holds_claim(**guard, write)) written = std::unexpected(chunk_replaced());
  if (!written) {
    if (guard) {
      state::NativeReceiverState& state = **guard;
      if (holds_claim(state, write)) state.chunk_writes_in_progress.erase(write.resource_id);
      state::append_receiver_log(
          state, state::LogLine("write_chunk_file_failed upload_id={} resource_id={} offset={} "
                             "chunk_bytes={} error={}",
                             state::log_text(upload_id), state::log_text(resource_id), offset, chunk_bytes,
                             state::log_text(written.error().message)));
    }
    return api::api_error_response(std::move(written.error()));
  }
  if (!guard) return api::error_response(500, kLockFailed);
  state::NativeReceiverState& state = **guard;
  state::append_receiver_log(
      state, state::LogLine("write_chunk_file_done upload_id={} resource_id={} offset={} "
                         "chunk_bytes={} elapsed_ms={}",
                         state::log_text(upload_id), state::log_text(resource_id), offset, chunk_bytes,
                         elapsed_millis(started)));
  state.chunk_writes_in_progress.erase(write.resource_id);
  auto committed = commit_chunk(state, write);
  guard->unlock();
  if (!committed) return api::api_error_response(std::move(committed.error()));
  return api::json_response(200, std::move(*committed));
}

}  // namespace corvanta::native_receiver::uploads
