/*
 * Checks how a receiver's TLS key is created, stored and reloaded, and what the certificate built
 * from it contains. Most cases call load(), which prepares the folder, reads or creates the key
 * file named from the receiver id, and returns a server configuration and a key fingerprint. The
 * key persists on disk while the certificate follows the host of each call, so the tests look at
 * both the file and the served certificate. Failure cases put something unusable in the way
 * beforehand, or replace the environment's rename. The last test stands apart and checks receiver
 * addresses against the listener port.
 */
#include "native_receiver/runtime/tls_identity.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/x509v3.h>

#include "native_receiver/runtime/receiver_endpoint.h"
#include "platform/env.h"
#include "support/expected_matchers.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kReceiverId = "receiver-0123456789abcdef0123456789abcdef";

using testing::ScopedEnvVar;

// The mask drops the file type bits that st_mode also holds, so a key file compares as plain 0600.
// It keeps the setuid, setgid and sticky bits, so an unexpected one fails the comparison.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The certificate that a configuration serves.
X509* served_certificate(const ReceiverTlsIdentity& identity) {
  // The pointer is borrowed from the TLS context: it must not be freed, and it is valid only while
  // the identity lives.
  return SSL_CTX_get0_certificate(identity.server_config->native());
}

// Renders the extension as an entry count, then type and byte length per entry, so one comparison
// also catches extra names. An IPv4 address gives "1 entries IP:4". For a DNS name the text
// follows the length directly: "desk.local" has 10 bytes and gives "DNS:10desk.local".
std::string subject_alt_name(X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return "(none)";
  std::string text = fmt::format("{} entries", sk_GENERAL_NAME_num(names));
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    int type = 0;
    auto* value = static_cast<ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
    text += fmt::format(" {}:{}", type == GEN_IPADD ? "IP" : type == GEN_DNS ? "DNS" : "other",
                        ASN1_STRING_length(value));
    if (type == GEN_DNS) text += std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)));
  }
  // The decoded list is an owned copy, unlike the certificate it came from. The entry values point
  // into it, so it is freed only after the text is built.
  GENERAL_NAMES_free(names);
  return text;
}

class TlsIdentityTest : public ::testing::Test {
 protected:
  // None of these levels below the temporary folder exists at first, so the first load() has to
  // create them.
  std::filesystem::path dir() const { return temp_ / "data" / "Corvanta" / "tls"; }
  std::filesystem::path key_path() const { return tls_private_key_path(dir(), kReceiverId); }
  std::expected<ReceiverTlsIdentity, std::string> load(std::string_view host = "192.168.1.20") {
    return load_or_create_tls_identity(dir(), kReceiverId, host);
  }

  testing::TempDir temp_;
};

TEST_F(TlsIdentityTest, FolderFollowsXdgDataHomeThenHomeAndNeverTheWorkingFolder) {
  {
    ScopedEnvVar data("XDG_DATA_HOME", "/xdg/data");
    EXPECT_THAT(tls_identity_dir(), IsOkAndHolds(std::filesystem::path("/xdg/data/Corvanta/tls")));
  }
  ScopedEnvVar home("HOME", "/home/someone");
  // A null, empty or relative XDG_DATA_HOME must fall back to HOME. A relative value would
  // otherwise resolve against the working folder, and the key would seem to vanish when the
  // program starts elsewhere.
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    ScopedEnvVar data("XDG_DATA_HOME", ignored);
    EXPECT_THAT(tls_identity_dir(),
                IsOkAndHolds(std::filesystem::path("/home/someone/.local/share/Corvanta/tls")));
  }
}

// The digest always gives 64 hex digits, so a long id or one with slashes cannot lead the path out
// of the key folder.
TEST_F(TlsIdentityTest, KeyFileIsNamedFromTheReceiverIdDigest) {
  // SHA-256 of "abc".
  EXPECT_EQ(tls_private_key_path("/k", "abc"),
            std::filesystem::path("/k/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.p256.pk8"));
}

