// Latency of the command bridge on the development host beside a static asset of
// the same host and a receiver's /health on its control listener: N sequential
// requests each over one reused libcurl handle, p50 and p99 printed, then one
// line of key=value pairs.
//   bridge_latency DEV_URL TOKEN ASSET_PATH CONTROL_URL [N]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

// libcurl takes any count other than the one it offered as a write error and ends the transfer, so
// the whole size is returned though nothing is kept.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Run {
  std::vector<double> micros;
  // New connections summed over the run: 1 when the first one was reused throughout.
  long connects = 0;
  long failures = 0;
};

// Sends count requests one by one through a single handle, whose connection cache is what lets
// later requests skip the connect. An empty token leaves the Authorization header out.
Run measure(const std::string& url, const std::string& token, bool post, int count) {
  Run run;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  if (post) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  // Setting the fields also turns the request into a POST. libcurl keeps only the pointer, which a
  // literal outlives.
  if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
  for (int i = 0; i < count; ++i) {
    auto start = std::chrono::steady_clock::now();
    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Failed requests are timed as well, so the percentiles cover them and the failures count has
    // to be read beside them.
    run.micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    long connects = 0;
    // libcurl gives this number for the latest transfer alone, hence the sum.
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    run.connects += connects;
    if (result != CURLE_OK || status != 200) ++run.failures;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return run;
}

struct Figures {
  double p50 = 0;
  double p99 = 0;
  long failures = 0;
};

// The run comes by value, so sorting it leaves the caller's samples in their order.
Figures report(const char* what, Run run) {
  std::sort(run.micros.begin(), run.micros.end());
  // The position is cut down to a whole index: of 5000 samples, p50 is index 2499 and p99 index
  // 4949 (0.99 * 4999 = 4949.01).
  auto at = [&](double q) { return run.micros[static_cast<std::size_t>(q * (run.micros.size() - 1))]; };
  fmt::print("{:<34} n={} p50={:.0f}us p99={:.0f}us connections={} failures={}\n", what, run.micros.size(),
             at(0.50), at(0.99), run.connects, run.failures);
  return {at(0.50), at(0.99), run.failures};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fmt::print(stderr, "usage: bridge_latency DEV_URL TOKEN ASSET_PATH CONTROL_URL [N]\n");
    return 2;
  }
  const std::string dev_url = argv[1];
  const std::string token = argv[2];
  const int count = argc > 5 ? std::stoi(argv[5]) : 5000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const Figures invoke = report("desktop_name via /invoke", measure(dev_url + "/invoke/desktop_name", token, true, count));
  const Figures asset = report(fmt::format("GET {}", argv[3]).c_str(), measure(dev_url + argv[3], token, false, count));
  const Figures health = report("receiver GET /health (control)", measure(std::string(argv[4]) + "/health", "", false, count));
  // The ratio is printed as 0.00 when the asset median is zero, which avoids the division.
  fmt::print("invoke_p50_us={:.0f} invoke_p99_us={:.0f} asset_p50_us={:.0f} health_p50_us={:.0f} invoke_vs_asset={:.2f} failures={}\n",
             invoke.p50, invoke.p99, asset.p50, health.p50, asset.p50 > 0 ? invoke.p50 / asset.p50 : 0.0,
             invoke.failures + asset.failures + health.failures);
  curl_global_cleanup();
  return 0;
}
