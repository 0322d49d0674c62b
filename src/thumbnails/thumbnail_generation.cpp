/*
 * Produces the cached thumbnail of a source by running the image decoder, the frame path or both.
 * A valid cache file ends the work at once. Otherwise an empty temporary file is reserved, the
 * renderer fills it by path, and only a finished result moves onto the cache name. The path
 * overload checks the cache before opening the source, then passes the opened source to the other
 * overload.
 */
#include "thumbnails/thumbnail_generation.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "thumbnails/frame_thumbnail.h"
#include "thumbnails/image_thumbnail.h"
#include "native_receiver/state/crash_safe_write.h"
#include "platform/io_error.h"

namespace corvanta::thumbnails {
namespace {

namespace fs = std::filesystem;

// Sets apart the temporary names of concurrent calls within one process, as the process id does
// between processes: two calls for key k in process 41 get k.41.0.tmp and k.41.1.tmp.
std::atomic<std::uint64_t> temporary_counter{0};

std::expected<void, std::string> render(const ThumbnailSource& source, const fs::path& target, std::uint32_t size,
                                        bool video) {
  // One deadline covers both attempts, so the fallback gets only the time the image decoder left
  // over.
  const Deadline deadline = std::chrono::steady_clock::now() + kThumbnailTimeLimit;
  if (video) return render_frame_thumbnail(source.fd.get(), target, size, deadline);
  auto decoded = render_image_thumbnail(source.fd.get(), target, size, deadline);
  if (decoded) return {};
  auto framed = render_frame_thumbnail(source.fd.get(), target, size, deadline);
  if (framed) return {};
  return std::unexpected(decoded.error() + "; " + framed.error());
}

}  // namespace

bool thumbnail_cache_file_is_valid(const fs::path& cache_file) {
  struct stat metadata {};
  // lstat does not follow links, so a symbolic link under the cache name is not valid even when it
  // points to a good JPEG.
  return ::lstat(cache_file.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode) && metadata.st_size > 0;
}

std::string open_resource_failure(bool video, const std::string& error) {
  return (video ? "FFmpeg could not open this media item: " : "unable to open image resource: ") + error;
}

std::expected<void, std::string> generate_thumbnail(const ThumbnailSource& source, const fs::path& cache_file,
                                                    std::uint32_t size, bool video) {
  if (thumbnail_cache_file_is_valid(cache_file)) return {};
  std::error_code ec;
  fs::create_directories(cache_file.parent_path(), ec);
  if (ec) {
    return std::unexpected("unable to create thumbnail cache folder: " + platform::io_error_from_errno(ec.value()).message);
  }
  const fs::path temporary =
      cache_file.parent_path() / (cache_file.stem().native() + "." + std::to_string(::getpid()) + "." +
                                  std::to_string(temporary_counter.fetch_add(1)) + ".tmp");
  {
    // O_EXCL makes the open fail if the name is already taken, even by a link. The enclosing block
    // closes this descriptor before rendering starts; the empty file stays behind to hold the name
    // for the renderer.
    platform::UniqueFd reserved(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!reserved.valid()) {
      return std::unexpected("unable to reserve thumbnail cache file: " + platform::io_error_from_errno(errno).message);
    }
  }
  auto rendered = render(source, temporary, size, video);
  if (rendered) {
    auto stored = native_receiver::state::replace_file_write_through(temporary, cache_file);
    if (stored) return {};
    // A store failure takes the place of the render result, so both kinds of failure share the
    // cleanup below.
    rendered = std::unexpected("unable to store thumbnail cache: " + stored.error().message);
  }
  // The outcome of the removal is ignored, so the caller gets the render or store error and not
  // one from the cleanup.
  fs::remove(temporary, ec);
  return rendered;
}

std::expected<void, std::string> generate_thumbnail(const fs::path& final_path, const fs::path& cache_file,
                                                    std::uint32_t size, bool video) {
  if (thumbnail_cache_file_is_valid(cache_file)) return {};
  auto source = open_thumbnail_source(final_path);
  if (!source) return std::unexpected(open_resource_failure(video, source.error()));
  return generate_thumbnail(*source, cache_file, size, video);
}

}  // namespace corvanta::thumbnails