TEST_F(TlsIdentityTest, CreatesAPrivateKeyOnceAndKeepsTheFingerprintAcrossReloads) {
  auto first = load("192.168.1.20");
  ASSERT_OK(first);
  EXPECT_THAT(first->tls_public_key_sha256, ::testing::MatchesRegex("^[0-9a-f]{64}$"));
  EXPECT_EQ(mode_of(dir()), 0700u);
  // The parent folder is created by the same call and must be as private as the key folder itself.
  EXPECT_EQ(mode_of(dir().parent_path()), 0700u);
  EXPECT_EQ(mode_of(key_path()), 0600u);
  const std::string key_bytes = testing::read_file(key_path());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1) << "no temporary file is left";

  // A new host needs a new certificate but reuses the stored key. The fingerprint covers the key
  // alone, so it survives a change of address.
  auto second = load("desk.local");
  ASSERT_OK(second);
  EXPECT_EQ(second->tls_public_key_sha256, first->tls_public_key_sha256);
  EXPECT_EQ(testing::read_file(key_path()), key_bytes);
  ASSERT_OK(load_tls_private_key(key_path()));

  // Another receiver id in the same folder maps to another file name and so gets its own key.
  auto other = load_or_create_tls_identity(dir(), "receiver-ffffffffffffffffffffffffffffffff", "10.0.0.2");
  ASSERT_OK(other);
  EXPECT_NE(other->tls_public_key_sha256, first->tls_public_key_sha256);
}

TEST_F(TlsIdentityTest, ExistingFolderIsNarrowedToOwnerOnly) {
  // The mode of a newly created folder depends on the umask, so it is set explicitly to 0755
  // before the load has to narrow it.
  std::filesystem::create_directories(dir());
  ::chmod(dir().c_str(), 0755);
  ASSERT_OK(load());
  EXPECT_EQ(mode_of(dir()), 0700u);
}

TEST_F(TlsIdentityTest, FingerprintIsTheDigestOfTheCertificatesRawPublicPoint) {
  auto identity = load();
  ASSERT_OK(identity);
  EVP_PKEY* key = X509_get0_pubkey(served_certificate(*identity));
  unsigned char* point = nullptr;
  // An uncompressed P-256 point is 65 bytes: the marker 0x04, then 32 bytes each for X and Y. The
  // digest is over these bytes and not over the longer DER key structure, which would give another
  // fingerprint. The call allocates the buffer, hence the OPENSSL_free at the end.
  std::size_t length = EVP_PKEY_get1_encoded_public_key(key, &point);
  ASSERT_EQ(length, 65u);
  EXPECT_EQ(point[0], 0x04);
  EXPECT_EQ(identity->tls_public_key_sha256, sha256_hex(std::span<const std::uint8_t>(point, length)));
  OPENSSL_free(point);
}

TEST_F(TlsIdentityTest, CertificateNamesTheHostAndHasTheFixedShape) {
  struct Case {
    std::string_view host;
    std::string san;
  } cases[] = {
      {"192.168.1.20", "1 entries IP:4"},
      {"fe80::1", "1 entries IP:16"},
      {"desk.local", "1 entries DNS:10desk.local"},
  };
  for (const Case& c : cases) {
    // Taken before the load, so the certificate's clock reading can only be equal or slightly
    // later.
    const auto before = std::chrono::system_clock::now();
    auto identity = load(c.host);
    ASSERT_OK(identity);
    X509* cert = served_certificate(*identity);
    EXPECT_EQ(subject_alt_name(cert), c.san) << c.host;
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "Corvanta Desktop");
    // Equal subject and issuer mark the certificate as self-issued. The usage checks below compare
    // whole bit masks, so an additional permitted use would fail them as well.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
    EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
    EXPECT_EQ(X509_get_key_usage(cert), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<std::uint32_t>(XKU_SSL_SERVER));
    EXPECT_EQ(X509_check_ca(cert), 0);
    EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
    // ASN1_TIME_diff splits the distance into days and seconds of the same sign, so only the sum
    // is meaningful. One day back gives -1 and 0. If the certificate is made a second later, it
    // gives 0 and -86399, which is still within the tolerance of 2.
    int days = 0, seconds = 0;
    const time_t now = std::chrono::system_clock::to_time_t(before);
    ASN1_TIME* reference = ASN1_TIME_set(nullptr, now);
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, reference, X509_get0_notBefore(cert)), 1);
    // Made a moment after `before`: a second boundary may fall between them.
    EXPECT_NEAR(days * 86400 + seconds, -86400, 2);
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, reference, X509_get0_notAfter(cert)), 1);
    EXPECT_NEAR(days * 86400 + seconds, 365 * 86400, 2);
    ASN1_TIME_free(reference);
  }
}

