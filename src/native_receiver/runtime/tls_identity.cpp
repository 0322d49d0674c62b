/*
 * Gives a receiver a lasting TLS identity: a P-256 key stored on disk, a fingerprint of its public
 * point, a newly signed certificate and an SSL_CTX holding key and certificate.
 * load_or_create_tls_identity prepares the folders, then loads the key file or generates and
 * stores a key, and both ways end in build_tls_identity. The fingerprint depends on the key alone,
 * so it stays the same when the host or the certificate changes. OpenSSL failures are turned into
 * text by take_openssl_error and passed up as the error value.
 */
#include "native_receiver/runtime/tls_identity.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509v3.h>

#include "platform/env.h"
#include "platform/known_folders.h"

namespace corvanta::native_receiver::runtime {
namespace {

using platform::absolute_env_path;
using platform::env;
using platform::home_folder;
using platform::io_error_from_errno;
using platform::IoError;
using platform::UniqueFd;

using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslDeleter<&GENERAL_NAMES_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<&PKCS8_PRIV_KEY_INFO_free>>;

constexpr std::string_view kCommonName = "Corvanta Desktop";
constexpr std::string_view kAppFolder = "Corvanta";
constexpr auto kOneDay = std::chrono::hours(24);
// A full TLS record carries 16 KiB of data plus its own overhead, so a buffer of this size holds
// fifteen whole records.
constexpr std::size_t kTlsReadAheadBytes = 256 * 1024;

// OPENSSL_free is a macro and has no address; this function can be named as the deleter of a
// unique_ptr.
void free_openssl_bytes(unsigned char* bytes) { OPENSSL_free(bytes); }

// A folder only its owner may enter; an existing one is narrowed to that.
std::expected<void, IoError> ensure_private_dir(const std::filesystem::path& dir) {
  // Creating first and looking afterwards leaves no gap between a check and the creation in which
  // another process could make the folder.
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(io_error_from_errno(errno));
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return std::unexpected(io_error_from_errno(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(io_error_from_errno(ENOTDIR));
  // The mask also covers the setuid, setgid and sticky bits, so 0755 and 02700 are both reset to
  // 0700. A folder that already has the right mode is not touched.
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(io_error_from_errno(errno));
  }
  return {};
}

std::expected<void, std::string> create_identity_dir(const std::filesystem::path& dir) {
  auto fail = [](std::string_view cause) {
    return std::unexpected(fmt::format("unable to create Corvanta TLS identity folder: {}", cause));
  };
  std::error_code ec;
  // For "~/.local/share/Corvanta/tls" this makes "~/.local/share" with ordinary permissions, since
  // other programs share it. The loop then makes "Corvanta" and "tls" private, parent first
  // because the second lies inside the first.
  std::filesystem::create_directories(dir.parent_path().parent_path(), ec);
  if (ec) return fail(ec.message());
  for (const auto& folder : {dir.parent_path(), dir}) {
    if (auto made = ensure_private_dir(folder); !made) return fail(made.error().message);
  }
  return {};
}

// Temporary sibling, fsync, rename that never replaces an existing file, folder
// fsync: a crash leaves either no key file or the whole key, never a torn one.
std::expected<void, IoError> store_new_private_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  static std::atomic<std::uint64_t> counter{0};
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         env().system_now().time_since_epoch())
                         .count();
  // Process id, clock and counter keep concurrent writers from choosing the same name. The file
  // sits in the target's folder because a rename cannot cross file systems.
  const std::filesystem::path temp =
      path.parent_path() / fmt::format("{}.{}.{}.{}.tmp", path.filename().string(), ::getpid(),
                                       nanos, counter.fetch_add(1));
  // O_EXCL refuses a name that already exists, and the mode applies from creation, so there is no
  // moment when the key is readable by other users.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(io_error_from_errno(errno));
  auto written = platform::write_all(fd.get(), std::as_bytes(bytes));
  // Synced before the rename: otherwise a crash could leave the final name pointing at contents
  // that never reached the disk.
  if (written) written = env().sync(fd.get());
  fd.reset();
  if (written) written = env().rename_noreplace(temp, path);
  // Holds the first failure among write, sync and rename, as later steps are skipped once one
  // fails. If the target appeared in the meantime, the rename fails and the temporary file is
  // removed.
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // An error here is returned although the key already stands under its final name; a later
  // load_or_create_tls_identity finds that file and loads it.
  return env().sync_directory(path.parent_path());
}

std::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(io_error_from_errno(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

std::expected<std::vector<std::uint8_t>, std::string> encode_pkcs8(EVP_PKEY* key) {
  Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
  if (!info) return std::unexpected(take_openssl_error("PKCS#8 encoding failed"));
  unsigned char* der = nullptr;
  // Given a null pointer, OpenSSL allocates the output buffer itself and leaves der at its start,
  // so this function has to free it.
  int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (length <= 0) return std::unexpected(take_openssl_error("PKCS#8 encoding failed"));
  std::vector<std::uint8_t> bytes(der, der + length);
  // Wipes the private key bytes before releasing them. The returned vector is a second copy, which
  // load_or_create_tls_identity wipes once it is stored.
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return bytes;
}

// "prime256v1" is OpenSSL's name for the curve that key generation requests as "P-256". The type
// test comes first, so the group name is asked of EC keys alone.
bool is_p256(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
         EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::string_view(group, length) == "prime256v1";
}

std::expected<std::string, std::string> public_key_fingerprint(EVP_PKEY* key) {
  // The fingerprint hashes the encoded point, so the form has to be fixed: the same key in
  // compressed form would be 33 different bytes and give another hash. This changes a setting on
  // the caller's key object.
  if (EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                     "uncompressed") != 1) {
    return std::unexpected(take_openssl_error("cannot select the uncompressed point form"));
  }
  unsigned char* point = nullptr;
  std::size_t length = EVP_PKEY_get1_encoded_public_key(key, &point);
  std::unique_ptr<unsigned char, OpenSslDeleter<&free_openssl_bytes>> owner(point);
  // An uncompressed P-256 point is the marker 0x04 followed by two 32-byte coordinates: 1 + 32 +
  // 32 = 65. The length is tested first, so a failed call with no buffer is not dereferenced.
  if (length != 65 || point[0] != 0x04) {
    return std::unexpected(take_openssl_error("unexpected public key form"));
  }
  return sha256_hex(std::span<const std::uint8_t>(point, length));
}

// The single alternative name: an IP entry for an address literal, else an ASCII DNS name.
std::expected<GeneralNamesPtr, std::string> subject_alt_names(std::string_view host) {
  const std::string text(host);
  unsigned char address[16];
  int address_length = 0;
  if (::inet_pton(AF_INET, text.c_str(), address) == 1) {
    address_length = 4;
  } else if (::inet_pton(AF_INET6, text.c_str(), address) == 1) {
    address_length = 16;
  } else {
    // A DNS entry is stored as an IA5String, which is limited to ASCII, so a byte of 0x80 or more
    // is refused here.
    for (unsigned char c : text) {
      if (c >= 0x80) return std::unexpected(fmt::format("'{}' is not an ASCII DNS name", text));
    }
  }
  GeneralNamesPtr names(GENERAL_NAMES_new());
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (!names || name == nullptr) {
    // Freeing null is allowed, so this covers a failure of either allocation.
    GENERAL_NAME_free(name);
    return std::unexpected(take_openssl_error("out of memory"));
  }
  ASN1_STRING* value = ASN1_STRING_type_new(address_length > 0 ? V_ASN1_OCTET_STRING : V_ASN1_IA5STRING);
  const bool filled =
      value != nullptr &&
      (address_length > 0 ? ASN1_STRING_set(value, address, address_length)
                          : ASN1_STRING_set(value, text.data(), static_cast<int>(text.size()))) == 1;
  if (!filled) {
    ASN1_STRING_free(value);
    GENERAL_NAME_free(name);
    return std::unexpected(take_openssl_error("out of memory"));
  }
  // Ownership moves in two steps: the value now belongs to name, and a successful push gives name
  // to names. Until then each failure path frees what is still loose; after this line, freeing
  // name frees the value as well.
  GENERAL_NAME_set0_value(name, address_length > 0 ? GEN_IPADD : GEN_DNS, value);
  if (sk_GENERAL_NAME_push(names.get(), name) <= 0) {
    GENERAL_NAME_free(name);
    return std::unexpected(take_openssl_error("out of memory"));
  }
  return names;
}

// Appends one extension described in OpenSSL's text syntax. X509_add_ext stores a copy, so the
// local extension is freed whether or not adding it worked.
bool add_extension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

bool set_time(ASN1_TIME* field, std::chrono::system_clock::time_point at) {
  return ASN1_TIME_set(field, std::chrono::system_clock::to_time_t(at)) != nullptr;
}

// Fills the certificate in one && chain, so the first failing step stops the rest. Order matters:
// the subject is complete before it is copied as issuer, the public key is set before its hash
// becomes the key identifier, and signing comes last because it covers all the rest. Validity runs
// from one day before now, which tolerates a client whose clock is slow, to 365 days after, about
// 366 days in all.
std::expected<X509Ptr, std::string> self_signed_certificate(EVP_PKEY* key, GENERAL_NAMES* names) {
  X509Ptr cert(X509_new());
  if (!cert) return std::unexpected(take_openssl_error("out of memory"));
  using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<&BN_free>>;
  // Filled with up to 127 random bits, so the number stays positive and fits in 16 bytes. A failed
  // allocation is caught by the null test in the chain below.
  BignumPtr serial(BN_new());
  // Points into the certificate, which keeps ownership; entries added through it change the
  // certificate directly.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is named as both issuer and subject, being self-signed. The "hash" key
  // identifier needs the subject here to find the public key.
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // Each bound reads the clock itself.
  const bool built =
      X509_set_version(cert.get(), X509_VERSION_3) == 1 && serial &&
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(kCommonName.data()),
                                 static_cast<int>(kCommonName.size()), -1, 0) == 1 &&
      X509_set_issuer_name(cert.get(), subject) == 1 &&
      set_time(X509_getm_notBefore(cert.get()), env().system_now() - kOneDay) &&
      set_time(X509_getm_notAfter(cert.get()), env().system_now() + 365 * kOneDay) &&
      X509_set_pubkey(cert.get(), key) == 1 &&
      add_extension(cert.get(), &context, NID_basic_constraints, "critical,CA:FALSE") &&
      add_extension(cert.get(), &context, NID_key_usage, "critical,digitalSignature") &&
      add_extension(cert.get(), &context, NID_ext_key_usage, "serverAuth") &&
      add_extension(cert.get(), &context, NID_subject_key_identifier, "hash") &&
      X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1 &&
      X509_sign(cert.get(), key, EVP_sha256()) > 0;
  if (!built) return std::unexpected(take_openssl_error("certificate generation failed"));
  return cert;
}

}  // namespace

