// The updater: checks the manifest of one endpoint, downloads and verifies the
// offered package, and installs it over the running program's executable.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_updates/minisign.h"
#include "app_updates/release_date.h"
#include "app_updates/semantic_version.h"
#include "app_updates/update_errors.h"

namespace corvanta::app_updates {

// A package is the program's executable; nothing larger is read from the update
// host, so an endless or huge body cannot exhaust memory before it is verified.
inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

struct UpdaterSettings {
  std::string endpoint;         // the manifest URL of the channel
  std::string pubkey;           // base64 text of a minisign public key file
  bool require_signed_version = true;
  std::string current_version;  // the program's own version text
  std::string ca_file;          // empty: the system's trust store
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// An offered release.
struct UpdateRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<ReleaseDate> published_at;
  std::string download_url;
  std::string signature;  // base64 text of a minisign signature file
};

class Updater {
 public:
  // Fails (kOther) for a public key or a current version that cannot be read.
  [[nodiscard]] static std::expected<Updater, UpdaterError> build(UpdaterSettings settings);

  // Nothing for 204 or a version not above the current one. A body that is not a
  // manifest, another status, or no package for this system: kNoValidRelease. A
  // signature that is not by the configured key or not for the announced version
  // (with require_signed_version): kOther.
  [[nodiscard]] std::expected<std::optional<UpdateRecord>, UpdaterError> check() const;

  // The package bytes, verified against the record's signature before they are
  // handed out; a status outside 200 to 299 is kNetwork, a refused signature kOther.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, UpdaterError> download(const UpdateRecord& update) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater(UpdaterSettings settings, SemanticVersion current, MinisignPublicKey key)
      : settings_(std::move(settings)), current_(std::move(current)), key_(key) {}

  UpdaterSettings settings_;
  SemanticVersion current_;
  MinisignPublicKey key_;
};

// The file the running process was started from, read from /proc/self/exe.
[[nodiscard]] std::expected<std::filesystem::path, UpdaterError> current_executable_path();

// Writes the package to a temporary sibling of `executable` (exclusive, mode 0755,
// synced), renames it over the executable and syncs the folder; the running
// process keeps its old file. A folder the user cannot write fails (kOther).
[[nodiscard]] std::expected<void, UpdaterError> install_package(const std::filesystem::path& executable,
                                                              std::span<const std::uint8_t> package);

}  // namespace corvanta::app_updates
