// The photos view benchmark's library: the generated index of `rows` resources
// stored in a space folder whose rows all have real files as final paths. Each
// photo row is a hard link to one of the given JPEGs (in turn), each video row a
// hard link to the given MP4, at the row's year/month path in the space; sizes
// and hashes are the linked file's own. A benchmark helper, not a test.
//   photos_view_index SPACE_ROOT ROWS PHONE_TOKEN VIDEO JPEG...
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "generated_index.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/native_receiver_persist.h"

namespace {

namespace fs = std::filesystem;
namespace state = corvanta::native_receiver::state;

struct Source {
  fs::path path;
  std::uint64_t size;
  std::string sha256;
};

std::expected<Source, std::string> source_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path.string(), ec.message()));
  auto hash = state::sha256_file_hex(path);
  if (!hash) return std::unexpected(fmt::format("{}: {}", path.string(), hash.error()));
  return Source{path, size, *hash};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: photos_view_index SPACE_ROOT ROWS PHONE_TOKEN VIDEO JPEG...\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::size_t rows = std::stoul(argv[2]);
  auto video = source_of(argv[4]);
  if (!video) return std::fprintf(stderr, "%s\n", video.error().c_str()), 1;
  std::vector<Source> photos;
  for (int i = 5; i < argc; ++i) {
    auto photo = source_of(argv[i]);
    if (!photo) return std::fprintf(stderr, "%s\n", photo.error().c_str()), 1;
    photos.push_back(std::move(*photo));
  }

  state::NativeReceiverPersist persist = corvanta::bench::generated_persist(rows, argv[3]);
  std::size_t photo_turn = 0;
  for (auto& [id, resource] : persist.resources) {
    const bool is_video = resource.resource_type == "video";
    const Source& source = is_video ? *video : photos[photo_turn++ % photos.size()];
    const std::string month = resource.captured_month.value_or("01");
    resource.filename = fmt::format("{}_{}.{}", is_video ? "VID" : "IMG", id.substr(4), is_video ? "MP4" : "JPG");
    resource.media_type = is_video ? "video/mp4" : "image/jpeg";
    resource.size = resource.received_bytes = source.size;
    resource.sha256 = source.sha256;
    resource.storage_relative_path = fmt::format("2023/{}/{}", month, resource.filename);
    const fs::path target = root / *resource.storage_relative_path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::create_hard_link(source.path, target, ec);
    if (ec) return std::fprintf(stderr, "link %s: %s\n", target.c_str(), ec.message().c_str()), 1;
    resource.final_path = target.string();
  }

  auto text = state::native_receiver_persist_to_json(persist);
  if (!text) return std::fprintf(stderr, "%s\n", text.error().c_str()), 1;
  if (auto stored = state::store_backup_space_receiver_index(root, *text); !stored) {
    return std::fprintf(stderr, "%s\n", stored.error().c_str()), 1;
  }
  return 0;
}