std::expected<std::filesystem::path, std::string> tls_identity_dir() {
  std::optional<std::filesystem::path> data_home = absolute_env_path("XDG_DATA_HOME");
  if (!data_home) {
    std::optional<std::filesystem::path> home = home_folder();
    if (!home) {
      return std::unexpected(std::string(
          "unable to create Corvanta TLS identity folder: no absolute XDG_DATA_HOME or home folder is set"));
    }
    data_home = *home / ".local" / "share";
  }
  return *data_home / kAppFolder / "tls";
}

std::filesystem::path tls_private_key_path(const std::filesystem::path& identity_dir,
                                           std::string_view receiver_id) {
  // Hashing turns an id of whatever length or characters into 64 hex digits. An id such as "a/b"
  // therefore cannot add a path component.
  return identity_dir / (sha256_hex(receiver_id) + ".p256.pk8");
}

std::expected<TlsKeyPair, std::string> load_tls_private_key(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) {
    return std::unexpected(fmt::format("unable to read Corvanta TLS private key: {}", bytes.error().message));
  }
  auto fail = [](std::string_view cause) {
    return std::unexpected(fmt::format("unable to load Corvanta TLS private key: {}", cause));
  };
  // The decoder advances this pointer past what it parsed, so it is kept apart from the start of
  // the data. Comparing it with the end afterwards detects trailing bytes.
  const unsigned char* cursor = bytes->data();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(bytes->size())));
  if (!info) return fail(take_openssl_error("not a PKCS#8 key"));
  if (cursor != bytes->data() + bytes->size()) return fail("unexpected bytes after the PKCS#8 key");
  EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) return fail(take_openssl_error("not a PKCS#8 key"));
  if (!is_p256(key.get())) return fail("not an ECDSA P-256 key");
  return TlsKeyPair(std::move(key));
}

