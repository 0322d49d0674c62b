// The web view of the window "main": its own data and cache folders, the
// program's own scheme serving the embedded asset table under the content
// security policy, the `asset` scheme serving the files commands allowed, and the
// policies that keep the view on the program's own origin (any frame's navigation
// elsewhere and every new window are refused).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands/asset_scope.h"
#include "context/app_context.h"

namespace corvanta::shell {

// Not the pairing link's "corvanta": that scheme belongs to the phone.
inline constexpr std::string_view kAppScheme = "corvanta-app";
inline constexpr std::string_view kAppOrigin = "corvanta-app://localhost";
inline constexpr std::string_view kAssetScheme = "asset";

struct WebViewFolders {
  std::filesystem::path data;   // under $XDG_DATA_HOME
  std::filesystem::path cache;  // under $XDG_CACHE_HOME
};

// "{XDG data home}/app.corvanta.desktop/webview" and the same under the cache home.
WebViewFolders web_view_folders();

// The URL of a page of the embedded content ("index.html").
std::string app_page_url(std::string_view page);

// True for a URL of the program's own origin (any path).
bool is_app_origin_url(std::string_view url);

// Serves the `asset` scheme of `web_context` through the commands' asset server
// from `scope`, which must outlive the context.
void register_asset_scheme(WebKitWebContext* web_context, const commands::AssetScope& scope);

// A new web view in a web context of its own with both schemes. `scope` must
// outlive the view.
WebKitWebView* create_app_web_view(const WebViewFolders& folders, commands::AssetScope& scope);

}  // namespace corvanta::shell
