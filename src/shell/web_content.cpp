/*
 * Builds the web view and answers its requests for the program's own scheme from the embedded
 * assets. create_app_web_view prepares a context with its folders, languages and scheme handler,
 * then makes the view in it and hooks the navigation signals. From then on serve_app_request turns
 * a path into a 200, 404 or 503 response, while decide_policy and refuse_new_window keep the view
 * where it is. is_app_origin_url is the test of origin behind both the navigation policy here and
 * the script bridge's message check.
 */
#include "shell/web_content.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "context/served_asset.h"
#include "context/web_languages.h"

namespace corvanta::shell {
namespace {

// Sends a complete response. g_bytes_new copies the body, so nothing passed in has to outlive the
// call; a null policy leaves the security policy header out.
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
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& media_origin = *static_cast<const std::string*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The result has two layers: an error becomes 503, a success without an asset becomes 404. A
  // null path is looked up as the empty path.
  auto served = context::serve_embedded_asset(path != nullptr ? path : "", media_origin);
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

// The two about: pages are what empty frames and frames with inline srcdoc load. They are matched
// whole, so "about:blank#x" is refused.
bool navigation_allowed(std::string_view url) {
  return is_app_origin_url(url) || url == "about:blank" || url == "about:srcdoc";
}

// TRUE means the decision was made here. Response decisions and permitted navigations return FALSE
// and take WebKit's default.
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

WebKitWebView* create_app_web_view(const WebViewFolders& folders, std::string_view media_origin) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  std::vector<std::string_view> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
  const std::vector<std::string> languages = context::web_preferred_languages(names);
  std::vector<const gchar*> language_list;
  // These pointers borrow from `languages`, which must stay unchanged until the call below; WebKit
  // expects the list to end with a null.
  for (const std::string& language : languages) language_list.push_back(language.c_str());
  language_list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context, language_list.data());

  const std::string app_scheme(kAppScheme);
  // The context owns its copy: the handler may run as long as the context lives.
  webkit_web_context_register_uri_scheme(web_context, app_scheme.c_str(), serve_app_request,
                                         new std::string(media_origin),
                                         [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Pages of a secure scheme are treated like https ones, and a CORS-enabled scheme may be the
  // target of cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Both properties can be set only at construction. The view holds its own references, so the
  // local ones are dropped below, and it is returned with a floating reference for its container
  // to take.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  return view;
}

}  // namespace corvanta::shell
