/*
 * Opens library files and folders with the desktop's default programs, or shows a file in the file
 * manager. Each command resolves its argument to a real location, requires that location to lie in
 * a library known to the session, and only then asks the platform to start something. Later steps
 * use the canonical path, never the caller's text. A file is opened only when it also has a photo
 * or video content type.
 */
#include "commands/library_file_commands.h"

#include <optional>
#include <system_error>

#include "commands/reply_json.h"
#include "desktop/known_library_roots.h"
#include "thumbnails/thumbnail_rules.h"
#include "platform/file_opener.h"
#include "platform/text_trim.h"
#include "platform/uri_launcher.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnableToOpen = "unable to open path: ";

// Steps shared by the three commands: trimmed, existing, canonical.
std::expected<fs::path, std::string> canonical_argument(std::string_view path) {
  const std::string_view trimmed = platform::trim_unicode(path);
  if (trimmed.empty()) return std::unexpected(std::string(kPathIsEmpty));
  std::error_code ec;
  // Resolves links and ".." and requires the target to exist, so a link inside a library that
  // points elsewhere is judged by where it leads. Any failure, including a folder that may not be
  // entered, gives the same "does not exist" text.
  fs::path canonical = fs::canonical(fs::path(trimmed), ec);
  if (ec) return std::unexpected(std::string(kPathDoesNotExist));
  return canonical;
}

bool inside_library(const fs::path& path, desktop::ReceiverSession& session) {
  return desktop::find_known_library_root(path, session).has_value();
}

CommandResult done(std::expected<void, std::string> opened) {
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::string(kNullReply);
}

// The content type of a regular file on the thumbnail list (or mov, mp4, m4v)
// that GIO types as image/* or video/*; nothing for any other path.
std::optional<std::string> media_content_type(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow a link, and the path is already canonical, so a name that has
  // since become a link is refused. A failed query does not count as a regular file either.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  if (!thumbnails::supports_thumbnail(std::nullopt, path)) return std::nullopt;
  auto type = platform::file_content_type(path);
  // Both tests must pass: a file on the thumbnail list is still refused when its type is, say,
  // text/html, while video/mp4 is accepted.
  if (!type || !(type->starts_with("image/") || type->starts_with("video/"))) return std::nullopt;
  return std::move(*type);
}

}  // namespace

// Makes no library check of its own; the commands below do that before they call it. A leading
// slash means a local path, and anything else goes out as a URI, so a relative path would be taken
// for one.
std::expected<void, std::string> open_with_explorer(std::string_view target) {
  auto launched = target.starts_with('/') ? platform::launch_default_for_path(fs::path(target))
                                          : platform::launch_default_for_uri(target);
  if (!launched) return std::unexpected(std::string(kUnableToOpen) + launched.error());
  return {};
}

CommandResult open_filesystem_file(std::string_view path, desktop::ReceiverSession& session) {
  auto canonical = canonical_argument(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (!inside_library(*canonical, session)) return std::unexpected(std::string(kPathOutsideLibrary));
  std::error_code ec;
  if (fs::is_directory(*canonical, ec)) return done(open_with_explorer(canonical->native()));
  const auto type = media_content_type(*canonical);
  if (!type) return std::unexpected(std::string(kPathIsNotMedia));
  // The type that was just checked also selects the application, so the check and the launch rest
  // on the same value.
  auto launched = platform::launch_default_for_content_type(*canonical, *type);
  if (!launched) return std::unexpected(std::string(kUnableToOpen) + launched.error());
  return std::string(kNullReply);
}

CommandResult open_filesystem_path(std::string_view path, desktop::ReceiverSession& session) {
  auto canonical = canonical_argument(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (!inside_library(*canonical, session)) return std::unexpected(std::string(kPathOutsideLibrary));
  fs::path folder = *canonical;
  std::error_code ec;
  if (fs::is_regular_file(*canonical, ec)) {
    // The parent of "/" is "/" itself, hence the comparison as well as the test for a missing
    // parent.
    if (!canonical->has_parent_path() || canonical->parent_path() == *canonical) {
      return std::unexpected(std::string("file parent folder is unavailable"));
    }
    folder = canonical->parent_path();
  }
  // For a file the folder is not the path checked above: /lib/a/b.jpg passed, but /lib/a is what
  // gets opened, so it needs its own check.
  if (!inside_library(folder, session)) return std::unexpected(std::string(kPathOutsideLibrary));
  return done(open_with_explorer(folder.native()));
}

CommandResult reveal_filesystem_file(std::string_view path, desktop::ReceiverSession& session) {
  auto canonical = canonical_argument(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  std::error_code ec;
  // Comes before the library check, so a folder outside the library is reported as "path is not a
  // file".
  if (!fs::is_regular_file(*canonical, ec)) return std::unexpected(std::string("path is not a file"));
  if (!inside_library(*canonical, session)) return std::unexpected(std::string(kPathOutsideLibrary));
  auto revealed = platform::reveal_in_file_manager(*canonical);
  if (!revealed) return std::unexpected("unable to reveal file: " + revealed.error());
  return std::string(kNullReply);
}

}  // namespace corvanta::commands
