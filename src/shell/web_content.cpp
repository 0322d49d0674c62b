#include "shell/web_content.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "context/served_asset.h"
#include "context/web_languages.h"
#include "shell/file_range_stream.h"

namespace corvanta::shell {
namespace {

constexpr std::string_view kAssetPrefix = "asset://localhost/";

void finish_with_status(WebKitURISchemeRequest* request, unsigned status, std::string_view reason,
                        std::string_view content_type, std::string body, const char* policy = nullptr) {
  const gsize size = body.size();
  auto* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, std::string(reason).c_str());
  // Once headers are set, WebKit takes the content type from them only.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  if (policy != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", policy);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = context::serve_embedded_asset(path != nullptr ? path : "");
  if (!served) {
    finish_with_status(request, 503, "Service Unavailable", "text/plain; charset=utf-8", served.error());
    return;
  }
  if (!*served) {
    finish_with_status(request, 404, "Not Found", "text/plain; charset=utf-8", "not found");
    return;
  }
  const auto& asset = **served;
  finish_with_status(request, 200, "OK", asset.content_type, asset.body,
                     asset.content_security_policy ? asset.content_security_policy->c_str() : nullptr);
}

// A response of the commands' asset server: headers as it gave them, the file range streamed.
void finish_with_receiver_response(WebKitURISchemeRequest* request, native_receiver::api::ReceiverResponse served) {
  const auto length = static_cast<gint64>(served.content_length());
  GInputStream* stream = nullptr;
  if (served.file && served.file->open_file) {
    stream = new_file_range_stream(std::move(*served.file));
  } else {
    GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, served.status, std::string(served.reason).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(served.content_type).c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
  for (const auto& [name, value] : served.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scope = *static_cast<const commands::AssetScope*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  // A URL of another form names no file: the empty path is never in the scope.
  const std::string_view path = uri.starts_with(kAssetPrefix) ? uri.substr(kAssetPrefix.size()) : std::string_view();
  finish_with_receiver_response(request, commands::serve_asset_file(scope, path, range));
}

bool navigation_allowed(std::string_view url) {
  return is_app_origin_url(url) || url == "about:blank" || url == "about:srcdoc";
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !navigation_allowed(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default: use
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

WebViewFolders web_view_folders() {
  const std::filesystem::path own = std::string(context::kAppIdentifier);
  return {std::filesystem::path(g_get_user_data_dir()) / own / "webview",
          std::filesystem::path(g_get_user_cache_dir()) / own / "webview"};
}

std::string app_page_url(std::string_view page) { return std::string(kAppOrigin) + "/" + std::string(page); }

bool is_app_origin_url(std::string_view url) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return url.starts_with(prefix);
}

void register_asset_scheme(WebKitWebContext* web_context, const commands::AssetScope& scope) {
  const std::string asset_scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context, asset_scheme.c_str(), serve_asset_request,
                                         const_cast<commands::AssetScope*>(&scope), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        asset_scheme.c_str());
}

WebKitWebView* create_app_web_view(const WebViewFolders& folders, commands::AssetScope& scope) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  std::vector<std::string_view> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
  const std::vector<std::string> languages = context::web_preferred_languages(names);
  std::vector<const gchar*> language_list;
  for (const std::string& language : languages) language_list.push_back(language.c_str());
  language_list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context, language_list.data());

  const std::string app_scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, app_scheme.c_str(), serve_app_request, nullptr, nullptr);
  register_asset_scheme(web_context, scope);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  return view;
}

}  // namespace corvanta::shell