std::expected<ReceiverTlsIdentity, std::string> build_tls_identity(TlsKeyPair key,
                                                                   std::string_view host) {
  // Borrowed: the key parameter owns it until this function returns.
  EVP_PKEY* pkey = key.native();
  auto fingerprint = public_key_fingerprint(pkey);
  if (!fingerprint) {
    return std::unexpected(fmt::format("unable to create Corvanta TLS certificate: {}", fingerprint.error()));
  }
  auto names = subject_alt_names(host);
  if (!names) {
    return std::unexpected(fmt::format("unable to configure Corvanta TLS certificate SAN: {}", names.error()));
  }
  auto cert = self_signed_certificate(pkey, names->get());
  if (!cert) return std::unexpected(fmt::format("unable to create Corvanta TLS certificate: {}", cert.error()));

  // TLS_server_method negotiates the version, and the two bounds narrow the choice to 1.2 and 1.3.
  SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return std::unexpected(fmt::format("unable to configure TLS 1.2/1.3: {}",
                                       take_openssl_error("protocol versions rejected")));
  }
  // On a server this means that no client certificate is requested.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  // A peer that closes without close_notify reads as an orderly end: HTTP framing
  // already tells a complete message from a cut one.
  SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  // Chunk bodies arrive as long runs of records: one socket read takes several.
  SSL_CTX_set_read_ahead(context.get(), 1);
  // Goes with read-ahead: the default buffer has room for about one record, so a single read could
  // not bring in several.
  SSL_CTX_set_default_read_buffer_len(context.get(), kTlsReadAheadBytes);
  // The context takes its own references to certificate and key, so both outlive the local owners
  // released at return. The last test confirms that the two belong together.
  if (SSL_CTX_use_certificate(context.get(), cert->get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), pkey) != 1 ||
      SSL_CTX_check_private_key(context.get()) != 1) {
    return std::unexpected(fmt::format("unable to configure Corvanta TLS certificate: {}",
                                       take_openssl_error("certificate and key rejected")));
  }
  return ReceiverTlsIdentity{std::move(*fingerprint),
                             std::make_shared<const TlsServerConfig>(std::move(context))};
}

