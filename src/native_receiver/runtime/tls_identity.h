// A receiver's TLS identity: its P-256 key, kept in a private file per receiver id
// and never replaced; a self-signed certificate made afresh from it for the
// receiver's host; the TLS 1.2/1.3 server configuration built on both; and the
// public-key fingerprint that pairing and DNS-SD carry.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "native_receiver/runtime/openssl_support.h"

namespace corvanta::native_receiver::runtime {

// An immutable TLS server configuration, shared by every connection accepted while
// it is current.
class TlsServerConfig {
 public:
  explicit TlsServerConfig(SslCtxPtr context) : context_(std::move(context)) {}
  TlsServerConfig(const TlsServerConfig&) = delete;
  TlsServerConfig& operator=(const TlsServerConfig&) = delete;

  SSL_CTX* native() const { return context_.get(); }

 private:
  SslCtxPtr context_;
};

// The configuration the TLS listener hands each new connection; an address change
// replaces it as a whole, and open connections keep the one they started with.
class SharedTlsServerConfig {
 public:
  explicit SharedTlsServerConfig(std::shared_ptr<const TlsServerConfig> config)
      : config_(std::move(config)) {}

  std::shared_ptr<const TlsServerConfig> current() const {
    std::shared_lock lock(mutex_);
    return config_;
  }
  void replace(std::shared_ptr<const TlsServerConfig> config) {
    std::unique_lock lock(mutex_);
    config_ = std::move(config);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const TlsServerConfig> config_;
};

// An ECDSA P-256 key pair.
class TlsKeyPair {
 public:
  explicit TlsKeyPair(EvpPkeyPtr key) : key_(std::move(key)) {}
  EVP_PKEY* native() const { return key_.get(); }

 private:
  EvpPkeyPtr key_;
};

struct ReceiverTlsIdentity {
  std::string tls_public_key_sha256;  // SHA-256 of the 65-byte uncompressed public point, lower-case hex
  std::shared_ptr<const TlsServerConfig> server_config;
};

// "$XDG_DATA_HOME/Corvanta/tls", else "~/.local/share/Corvanta/tls"; never relative
// to the working folder. Fails only when no absolute home folder is known. Touches
// nothing on disk.
[[nodiscard]] std::expected<std::filesystem::path, std::string> tls_identity_dir();

// The folder joined with the SHA-256 hex of the receiver id's bytes and ".p256.pk8".
std::filesystem::path tls_private_key_path(const std::filesystem::path& identity_dir,
                                           std::string_view receiver_id);

// Reads a PKCS#8 DER P-256 key: "unable to read Corvanta TLS private key: {}" or
// "unable to load Corvanta TLS private key: {}".
[[nodiscard]] std::expected<TlsKeyPair, std::string> load_tls_private_key(
    const std::filesystem::path& path);

// Fingerprint, certificate naming `host` (an IP address or an ASCII DNS name) and
// server configuration.
[[nodiscard]] std::expected<ReceiverTlsIdentity, std::string> build_tls_identity(
    TlsKeyPair key, std::string_view host);

// Creates the identity folder (mode 0700) and, for a receiver id without a key, a
// new key written crash-safely with mode 0600; an existing key file that cannot be
// read is an error and is left as it is.
[[nodiscard]] std::expected<ReceiverTlsIdentity, std::string> load_or_create_tls_identity(
    const std::filesystem::path& identity_dir, std::string_view receiver_id, std::string_view host);

}  // namespace corvanta::native_receiver::runtime
