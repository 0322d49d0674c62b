/*
 * Supports a logs export around the actual writing of the file. A time stamp becomes a suggested
 * name, the dialog turns that into a chosen path, and the validation compares the path with the
 * log files being exported. The source names and the result record describe the export afterwards.
 * The validation changes nothing on disk, and the functions share no state.
 */
#include "diagnostics/log_export.h"

#include <system_error>

#include <sys/stat.h>

#include "native_receiver/state/json_write.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/io_error.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace state = native_receiver::state;

// Without trailing separators, so that "/a/b/" names b.
fs::path without_trailing_separators(const fs::path& path) {
  // A lone "/" is kept; "/a/b//" becomes "/a/b".
  std::string text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return fs::path(text);
}

}  // namespace

std::string serialize_logs_export_result(const LogsExportResult& result) {
  std::string out = "{\"space_id\":";
  state::append_json_string(out, result.space_id);
  out += ",\"generated_at\":";
  state::append_json_string(out, result.generated_at);
  out += ",\"line_count\":";
  state::append_json_unsigned(out, result.line_count);
  out += ",\"source_file_count\":";
  state::append_json_unsigned(out, result.source_file_count);
  out += ",\"path\":";
  state::append_json_string(out, result.path);
  out += '}';
  return out;
}

std::string suggested_log_export_file_name(std::string_view generated_at) {
  std::string stamp(generated_at);
  for (char& c : stamp) {
    if (c == ':' || c == '.') c = '-';
    if (c == 'T' || c == 'Z') c = '_';
  }
  const std::size_t begin = stamp.find_first_not_of('_');
  const std::size_t end = stamp.find_last_not_of('_');
  // "T10:20:30.5Z" becomes "_10-20-30-5_" and is trimmed to "10-20-30-5". An empty stamp, or one
  // of separators only, leaves the name "Corvanta-complete-logs-.txt".
  stamp = begin == std::string::npos ? std::string() : stamp.substr(begin, end - begin + 1);
  return "Corvanta-complete-logs-" + stamp + ".txt";
}

std::expected<std::optional<fs::path>, std::string> choose_log_export_path(
    file_dialogs::FileDialogService& dialogs, std::string_view suggested_file_name) {
  // The values are matched to the fields by position, so they must follow the order of the struct.
  const file_dialogs::SaveDialogRequest request{"Export Corvanta Logs", std::string(suggested_file_name),
                                  "Text log",             {"txt"},
                                  "main",                 true};
  std::optional<file_dialogs::DialogAnswer> answer = dialogs.show_save_dialog(request);
  // Cancelling is a success without a path, which callers must tell apart from an error.
  if (!answer) return std::nullopt;
  auto path = file_dialogs::dialog_answer_local_path(*answer);
  if (!path) return std::unexpected("unable to use selected log export path: " + path.error());
  return *path;
}

std::expected<void, std::string> validate_log_export_path(const fs::path& chosen,
                                                          const std::vector<fs::path>& sources) {
  if (!chosen.is_absolute()) return std::unexpected("selected log export path must be absolute");
  // With a trailing slash filename() would be empty, and lstat would look through a link instead
  // of at it.
  const fs::path path = without_trailing_separators(chosen);
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected("selected log export path has no file name");
  }
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && S_ISLNK(existing.st_mode)) {
    return std::unexpected("selected log export file cannot be a symbolic link");
  }
  if (exists && S_ISDIR(existing.st_mode)) return std::unexpected("selected log export path is not a file");
  const fs::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected("selected log export path has no parent folder");
  std::error_code ec;
  // Only the parent is resolved, because the target itself need not exist yet. If "/x" links to
  // "/data", then "/x/a.txt" is compared as "/data/a.txt".
  const fs::path resolved_parent = fs::canonical(parent, ec);
  if (ec) {
    return std::unexpected("unable to access selected log export folder: " +
                           platform::io_error_from_errno(ec.value()).message);
  }
  // canonical also succeeds for a plain file, so the parent's type needs its own check.
  if (!fs::is_directory(resolved_parent, ec)) {
    return std::unexpected("selected log export folder is not a directory");
  }
  const fs::path target = resolved_parent / name;
  for (const fs::path& source : sources) {
    // An existing target is compared by inode, so a hard link to a log is refused too.
    struct stat source_info {};
    // stat follows links here, so a source reached through a link is compared by the real file
    // behind it. A source that does not exist matches neither test and blocks nothing.
    const bool same_file = exists && ::stat(source.c_str(), &source_info) == 0 &&
                           source_info.st_dev == existing.st_dev && source_info.st_ino == existing.st_ino;
    std::error_code source_ec;
    const fs::path resolved_source = fs::canonical(source, source_ec);
    if (same_file || (!source_ec && resolved_source == target)) {
      return std::unexpected("choose a location other than Corvanta's active log file");
    }
  }
  return {};
}

std::vector<std::string> collect_log_source_names(const std::vector<fs::path>& sources) {
  std::vector<std::string> names;
  names.reserve(sources.size());
  for (const fs::path& source : sources) {
    const std::string name = source.filename().native();
    // There is one name per source in the same order, so repeated names stay repeated.
    names.push_back(!name.empty() && state::is_valid_utf8(name) ? name : "receiver.log");
  }
  return names;
}

}  // namespace corvanta::diagnostics
