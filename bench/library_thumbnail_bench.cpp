// The library thumbnail command over every JPEG of a folder inside a known backup
// library, with CALLERS concurrent callers, first with a cold cache and then warm
// (every thumbnail read back from the cache); prints thumbnails per second of
// each pass. A benchmark, not a test.
//   library_thumbnail_bench DIR CALLERS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/thumbnail_command.h"
#include "desktop/receiver_session.h"

namespace {

namespace fs = std::filesystem;

// One pass over the files; false when any reply has no thumbnail.
bool run_pass(const char* what, const std::vector<fs::path>& files, int callers,
              corvanta::desktop::ReceiverSession& session) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failures{0};
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < callers; ++i) {
      workers.emplace_back([&] {
        for (std::size_t at = next++; at < files.size(); at = next++) {
          auto reply = corvanta::commands::receiver_resource_thumbnail_blocking(
              "bench-" + std::to_string(at), files[at].string(), std::string("image/jpeg"), false, session);
          const auto parsed = reply ? nlohmann::json::parse(*reply, nullptr, false) : nlohmann::json();
          if (!parsed.is_object() || !parsed["data_url"].is_string()) {
            std::fprintf(stderr, "%s: %s\n", files[at].c_str(), reply ? reply->c_str() : reply.error().c_str());
            ++failures;
          }
        }
      });
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("receiver_resource_thumbnail (%s cache): %zu thumbnails, %d callers, %.2f s, %.1f thumbnails/s%s\n",
              what, files.size(), callers, seconds, static_cast<double>(files.size()) / seconds,
              failures ? " (with failures)" : "");
  return failures == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: library_thumbnail_bench DIR CALLERS\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (entry.is_regular_file() && entry.path().extension() == ".jpg") files.push_back(fs::canonical(entry.path()));
  }
  std::ranges::sort(files);
  const int callers = std::max(1, std::atoi(argv[2]));
  corvanta::desktop::ReceiverSession session;
  const bool cold = run_pass("cold", files, callers, session);
  const bool warm = run_pass("warm", files, callers, session);
  return cold && warm ? 0 : 1;
}
