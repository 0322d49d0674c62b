// The application context: the one read-only record from which the shell builds
// the running program (who it is, its one window, the content security policy,
// the capability, the bundle icons, the updater section, the embedded asset set
// and the default window icon). Built once per process, on a thread of its own
// with a large stack, then shared read-only by every thread without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/embedded_assets.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace corvanta::context {

inline constexpr std::string_view kAppIdentifier = "app.corvanta.desktop";
inline constexpr std::string_view kProductName = "Corvanta Desktop";
inline constexpr std::string_view kMainWindowLabel = "main";

inline constexpr std::string_view kDefaultWindowIconWarning =
    "failed to load the default window icon from the application icon resource: ";
inline constexpr std::string_view kContextThreadCreateFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextBuildFailed = "creating the generated application context failed";
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

struct PackageInfo {
  std::string_view product_name = kProductName;
  std::string_view version = "1.0.1";
  std::string_view authors = "Corvanta";
  std::string_view description = "Corvanta desktop app for local iPhone photo backups";
  std::string_view package_name = "corvanta-pc";
};

// The settings of the window "main" that the shell acts on; the others keep the
// toolkit's defaults, which match the rest of the table.
struct WindowConfig {
  std::string_view label = kMainWindowLabel;
  std::string_view url = "index.html";
  std::string_view title = kProductName;
  int width = 1440;
  int height = 900;
  int min_width = 860;
  int min_height = 620;
  bool center = true;
  bool create = true;
  bool visible = false;
  bool decorations = false;
  bool resizable = true;
};

struct SecurityConfig {
  std::string_view content_security_policy;
  std::array<std::string_view, 1> capabilities = {"default"};
};

struct BundleConfig {
  std::array<std::string_view, 5> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                           "icons/icon.icns", "icons/icon.ico"};
  std::string_view dev_url = "http://localhost:1420";  // build tooling only
  std::string_view frontend_dist = "../dist";          // build tooling only
};

struct AssetSet {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_digests;
};

struct GdkPixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const;
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GdkPixbufUnref>;

struct AppContext {
  PackageInfo package;
  std::string_view identifier = kAppIdentifier;
  WindowConfig window;
  SecurityConfig security;
  BundleConfig bundle;
  nlohmann::json plugins;  // {"updater": {...}}
  AssetSet assets;
  PixbufPtr default_window_icon;  // null when the icon could not be decoded
};

// The embedded asset set of this build.
AssetSet embedded_asset_set();

// A PNG decoded by its content (the 256 x 256 artwork), or the decoder's error.
[[nodiscard]] std::expected<PixbufPtr, std::string> decode_window_icon(std::span<const unsigned char> png);

// Builds the record; a failed icon is the warning above on standard error and no icon.
std::unique_ptr<const AppContext> generate_app_context(AssetSet assets);

// Runs generate_app_context on a new thread with an 8 MiB stack and waits for it.
// The error is the line to print before exiting with 101: the thread could not be
// created, or building failed on it.
[[nodiscard]] std::expected<std::unique_ptr<const AppContext>, std::string> run_app_context_thread(AssetSet assets);

}  // namespace corvanta::context
