// The web view of the window "main": its own data and cache folders, the
// program's own scheme serving the embedded asset table under the content
// security policy (which also admits media from the window's loopback media
// origin, loopback_asset_server.h), and the policies that keep the view on the
// program's own origin (any frame's navigation elsewhere and every new window are
// refused).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "context/app_context.h"

namespace corvanta::shell {

// Not the pairing link's "corvanta": that scheme belongs to the phone.
inline constexpr std::string_view kAppScheme = "corvanta-app";
inline constexpr std::string_view kAppOrigin = "corvanta-app://localhost";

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

// A new web view in a web context of its own with the program's scheme; its pages'
// policy admits media from `media_origin` ("http://127.0.0.1:{port}"; empty:
// from none but the policy's own sources).
WebKitWebView* create_app_web_view(const WebViewFolders& folders, std::string_view media_origin);

}  // namespace corvanta::shell
