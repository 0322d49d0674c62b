// SHA-256 of files and bytes as 64 lower-case hex digits (OpenSSL EVP).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "platform/env.h"

namespace corvanta::native_receiver::state {

// An incremental SHA-256 digest: feed it with update() in any number of pieces,
// then consume it with finish() (or sha256_finish_hex). Owns its OpenSSL context.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256() = default;

  void update(std::span<const std::byte> data);
  void update(std::string_view data);
  std::array<std::uint8_t, 32> finish() &&;

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx_;
};

// Finishes the digest and writes it as 64 lower-case hex digits.
std::string sha256_finish_hex(Sha256&& hasher);

// The digest of in-memory bytes.
std::string sha256_hex(std::string_view bytes);

// The read buffer of a caller that hashes files itself.
inline constexpr std::size_t kFileHashBufferSize = 1024 * 1024;

// The pieces in which sha256_file_hex reads; a larger file is read on a second
// thread while the first hashes.
inline constexpr std::size_t kFileHashPieceSize = 4 * 1024 * 1024;

// The digest of a file, read in large aligned pieces past the page cache where
// the file system allows it, the next piece read while the last is hashed; a
// file that changes while it is read is hashed as read. The error is the
// system's own text of the failing open or read ("No such file or directory
// (os error 2)").
[[nodiscard]] std::expected<std::string, std::string> sha256_file_hex(
    const std::filesystem::path& path);

// The same for a file already open for reading, read from its current offset
// (through the page cache, unless the caller opened it otherwise).
[[nodiscard]] std::expected<std::string, std::string> sha256_open_file_hex(platform::UniqueFd fd);

}  // namespace corvanta::native_receiver::state
