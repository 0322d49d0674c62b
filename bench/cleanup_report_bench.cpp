// Cleanup reports one after another over TLS, the way a phone cleans up after
// a large backup: a fresh index holds N verified resources of one upload, a
// receiver runs in this process, and each resource is reported deleted in its
// own POST /api/v1/cleanup-events on one kept-alive connection, opened by a
// listing first so that the TLS handshake is not counted. Prints the mean time
// per report of a hundred reports at a few points, and ends with one line of
// key=value pairs: the first and the last hundred and their ratio
// (last_vs_first). A benchmark, not a test.
//   cleanup_report_bench [reports]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_receiver.h"
#include "generated_index.h"
#include "phone_connection.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/native_receiver_persist.h"

namespace {

namespace state = corvanta::native_receiver::state;

constexpr std::string_view kToken = "cvt_bench-phone-token-0123456789abcdefghijklmno";
constexpr std::string_view kUploadId = "upload-00000000000000000000000000000001";
constexpr std::size_t kWindow = 100;

state::NativeReceiverPersist fill(std::size_t count) {
  state::NativeReceiverPersist persist = corvanta::bench::phone_persist(kToken);
  state::NativeUpload upload;
  upload.upload_id = std::string(kUploadId);
  upload.device_id = "phone-1";
  upload.device_name = "Bench Phone";
  upload.created_at = "2024-01-01T00:00:00Z";
  persist.uploads.emplace(upload.upload_id, upload);
  for (std::size_t i = 0; i < count; ++i) {
    state::NativeResource r;
    r.resource_id = fmt::format("res-{:08}", i);
    r.upload_id = upload.upload_id;
    r.asset_id = fmt::format("{:08X}-1A2B-4C3D-8E9F-{:012X}/L0/001", i, i * 7919);
    r.resource_type = "photo";
    r.filename = fmt::format("IMG_{:05}.HEIC", i);
    r.media_type = "image/heic";
    r.size = 2'000'000 + i;
    r.received_bytes = r.size;
    r.sha256 = fmt::format("{:064x}", i * 2654435761u);
    r.captured_at = fmt::format("2023-{:02}-01T10:00:00Z", 1 + i % 12);
    r.status = "verified";
    r.storage_relative_path = fmt::format("2023/{:02}/{}", 1 + i % 12, r.filename);
    r.final_path = "/srv/backup/" + *r.storage_relative_path;
    r.updated_at = "2024-01-02T00:00:00Z";
    persist.resources.emplace(r.resource_id, std::move(r));
  }
  return persist;
}

double mean_ms(const std::vector<double>& samples, std::size_t from, std::size_t to) {
  return std::accumulate(samples.begin() + static_cast<std::ptrdiff_t>(from),
                         samples.begin() + static_cast<std::ptrdiff_t>(to), 0.0) /
         static_cast<double>(to - from);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t reports = std::max<std::size_t>(argc > 1 ? std::stoul(argv[1]) : 10000, 2 * kWindow);
  const auto receiver = corvanta::bench::BenchReceiver::start("cleanup", fill(reports));
  if (!receiver) return std::fprintf(stderr, "%s\n", receiver.error().c_str()), 1;
  const std::filesystem::path& root = (*receiver)->root();
  const std::uint16_t port = (*receiver)->port();

  corvanta::bench::PhoneConnection phone(kToken, true);
  CURL* curl = phone.curl();
  std::string& body = phone.body;
  const std::string url = fmt::format("https://127.0.0.1:{}/api/v1/cleanup-events", port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (curl_easy_perform(curl) != CURLE_OK) return std::fprintf(stderr, "the receiver did not answer\n"), 1;

  std::vector<double> samples;
  samples.reserve(reports);
  int failures = 0;
  for (std::size_t i = 0; i < reports; ++i) {
    const std::string payload =
        nlohmann::json{{"upload_id", kUploadId},
                       {"asset_id", fmt::format("{:08X}-1A2B-4C3D-8E9F-{:012X}/L0/001", i, i * 7919)},
                       {"resource_ids", {fmt::format("res-{:08}", i)}},
                       {"deleted_at", "2024-06-01T12:00:00Z"}}
            .dump();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    body.clear();
    const auto start = std::chrono::steady_clock::now();
    const CURLcode done = curl_easy_perform(curl);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (done != CURLE_OK || status != 200) {
      if (failures++ < 3) std::fprintf(stderr, "report %zu failed (%ld): %s\n", i, status, body.substr(0, 200).c_str());
    }
  }

  std::printf("%zu cleanup reports over TLS, one kept-alive connection, %d failed\n", reports, failures);
  for (std::size_t after : {std::size_t{0}, std::size_t{1000}, std::size_t{5000}, std::size_t{9000}}) {
    if (after + kWindow > reports - kWindow) break;
    std::printf("after %5zu: %.2f ms per report\n", after, mean_ms(samples, after, after + kWindow));
  }
  const double first = mean_ms(samples, 0, kWindow);
  const double last = mean_ms(samples, reports - kWindow, reports);
  std::printf("the last %zu: %.2f ms per report\n", kWindow, last);
  auto kib = [](const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
    return ec ? 0.0 : static_cast<double>(bytes) / 1024.0;
  };
  // The receiver log is kept at most 8 MiB and cut to 7 MiB when it outgrows that,
  // so a full log costs a rewrite per megabyte of lines, in whichever report it falls.
  std::printf("reports=%zu failed=%d first_ms=%.2f last_ms=%.2f last_vs_first=%.2f index_kib=%.1f "
              "receiver_log_kib=%.1f\n",
              reports, failures, first, last, last / first, kib(state::index_database_path(root)),
              kib(state::receiver_log_path(root)));
  return failures == 0 ? 0 : 1;
}
