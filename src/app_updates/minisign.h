// Update signatures in minisign's format over libsodium's Ed25519: the public key
// and the signature each arrive as the base64 text of their whole file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::app_updates {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": signed over the BLAKE2b-512 of the file; "Ed": over the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

[[nodiscard]] std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_file);
[[nodiscard]] std::expected<MinisignSignature, std::string> decode_minisign_signature(std::string_view base64_file);

// The key ids match, the global signature (over the signature and the trusted
// comment) verifies, and the trusted comment, split at tabs, holds "version:{version}".
[[nodiscard]] std::expected<void, std::string> verify_signed_version(const MinisignSignature& signature,
                                                                     const MinisignPublicKey& key,
                                                                     std::string_view version);

// The key ids match and the signature verifies over `file`.
[[nodiscard]] std::expected<void, std::string> verify_signed_file(const MinisignSignature& signature,
                                                                  const MinisignPublicKey& key,
                                                                  std::span<const std::uint8_t> file);

}  // namespace corvanta::app_updates
