// The updater's requests over libcurl: https only, redirects followed here (never
// by libcurl) under the update redirect policy, a time limit and a bound on the
// body that is enforced before and while it is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app_updates/update_errors.h"

namespace corvanta::app_updates {

// A chain holds the first URL and every redirect target followed; a redirect is
// followed only while fewer URLs than this are in it.
inline constexpr std::size_t kMaxRedirectChain = 10;

struct UpdateRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::chrono::seconds time_limit{30};
  std::uint64_t max_body_bytes = 0;
  std::string ca_file;  // empty: the system's trust store
};

struct UpdateResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Follow, or refuse with kRedirectRefused: the target must pass the secure-URL
// test and the chain must hold fewer than kMaxRedirectChain URLs.
[[nodiscard]] std::expected<void, UpdaterError> update_redirect_policy(const std::vector<std::string>& chain,
                                                                      const std::string& target);

// The last response of the chain. A body over the bound is kOther; connection,
// TLS, time-out, a refused redirect and reading errors are kHttpClient.
[[nodiscard]] std::expected<UpdateResponse, UpdaterError> fetch_update_resource(const UpdateRequest& request);

}  // namespace corvanta::app_updates
