/*
 * Decodes minisign public keys and signatures, then checks a signature in two independent halves.
 * A decoder unwraps base64 twice: once for the whole file, and again for the binary lines inside
 * it. verify_signed_version ties the version to the signature through the trusted comment without
 * touching the package, and verify_signed_file ties the same signature bytes to the package
 * without looking at the version. A caller therefore needs both to succeed before a package counts
 * as that version. Failures come back as text, and nothing is kept between calls apart from
 * libsodium's own initialization.
 */
#include "app_updates/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace corvanta::app_updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Skips CR and LF inside the text, since a file's base64 may be wrapped. The buffer is rounded up:
// 56 characters get 45 bytes, enough for the 42 that a key line yields, and the resize cuts the
// rest.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // When given an end pointer, libsodium reports success even if it stopped at a foreign
  // character, so the comparison of end with the end of the text is what refuses trailing garbage.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("invalid base64 text"));
  }
  bytes.resize(length);
  return bytes;
}

// The lines are views into the text, which must outlive them. A final newline adds no empty line,
// and a CR before the newline is dropped so that it does not become part of the trusted comment.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<std::string, std::string> decoded_file_text(std::string_view base64_file) {
  auto bytes = base64_decode(base64_file);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

// sodium_init returns 0 the first time, 1 when already initialized and -1 on failure, so calling
// this before every verification is harmless.
bool ready() { return sodium_init() >= 0; }

}  // namespace

std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_file) {
  auto text = decoded_file_text(base64_file);
  if (!text) return std::unexpected("invalid update public key: " + text.error());
  auto lines = split_lines(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("invalid update public key: not a minisign public key file"));
  }
  auto bytes = base64_decode(lines[1]);
  // 42 bytes are 2 of algorithm tag, 8 of key id and 32 of key. The size test comes first because
  // the tag bytes are indexed right after it. Keys carry only the tag "Ed"; the prehashed "ED"
  // occurs in signatures alone.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("invalid update public key: not an Ed25519 key"));
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> decode_minisign_signature(std::string_view base64_file) {
  auto text = decoded_file_text(base64_file);
  if (!text) return std::unexpected("invalid update signature: " + text.error());
  auto lines = split_lines(*text);
  // All four lines are needed: untrusted comment, signature, trusted comment, global signature.
  // Lines after them are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("invalid update signature: not a minisign signature file"));
  }
  auto bytes = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of tag, 8 of key id and 64 of signature. The global signature is a bare 64
  // bytes with no tag or key id of its own.
  if (!bytes || bytes->size() != 74 || (*bytes)[0] != 'E' || ((*bytes)[1] != 'D' && (*bytes)[1] != 'd') ||
      !global || global->size() != 64) {
    return std::unexpected(std::string("invalid update signature: not an Ed25519 signature"));
  }
  MinisignSignature signature;
  signature.prehashed = (*bytes)[1] == 'D';
  std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
  // Stored without its prefix, because the global signature covers only the text after it. The
  // copy also outlives the decoded file that the line points into.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::expected<void, std::string> verify_signed_version(const MinisignSignature& signature,
                                                       const MinisignPublicKey& key, std::string_view version) {
  if (!ready()) return std::unexpected(std::string("the signature library is unavailable"));
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the update was signed with another key"));
  }
  // Rebuilds the exact bytes that the global signature covers: the 64 signature bytes directly
  // followed by the comment, with no separator.
  std::vector<std::uint8_t> signed_part(signature.signature.begin(), signature.signature.end());
  signed_part.insert(signed_part.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment of the update signature does not verify"));
  }
  const std::string wanted = "version:" + std::string(version);
  std::string_view comment = signature.trusted_comment;
  // The comment is read only after its signature has verified. Whole tab-separated fields are
  // compared, so a search for 1.0.2 does not accept "version:1.0.20". The last field has no tab
  // after it, and substr then takes the rest.
  while (true) {
    std::size_t tab = comment.find('\t');
    if (comment.substr(0, tab) == wanted) return {};
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return std::unexpected("the update signature was not made for version " + std::string(version));
}

std::expected<void, std::string> verify_signed_file(const MinisignSignature& signature,
                                                    const MinisignPublicKey& key,
                                                    std::span<const std::uint8_t> file) {
  if (!ready()) return std::unexpected(std::string("the signature library is unavailable"));
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the update was signed with another key"));
  }
  // Starts as a failure, so only a successful libsodium call can turn it into 0.
  int verified = -1;
  if (signature.prehashed) {
    // The digest must be the unkeyed 64-byte BLAKE2b, the longest that libsodium offers; another
    // length would give a different hash and no prehashed signature would verify.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), file.data(), file.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), file.data(), file.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected(std::string("the update package signature does not verify"));
  return {};
}

}  // namespace corvanta::app_updates
