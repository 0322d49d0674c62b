/*
 * Produces the thumbnail reply for one backed-up file. The given path is resolved to its real
 * location, checked against the known library roots, and only then inspected and handed to the
 * thumbnail maker with its cache folder. Two kinds of bad outcome are kept apart: expected ones
 * become a successful reply with a reason, the others fail the command.
 */
#include "commands/thumbnail_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "desktop/known_library_roots.h"
#include "thumbnails/resource_thumbnail.h"
#include "thumbnails/thumbnail_rules.h"
#include "native_receiver/api/url_path_segment.h"
#include "platform/io_error.h"
#include "platform/text_trim.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;

// Builds the reply without a thumbnail: the middle field stays empty and the text says why.
std::string reason(const std::string& resource_id, std::string text) {
  return thumbnails::serialize_resource_thumbnail({resource_id, std::nullopt, std::move(text)});
}

}  // namespace

CommandResult receiver_resource_thumbnail_blocking(std::string_view resource_id, std::string_view final_path,
                                                   const std::optional<std::string>& media_type, bool expanded,
                                                   desktop::ReceiverSession& session) {
  auto id = native_receiver::api::validate_url_path_segment(resource_id);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::string_view trimmed = platform::trim_unicode(final_path);
  if (trimmed.empty()) return reason(*id, "resource does not have a finalized backup path");
  std::error_code ec;
  // Resolving symbolic links and dot-dot parts first makes the library check judge where the file
  // really lies. It also fails for a path that does not exist, which is answered with a reason.
  const fs::path canonical = fs::canonical(fs::path(trimmed), ec);
  if (ec) return reason(*id, "resource file is not available on this computer");
  const thumbnails::FindLibraryRoot find_root = [&session](const fs::path& path) {
    return desktop::find_known_library_root(path, session);
  };
  // This must stay ahead of the steps below, so that a file outside the libraries is neither
  // inspected nor rendered. It is a failure, not a reason.
  if (!find_root(canonical)) return std::unexpected(std::string(thumbnails::kOutsideKnownLibrary));
  if (!thumbnails::supports_thumbnail(media_type, canonical)) {
    return reason(*id, "thumbnail is not available for this media type");
  }
  struct stat metadata {};
  if (::stat(canonical.c_str(), &metadata) != 0) {
    return std::unexpected("unable to read resource metadata: " + platform::io_error_from_errno(errno).to_string());
  }
  // A directory or device can carry a supported file name, so the type is checked before anything
  // is rendered.
  if (!S_ISREG(metadata.st_mode)) return reason(*id, "resource is not a regular file");
  const bool video = thumbnails::is_video_resource(media_type, canonical);
  // Takes the same root lookup as the check above, so both go by the same session's libraries.
  auto cache_folder = thumbnails::thumbnail_cache_dir(canonical, find_root);
  if (!cache_folder) return std::unexpected(std::move(cache_folder.error()));
  return thumbnails::serialize_resource_thumbnail(thumbnails::make_resource_thumbnail(
      *id, canonical, *cache_folder, thumbnails::thumbnail_size_for(expanded, video), video));
}

}  // namespace corvanta::commands
