// The asset-protocol scope: the exact canonical files that the web view may load,
// and how a request for one is answered. The window's loopback media origin and
// the development host's "{origin}/asset/" route both serve through it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "native_receiver/api/receiver_response.h"

namespace corvanta::commands {

// Where a loopback HTTP origin serves the asset scope, after the origin: the
// development host's "/asset/{path}", the window's "/asset/{token}/{path}".
inline constexpr std::string_view kAssetRoutePrefix = "/asset/";

// Entries are never withdrawn; an allowed file stays allowed until the program ends.
class AssetScope {
 public:
  void allow(const std::filesystem::path& canonical_file);
  [[nodiscard]] bool allows(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> files_;  // guarded by mutex_
};

// A GET of `encoded_path` (the percent-encoded path after the prefix): an allowed
// regular file, opened without following a last link, whole (200) or one byte
// range (206), with the content type of its extension. Anything else is 404.
[[nodiscard]] native_receiver::api::ReceiverResponse serve_asset_file(const AssetScope& scope,
                                                                      std::string_view encoded_path,
                                                                      std::optional<std::string_view> range);

}  // namespace corvanta::commands
