// The release manifest that the update host publishes per channel (JSON):
//   {"version": "1.0.2", "notes": "...", "published_at": "2025-01-15T09:30:00Z",
//    "packages": [{"os": "linux", "arch": "x86_64", "url": "https://...", "signature": "..."}]}
// "notes" and "published_at" may be missing or null; unknown members are skipped.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_updates/release_date.h"
#include "app_updates/semantic_version.h"

namespace corvanta::app_updates {

struct ReleasePackage {
  std::string os;
  std::string arch;
  std::string url;
  std::string signature;  // base64 text of a minisign signature file; empty when missing (refused at check)
};

struct ReleaseManifest {
  SemanticVersion version;
  std::string version_text;  // as the manifest wrote it
  std::optional<std::string> notes;
  std::optional<ReleaseDate> published_at;
  std::vector<ReleasePackage> packages;
};

// "linux" and this build's architecture ("x86_64", "aarch64", ...).
inline constexpr std::string_view kUpdateOs = "linux";
std::string_view update_arch();

[[nodiscard]] std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text);

// The package for kUpdateOs and update_arch(), or null.
const ReleasePackage* find_release_package(const ReleaseManifest& manifest);

}  // namespace corvanta::app_updates
