/*
 * Runs blocking HTTP requests against a receiver through libcurl and returns either the reply or a
 * failure text. A public function describes its call as a Request, which is sent to one candidate
 * address at a time, and a reader passed along with it turns the reply body into the result. The
 * health probes may walk through several resolved addresses, while calls that carry a token go to
 * a single loopback control URL. Apart from curl's process-wide initialisation nothing is shared
 * between calls, so each request builds and frees its own handles.
 */
#include "desktop/receiver_client.h"

#include <memory>
#include <optional>
#include <tuple>

#include <curl/curl.h>
#include <fmt/format.h>

#include "desktop/receiver_url_aliases.h"
#include "native_receiver/api/receiver_url.h"
#include "native_receiver/state/json_write.h"
#include "native_receiver/state/record_codec.h"

namespace corvanta::native_receiver::state {

// The codec finds the keys of the health reply through this specialization, so it has to stand in
// the codec's namespace and ahead of get_receiver_health, which reads through it. The "2" in
// length_text counts the entries of the tuple; a further field has to change both.
template <>
struct RecordTraits<desktop::ReceiverHealth> {
  using R = desktop::ReceiverHealth;
  static constexpr std::string_view type_text = "struct ReceiverHealthResponse";
  static constexpr std::string_view length_text = "struct ReceiverHealthResponse with 2 elements";
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"status", &R::status},
      Field<R, std::string>{"service", &R::service},
  };
};

}  // namespace corvanta::native_receiver::state

namespace corvanta::desktop {
namespace {

namespace api = native_receiver::api;
namespace state = native_receiver::state;

// Each curl object has its own release function, and these are not interchangeable. The four
// deleters let unique_ptr free the objects on every early return below.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

// A function-local static is initialised once even when several threads arrive together, so
// concurrent first requests do not run the global initialisation twice.
void ensure_curl_global_init() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

std::string request_failed(std::string_view cause) { return fmt::format("{}{}", kReceiverRequestFailed, cause); }

std::string json_invalid(std::string_view cause) {
  return fmt::format("{}Failed to read JSON: {}", kReceiverJsonInvalid, cause);
}

// Reads one component as an owned copy. Curl allocates the text, so it is copied into a
// std::string before curl_free releases it. A component that the URL lacks, such as a user name,
// makes curl return an error code and gives nullopt here.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlText> owned(raw);
  return std::string(raw);
}

// The request URL as curl's own URL handle, refused unless curl reads the same
// scheme, host and port out of it as our parser did.
std::expected<std::unique_ptr<CURLU, UrlDeleter>, std::string> curl_request_url(
    const api::ValidatedReceiverUrl& base, const std::string& request_url) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(request_failed("out of memory"));
  if (curl_url_set(url.get(), CURLUPART_URL, request_url.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string(api::kReceiverUrlInvalid));
  }
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  const auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // Comparing an optional with a value counts nullopt as different, so a missing scheme, host or
  // port is refused as well. The last two tests refuse a URL in which curl finds a user name or
  // password, even when the other parts agree.
  if (scheme != base.scheme || host != base.host || port != std::to_string(base.port) ||
      url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD)) {
    return std::unexpected(std::string(api::kReceiverUrlInvalid));
  }
  return url;
}

// What the write callback needs during a transfer: the handle to ask for the status, and the
// buffer that grows with each chunk. Curl keeps a plain pointer to it, so it must stay in place
// until the transfer ends.
struct Exchange {
  CURL* easy = nullptr;
  std::string body;
};

// Keeps the body only of a successful status: a failing reply's body is never read.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  long status = 0;
  curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
  // Taking 0 bytes of a non-empty chunk makes curl abort the transfer with a write error. The
  // caller therefore has to look at the status before it looks at curl's result code.
  if (status >= 400) return 0;
  exchange->body.append(data, size * count);
  return size * count;
}

// Borrows everything it refers to: the views and the body pointer must stay valid until the
// request returns. That holds for the callers here because the exchange blocks.
struct Request {
  std::string_view method;  // "GET", "POST", "DELETE"
  std::string_view route;   // starts with "/", may hold a query
  std::optional<std::string_view> token = std::nullopt;
  const nlohmann::json* body = nullptr;
  std::chrono::milliseconds timeout = kReceiverRequestTimeout;
};

