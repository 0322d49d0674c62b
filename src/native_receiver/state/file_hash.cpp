#include "native_receiver/state/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <openssl/evp.h>

#include "native_receiver/state/hex_text.h"
#include "platform/direct_write.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/piece_relay.h"

namespace corvanta::native_receiver::state {
namespace {

// SHA-256 through EVP fails only when OpenSSL cannot allocate or is broken;
// there is nothing sensible to carry on with.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

void Sha256::ContextDeleter::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  require(ctx_ != nullptr);
  require(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1);
}

void Sha256::update(std::span<const std::byte> data) {
  require(EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1);
}

void Sha256::update(std::string_view data) { update(std::as_bytes(std::span(data))); }

std::array<std::uint8_t, 32> Sha256::finish() && {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) == 1 && length == digest.size());
  ctx_.reset();
  return digest;
}

std::string sha256_finish_hex(Sha256&& hasher) { return lower_hex(std::move(hasher).finish()); }

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return sha256_finish_hex(std::move(hasher));
}

namespace {

// Pieces large enough that a direct read keeps the disk streaming, and two of
// them: one is read while the other is hashed.
constexpr std::size_t kHashPiece = kFileHashPieceSize;

using ReadResult = std::expected<std::size_t, platform::IoError>;

// One read at the descriptor's offset. A direct read that the file system
// refuses (or an offset no longer aligned after a short read) turns the
// descriptor into a buffered one and is repeated.
ReadResult read_piece(int fd, std::span<std::byte> out) {
  for (;;) {
    ReadResult got = platform::env().read(fd, out);
    if (got) return got;
    if (got.error().os_code == EINTR) continue;
    if (got.error().os_code == EINVAL) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && (flags & O_DIRECT) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0) continue;
    }
    return got;
  }
}

// From the descriptor's offset to the end. A file larger than one piece is
// hashed on a helper thread while the next piece is read, so the disk and the
// digest work at the same time.
std::expected<std::string, std::string> sha256_descriptor_hex(int fd) {
  Sha256 hasher;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size <= static_cast<off_t>(kHashPiece)) {
    platform::AlignedBuffer buffer(kHashPiece);
    for (;;) {
      ReadResult got = read_piece(fd, buffer.bytes());
      if (!got) return std::unexpected(got.error().message);
      if (*got == 0) return sha256_finish_hex(std::move(hasher));
      hasher.update(buffer.bytes().first(*got));
    }
  }

  auto relayed = platform::relay_pieces<platform::IoError>(
      kHashPiece, [fd](std::span<std::byte> out) { return read_piece(fd, out); },
      [&hasher](std::span<const std::byte> piece) -> std::expected<void, platform::IoError> {
        hasher.update(piece);
        return {};
      });
  if (!relayed) return std::unexpected(relayed.error().message);
  return sha256_finish_hex(std::move(hasher));
}

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  // Read once and not again soon: past the page cache where the file system
  // allows it (a staging file was written so, and is not in the cache anyway).
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT));
  if (!fd.valid() && errno == EINVAL) fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::io_error_from_errno(errno).message);
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return sha256_descriptor_hex(fd.get());
}

std::expected<std::string, std::string> sha256_open_file_hex(platform::UniqueFd fd) {
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return sha256_descriptor_hex(fd.get());
}

}  // namespace corvanta::native_receiver::state
