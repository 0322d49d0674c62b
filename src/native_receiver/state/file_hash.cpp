#include "native_receiver/state/file_hash.h"

#include <cstdlib>
#include <vector>

#include <openssl/evp.h>

#include "native_receiver/state/file_reader.h"
#include "native_receiver/state/hex_text.h"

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

std::expected<std::string, std::string> sha256_reader_hex(FileReader& reader) {
  std::vector<std::byte> buffer(kFileHashBufferSize);
  Sha256 hasher;
  while (true) {
    auto n = reader.read(buffer);
    if (!n) return std::unexpected(n.error().message);
    if (*n == 0) break;
    hasher.update(std::span(buffer).first(*n));
  }
  return sha256_finish_hex(std::move(hasher));
}

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto reader = FileReader::open(path);
  if (!reader) return std::unexpected(reader.error().message);
  return sha256_reader_hex(*reader);
}

std::expected<std::string, std::string> sha256_open_file_hex(platform::UniqueFd fd) {
  FileReader reader = FileReader::adopt(std::move(fd));
  return sha256_reader_hex(reader);
}

}  // namespace corvanta::native_receiver::state
