/*
 * Fetches an update resource over HTTPS with libcurl, one request per redirect hop.
 * fetch_update_resource keeps the chain of URLs, perform_one sends a single request for the last
 * of them, and update_redirect_policy decides whether the target it reports may join the chain.
 * Each hop has its own handle and body buffer, so a redirect's body never mixes with the final
 * one.
 */
#include "app_updates/update_http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "app_updates/update_urls.h"

namespace corvanta::app_updates {
namespace {

constexpr long kConnectTimeoutSeconds = 30;

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct BodySink {
  std::vector<std::uint8_t>* body;
  std::uint64_t limit;
  bool over_limit = false;
};

// libcurl calls this for each piece of the body. The sum is tested before the append, so the
// buffer never exceeds the limit: with a limit of 10 and 8 bytes held, a piece of 3 is refused
// whole. Returning a count other than the length makes libcurl abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  if (sink->body->size() + length > sink->limit) {
    sink->over_limit = true;
    return 0;  // ends the transfer before the bound is passed
  }
  sink->body->insert(sink->body->end(), data, data + length);
  return length;
}

UpdaterError client_error(std::string message) { return {UpdaterErrorKind::kHttpClient, std::move(message)}; }

UpdaterError body_too_large(std::uint64_t limit) {
  return {UpdaterErrorKind::kOther,
          "the update service sent a body larger than " + std::to_string(limit) + " bytes"};
}

struct Hop {
  UpdateResponse response;
  std::string redirect_target;  // empty unless a 3xx named one
};

// Any HTTP status counts as success here, 404 included; judging it is left to the caller. Only a
// failed transfer or an oversized body is an error.
std::expected<Hop, UpdaterError> perform_one(const UpdateRequest& request, const std::string& url) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(client_error("unable to create an HTTP client"));
  std::unique_ptr<curl_slist, CurlListDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  Hop hop;
  BodySink sink{&hop.response.body, request.max_body_bytes};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl keeps just the pointer to this list, so `headers` must live until the transfer has
  // ended.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.time_limit.count()));
  // A declared length over the bound is refused before the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  const CURLcode code = curl_easy_perform(h);
  // Tested before the general failure: an abort by collect_body also comes back as a libcurl
  // error, and would otherwise be reported as kHttpClient rather than kOther.
  if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(body_too_large(request.max_body_bytes));
  }
  if (code != CURLE_OK) return std::unexpected(client_error(curl_easy_strerror(code)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.response.status);
  if (hop.response.status >= 300 && hop.response.status < 400) {
    // A 3xx that names no target leaves redirect_target empty and so ends the chain as the final
    // response.
    char* target = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
      hop.redirect_target = target;
    }
  }
  return hop;
}

}  // namespace

std::expected<void, UpdaterError> update_redirect_policy(const std::vector<std::string>& chain,
                                                        const std::string& target) {
  if (!is_secure_update_url(target) || chain.size() >= kMaxRedirectChain) {
    return std::unexpected(client_error(std::string(kRedirectRefused)));
  }
  return {};
}

// The time limit and the body bound apply to each request, not to the chain. With at most 10 URLs
// in the chain, nine redirects are followed and the tenth is refused, so a limit of 30 seconds can
// add up to 300.
std::expected<UpdateResponse, UpdaterError> fetch_update_resource(const UpdateRequest& request) {
  std::vector<std::string> chain{request.url};
  while (true) {
    auto hop = perform_one(request, chain.back());
    if (!hop) return std::unexpected(std::move(hop.error()));
    if (hop->redirect_target.empty()) return std::move(hop->response);
    if (auto allowed = update_redirect_policy(chain, hop->redirect_target); !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
    chain.push_back(std::move(hop->redirect_target));
  }
}

}  // namespace corvanta::app_updates
