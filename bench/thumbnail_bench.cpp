// Cold-cache thumbnails of every file in a folder through generate_thumbnail on
// JOBS workers (only the files ending in EXT, when given); prints images per
// second. A benchmark, not a test.
//   thumbnail_bench DIR JOBS [EXT]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "thumbnails/image_thumbnail.h"
#include "thumbnails/resource_thumbnail.h"
#include "thumbnails/thumbnail_rules.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace corvanta::thumbnails;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: thumbnail_bench DIR JOBS [EXT]\n");
    return 2;
  }
  const std::string only = argc == 4 ? argv[3] : "";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (!entry.is_regular_file() || !supports_thumbnail(std::nullopt, entry.path())) continue;
    // EXT is compared, case included, with the end of the whole path, so "jpg" takes a.jpg but not
    // a.JPG.
    if (only.empty() || entry.path().native().ends_with(only)) files.push_back(entry.path());
  }
  // A directory is listed in no particular order; sorting makes each run take the files in the
  // same order.
  std::ranges::sort(files);
  // atoi gives 0 for text that is not a number, which still means one worker here.
  const int jobs = std::max(1, std::atoi(argv[2]));
  const fs::path cache = fs::temp_directory_path() / fmt::format("corvanta-thumbnail-bench-{}", ::getpid());
  // A folder left by an earlier process with the same id would make this pass warm.
  fs::remove_all(cache);
  if (!start_image_library()) return 1;

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failures{0};
  const auto started = std::chrono::steady_clock::now();
  {
    // The jthreads join when this block ends, so the clock and the failure count are read after
    // the last thumbnail.
    std::vector<std::jthread> workers;
    for (int i = 0; i < jobs; ++i) {
      workers.emplace_back([&] {
        // Each index goes to one worker. With 3 files and 2 workers, 0 to 2 are worked on, then
        // each worker draws one index past the end, 3 and 4, and stops.
        for (std::size_t at = next++; at < files.size(); at = next++) {
          const ResourceThumbnail made = make_resource_thumbnail("bench", files[at], cache, kThumbnailSize, false);
          if (made.reason) {
            std::fprintf(stderr, "%s: %s\n", files[at].c_str(), made.reason->c_str());
            ++failures;
          }
        }
      });
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fs::remove_all(cache);
  std::printf("generate_thumbnail%s: %zu images, %d workers, %.2f s, %.1f images/s%s\n",
              only.empty() ? "" : (" (" + only + ")").c_str(), files.size(), jobs, seconds,
              static_cast<double>(files.size()) / seconds,
              failures ? fmt::format(" ({} failed)", failures.load()).c_str() : "");
  return failures ? 1 : 0;
}
