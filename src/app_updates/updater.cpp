/*
 * Finds, downloads and installs a newer release of the program. Updater::build parses the version
 * and public key once, check turns the manifest into an UpdateRecord, and download uses that
 * record to fetch the package and verify its bytes. install_package then writes those bytes over
 * the path that current_executable_path gives. Failures of the fetches pass through unchanged,
 * while the other steps choose their own error kind.
 */
#include "app_updates/updater.h"

#include <string_view>

#include <unistd.h>

#include "app_updates/release_manifest.h"
#include "app_updates/update_http.h"
#include "native_receiver/state/crash_safe_write.h"

namespace corvanta::app_updates {
namespace {

constexpr std::chrono::seconds kManifestTimeLimit{30};
constexpr std::chrono::seconds kPackageTimeLimit{600};

UpdaterError other(std::string message) { return {UpdaterErrorKind::kOther, std::move(message)}; }
UpdaterError no_valid_release(std::string message) {
  return {UpdaterErrorKind::kNoValidRelease, "no valid release: " + message};
}

std::string user_agent(const UpdaterSettings& settings) {
  return "corvanta-desktop-updater/" + settings.current_version;
}

}  // namespace

// Both texts are parsed before `settings` is moved into the object, so an Updater that exists
// always has a readable version and key.
std::expected<Updater, UpdaterError> Updater::build(UpdaterSettings settings) {
  auto current = parse_semantic_version(settings.current_version);
  if (!current) return std::unexpected(other("the program's version is not a semantic version"));
  auto key = decode_minisign_public_key(settings.pubkey);
  if (!key) return std::unexpected(other(key.error()));
  return Updater(std::move(settings), std::move(*current), *key);
}

std::expected<std::optional<UpdateRecord>, UpdaterError> Updater::check() const {
  auto response = fetch_update_resource(
      {settings_.endpoint, "application/json", user_agent(settings_), kManifestTimeLimit, kMaxManifestBytes,
       settings_.ca_file});
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status == 204) return std::nullopt;
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(no_valid_release("status " + std::to_string(response->status)));
  }
  auto manifest = parse_release_manifest(
      std::string_view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
  if (!manifest) return std::unexpected(no_valid_release(manifest.error()));
  // Compared before a package is looked for, so a manifest that is not newer yields nothing even
  // if it has no package for this system. With 1.4.0 running, a manifest for 1.4.0 compares as 0
  // and offers no update.
  if (compare_precedence(manifest->version, current_) <= 0) return std::nullopt;
  const ReleasePackage* package = find_release_package(*manifest);
  if (package == nullptr) return std::unexpected(no_valid_release("no package for this system"));
  auto signature = decode_minisign_signature(package->signature);
  // Decoded even when require_signed_version is off, so an unreadable signature fails here and not
  // after the user has accepted the update.
  if (!signature) return std::unexpected(other(signature.error()));
  // This ties the signature to the announced version only; the package bytes are not available yet
  // and are verified in download.
  if (settings_.require_signed_version) {
    if (auto signed_for = verify_signed_version(*signature, key_, manifest->version_text); !signed_for) {
      return std::unexpected(other(signed_for.error()));
    }
  }
  return UpdateRecord{manifest->version_text, manifest->notes, manifest->published_at, package->url,
                      package->signature};
}

std::expected<std::vector<std::uint8_t>, UpdaterError> Updater::download(const UpdateRecord& update) const {
  // Decoded before the request, so a record with an unreadable signature costs no transfer.
  auto signature = decode_minisign_signature(update.signature);
  if (!signature) return std::unexpected(other(signature.error()));
  auto response = fetch_update_resource({update.download_url, "application/octet-stream", user_agent(settings_),
                                         kPackageTimeLimit, settings_.max_package_bytes, settings_.ca_file});
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(UpdaterError{UpdaterErrorKind::kNetwork,
                                        "the package download answered " + std::to_string(response->status)});
  }
  // The whole body is in memory at this point, and it leaves this method only once the signature
  // matches it.
  if (auto verified = verify_signed_file(*signature, key_, response->body); !verified) {
    return std::unexpected(other(verified.error()));
  }
  return std::move(response->body);
}

// Call this before install_package: once the running file has been replaced, Linux adds "
// (deleted)" to the text of this link, which then no longer names the executable.
std::expected<std::filesystem::path, UpdaterError> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(other("unable to find the program's executable: " + error.message()));
  return path;
}

// The bytes are written as given, without a signature check, so pass only what Updater::download
// returned. Mode 0755 keeps the new file executable.
std::expected<void, UpdaterError> install_package(const std::filesystem::path& executable,
                                                  std::span<const std::uint8_t> package) {
  auto written = native_receiver::state::write_file_atomically(
      executable, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()), 0755);
  if (!written) return std::unexpected(other("unable to install the update: " + written.error().message));
  return {};
}

}  // namespace corvanta::app_updates