// One exchange with one candidate base; the reply body, or the failure text.
std::expected<std::string, std::string> perform(std::string_view candidate, const Request& request) {
  auto base = api::validate_receiver_url(candidate);
  if (!base) return std::unexpected(std::move(base.error()));
  const std::string request_url = api::receiver_request_url(*base, request.route);
  auto url = curl_request_url(*base, request_url);
  if (!url) return std::unexpected(std::move(url.error()));

  ensure_curl_global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(request_failed("unable to create HTTP client"));
  Exchange exchange{.easy = easy.get(), .body = {}};
  char error_text[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    // The list is released before the append, since curl returns the head of the same list.
    // Passing get() instead would make reset free the list it had just stored.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  std::string body_text;
  if (request.token) add_header(fmt::format("Authorization: Bearer {}", *request.token));
  if (request.body) {
    state::append_json_value(body_text, *request.body);
    // Without this header curl labels a POST body as form data.
    add_header("Content-Type: application/json");
  }

  CURL* h = easy.get();
  // Curl uses this URL handle in place without taking ownership, so the parts compared above are
  // the ones it connects to, and the handle must outlive the transfer.
  curl_easy_setopt(h, CURLOPT_CURLU, url->get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // "*" exempts every host from proxying, and the empty proxy string below keeps curl from taking
  // one from the environment variables. A loopback request with a token thus goes straight to its
  // listener.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Keeps curl from using signals for its time-outs, which would affect the whole process when
  // requests run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Curl does not copy the body, so body_text must live until the transfer is over. The explicit
    // size saves curl from measuring the text, and a POST without a body sends zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_text.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
  } else if (request.method == "DELETE") {
    // Replaces only the method word; the transfer otherwise runs like a GET, without a request
    // body.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Tested before the curl code because the callback breaks off failing replies itself. A 404 with
  // a body ends in a write error, yet is reported as "status code 404".
  if (status >= 400) return std::unexpected(request_failed(fmt::format("{}: status code {}", request_url, status)));
  if (code != CURLE_OK) {
    // The buffer starts zeroed, so an empty first character means that curl wrote no detail and
    // its general text for the code is used.
    return std::unexpected(request_failed(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  return std::move(exchange.body);
}

// The request procedure over the candidates; `read` turns a body into the value
// (its failure is final, no further candidate is tried).
template <typename Read>
auto request_candidates(const std::vector<std::string>& candidates, const Request& request, Read&& read)
    -> decltype(read(std::string_view())) {
  // This text is returned only for an empty list; otherwise each failed candidate overwrites it.
  // If the first address refuses the connection and the second times out, the caller sees just the
  // time-out.
  std::string last_failure = request_failed("no receiver address to try");
  for (const std::string& candidate : candidates) {
    auto body = perform(candidate, request);
    if (!body) {
      last_failure = std::move(body.error());
      continue;
    }
    auto value = read(*body);
    if (!value) return std::unexpected(json_invalid(value.error()));
    return value;
  }
  return std::unexpected(std::move(last_failure));
}

// Looks up the control URL first and ends without sending if there is none, so the token never
// falls back to base_url. With one candidate, a failed exchange is final.
std::expected<nlohmann::json, std::string> authorized_request(std::string_view base_url, const Request& request) {
  auto control = registered_control_url(base_url);
  if (!control) return std::unexpected(request_failed(fmt::format("no local control listener for {}", base_url)));
  return request_candidates({std::move(*control)}, request,
                            [](std::string_view body) { return state::parse_json_value(body); });
}

}  // namespace

std::expected<ReceiverHealth, std::string> get_receiver_health(std::string_view base_url) {
  return request_candidates(resolve_receiver_base_urls(base_url), Request{.method = "GET", .route = "/health"},
                            [](std::string_view body) {
                              return state::read_json_text(body, [](state::JsonReader& reader) {
                                return state::read_record_json<ReceiverHealth>(reader);
                              });
                            });
}

std::expected<nlohmann::json, std::string> get_receiver_health_json(std::string_view base_url) {
  return request_candidates(resolve_receiver_base_urls(base_url), Request{.method = "GET", .route = "/health"},
                            [](std::string_view body) { return state::parse_json_value(body); });
}

std::expected<nlohmann::json, std::string> get_receiver_json(std::string_view base_url, std::string_view path,
                                                             std::string_view token) {
  return authorized_request(base_url, Request{.method = "GET", .route = path, .token = token});
}

std::expected<nlohmann::json, std::string> post_receiver_json(std::string_view base_url, std::string_view path,
                                                              std::string_view token, const nlohmann::json& body,
                                                              std::chrono::milliseconds timeout) {
  return authorized_request(
      base_url, Request{.method = "POST", .route = path, .token = token, .body = &body, .timeout = timeout});
}

std::expected<std::string, std::string> get_control_listener_body(std::string_view control_url,
                                                                 std::string_view path, std::string_view token) {
  // Must come before perform, which accepts addresses beyond loopback, as the health probes need,
  // and would send the token there.
  if (!is_loopback_control_url(control_url)) {
    return std::unexpected(request_failed(fmt::format("no local control listener at {}", control_url)));
  }
  return perform(control_url, Request{.method = "GET", .route = path, .token = token});
}

std::expected<nlohmann::json, std::string> delete_receiver_json(std::string_view base_url, std::string_view path,
                                                                std::string_view token) {
  return authorized_request(base_url, Request{.method = "DELETE", .route = path, .token = token});
}

}  // namespace corvanta::desktop