std::expected<ReceiverTlsIdentity, std::string> load_or_create_tls_identity(
    const std::filesystem::path& identity_dir, std::string_view receiver_id, std::string_view host) {
  if (auto made = create_identity_dir(identity_dir); !made) return std::unexpected(made.error());
  const std::filesystem::path path = tls_private_key_path(identity_dir, receiver_id);
  std::error_code ec;
  // A failed lookup counts as "no file" and leads on to generation. Even then an existing file is
  // not overwritten, because storing never replaces one.
  if (std::filesystem::is_regular_file(path, ec)) {
    auto key = load_tls_private_key(path);
    if (!key) return std::unexpected(key.error());
    return build_tls_identity(std::move(*key), host);
  }
  EvpPkeyPtr generated(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!generated) {
    return std::unexpected(fmt::format("unable to generate Corvanta TLS private key: {}",
                                       take_openssl_error("key generation failed")));
  }
  // The key is stored before an identity is built from it. If storing fails, the caller gets an
  // error, not an identity whose fingerprint would be gone after a restart.
  auto der = encode_pkcs8(generated.get());
  if (!der) {
    return std::unexpected(fmt::format("unable to generate Corvanta TLS private key: {}", der.error()));
  }
  auto stored = store_new_private_file(path, *der);
  // Placed ahead of the result check so that the encoded private key is wiped on failure as well
  // as on success.
  OPENSSL_cleanse(der->data(), der->size());
  if (!stored) {
    return std::unexpected(fmt::format("unable to store Corvanta TLS private key: {}", stored.error().message));
  }
  return build_tls_identity(TlsKeyPair(std::move(generated)), host);
}

}  // namespace corvanta::native_receiver::runtime