// The "ü" is encoded as two bytes outside ASCII, which a DNS entry in a certificate cannot hold.
TEST_F(TlsIdentityTest, NonAsciiHostIsASanError) {
  EXPECT_THAT(load("bür.local"), IsErrorWith(StartsWith("unable to configure Corvanta TLS certificate SAN: ")));
}

// A damaged key is reported and not replaced, since a new key would silently change the
// fingerprint. A missing file is an error only for the direct loader; load() would create one.
TEST_F(TlsIdentityTest, UnreadableKeyFileFailsAndIsLeftAsItIs) {
  std::filesystem::create_directories(dir());
  testing::write_file(key_path(), "random bytes, not a key");
  EXPECT_THAT(load(), IsErrorWith(StartsWith("unable to load Corvanta TLS private key: ")));
  EXPECT_EQ(testing::read_file(key_path()), "random bytes, not a key");
  EXPECT_THAT(load_tls_private_key(dir() / "missing.p256.pk8"),
              IsErrorWith(StartsWith("unable to read Corvanta TLS private key: No such file")));
}

// The folder is not taken for a stored key, so the load goes on to create one and fails only when
// publishing it under the occupied name.
TEST_F(TlsIdentityTest, FolderAtTheKeyPathIsNoKeyAndTheStoreFails) {
  std::filesystem::create_directories(key_path());
  EXPECT_THAT(load(), IsErrorWith(StartsWith("unable to store Corvanta TLS private key: ")));
  EXPECT_TRUE(std::filesystem::is_directory(key_path()));
}

TEST_F(TlsIdentityTest, FileInPlaceOfTheFolderFailsTheFolderStep) {
  std::filesystem::create_directories(dir().parent_path());
  testing::write_file(dir(), "");
  EXPECT_THAT(load(), IsErrorWith(StartsWith("unable to create Corvanta TLS identity folder: ")));
}

// Fails the rename that would publish the key: nothing must be left behind.
class FailingRenameEnv : public platform::EnvWrapper {
 public:
  FailingRenameEnv() : EnvWrapper(platform::posix_env()) {}
  // No real rename takes place. EIO is error 5 on Linux, which gives the exact message tested
  // below; all other calls go to the real environment.
  std::expected<void, platform::IoError> rename_noreplace(const std::filesystem::path&,
                                                          const std::filesystem::path&) override {
    return std::unexpected(platform::io_error_from_errno(EIO));
  }
};

TEST_F(TlsIdentityTest, FailedPublishLeavesNoKeyAndNoTemporaryFile) {
  FailingRenameEnv failing;
  // Declared after the environment it installs, so it is destroyed first and the replaced
  // environment never outlives its object.
  platform::ScopedEnv scoped(failing);
  EXPECT_THAT(load(), IsErrorWith("unable to store Corvanta TLS private key: Input/output error (os error 5)"));
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST(CheckReceiverEndpoint, AcceptsLocalHttpsHostsOnTheListenerPort) {
  auto url = [](std::string scheme, std::optional<std::string> host, std::optional<std::uint16_t> port) {
    ReceiverUrlParts parts;
    parts.scheme = std::move(scheme);
    parts.host = std::move(host);
    parts.port = port;
    parts.path = "/";
    return parts;
  };
  // The accepted host is returned without the IPv6 brackets. A missing port stands for the HTTPS
  // default, so it passes only with a listener on 443.
  EXPECT_THAT(check_receiver_endpoint(url("https", "192.168.1.20", 8765), 8765), IsOkAndHolds("192.168.1.20"));
  EXPECT_THAT(check_receiver_endpoint(url("https", "[fe80::1]", 8765), 8765), IsOkAndHolds("fe80::1"));
  EXPECT_THAT(check_receiver_endpoint(url("https", "desk.local", std::nullopt), 443), IsOkAndHolds("desk.local"));
  const std::string refused = "receiver address requires a local HTTPS host on the same listener port";
  // Each address has one thing wrong: the scheme, a missing port (443, not 8765), a different
  // port, a public name, a public address, or no host.
  for (const ReceiverUrlParts& bad : {url("http", "192.168.1.20", 8765), url("https", "192.168.1.20", std::nullopt),
                                      url("https", "192.168.1.20", 8766), url("https", "example.com", 8765),
                                      url("https", "8.8.8.8", 8765), url("https", std::nullopt, 8765)}) {
    EXPECT_THAT(check_receiver_endpoint(bad, 8765), IsErrorWith(refused));
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
