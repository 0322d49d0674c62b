// Makes one thumbnail in a fresh process and reports what it cost, so that a test
// can measure the peak memory of one decode without the rest of the test binary:
//   thumbnail_probe FILE CACHE_FILE SIZE
// prints "<reason or ok>\n<peak RSS growth in KiB>\n<milliseconds>\n".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include "thumbnails/thumbnail_generation.h"
#include "thumbnails/image_thumbnail.h"

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  using namespace corvanta::thumbnails;
  if (!start_image_library()) return 3;
  const long before = peak_rss_kib();
  const auto started = std::chrono::steady_clock::now();
  auto made = generate_thumbnail(argv[1], argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])), false);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("%s\n%ld\n%lld\n", made ? "ok" : made.error().c_str(), peak_rss_kib() - before,
              static_cast<long long>(elapsed.count()));
  return 0;
}
