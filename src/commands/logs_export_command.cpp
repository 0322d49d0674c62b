/*
 * Writes the retained logs of one backup space to a file chosen in the save dialog. The command
 * prepares the space and its log folder, lists the source files, asks for the target and checks it
 * against those sources, and only then reads, merges and redacts the lines. All content is ready
 * in memory before the target is opened. The file gets a header with a masked id and the counts,
 * then the lines; the JSON reply repeats the counts and names the path.
 */
#include "commands/logs_export_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <span>

#include "commands/folder_choice.h"
#include "commands/reply_json.h"
#include "desktop/backup_folder_checks.h"
#include "desktop/settings_file.h"
#include "diagnostics/legacy_layout_migration.h"
#include "diagnostics/log_export.h"
#include "diagnostics/log_folders.h"
#include "diagnostics/log_redaction.h"
#include "diagnostics/log_tails.h"
#include "diagnostics/name_redaction.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/env.h"
#include "platform/utc_time.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;

// The size at which the buffer is written out, not a cap: a line is appended whole first, so 65000
// bytes plus a 1000-byte line and its newline go out together as 66001 bytes.
constexpr std::size_t kWriteBufferBytes = 64 * 1024;

// Only a view: the text must outlive the returned span.
std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// The space appears only as a fixed label and a masked id. Names are joined with a comma once
// something precedes them, so a and b give "source=a, b", and an empty list leaves "source="
// alone. The empty line at the end separates the header from the log lines.
std::string export_header(std::string_view masked_id, const std::vector<std::string>& source_names,
                          std::string_view generated_at, std::uint64_t source_file_count,
                          std::uint64_t line_count) {
  std::string sources;
  for (const std::string& name : source_names) sources += (sources.empty() ? "" : ", ") + name;
  std::string header = "Corvanta Desktop complete retained logs\n";
  header += "backup_space=[selected backup space]\n";
  header += "backup_space_id=" + std::string(masked_id) + "\n";
  header += "source=" + sources + "\n";
  header += "generated_at=" + std::string(generated_at) + "\n";
  header += "retention_hours=24\n";
  header += "redacted=true\n";
  header += "source_file_count=" + std::to_string(source_file_count) + "\n";
  header += "line_count=" + std::to_string(line_count) + "\n";
  header += "\n";
  return header;
}

// The lines, each followed by "\n", in pieces of about kWriteBufferBytes.
std::expected<void, std::string> write_lines(int fd, const std::vector<std::string>& lines) {
  std::string buffer;
  // The extra 4096 bytes leave room for the line that crosses the threshold, so usual lines cause
  // no reallocation.
  buffer.reserve(kWriteBufferBytes + 4096);
  auto flush = [&]() -> std::expected<void, std::string> {
    if (auto written = platform::write_all(fd, as_bytes(buffer)); !written) {
      return std::unexpected("unable to write logs export line: " + written.error().message);
    }
    buffer.clear();
    return {};
  };
  for (const std::string& line : lines) {
    buffer += line;
    buffer += '\n';
    if (buffer.size() >= kWriteBufferBytes) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
  }
  // Writes what stayed below the threshold; without it the last lines would be lost. With no lines
  // the buffer is simply empty.
  return flush();
}

}  // namespace

CommandResult export_backup_space_logs_body(const CommandArgs& args, const CommandContext& context) {
  auto space = desktop::find_backup_space(args.text(1));
  if (!space) return std::unexpected(std::move(space.error()));
  if (auto available = desktop::check_backup_space_available(*space); !available) {
    return std::unexpected(std::move(available.error()));
  }
  // Has to come before the upkeep and the listing, so that both work on the layout the migration
  // leaves behind.
  diagnostics::migrate_legacy_backup_layout(space->path);
  const fs::path log_folder = fs::path(space->path) / ".corvanta" / "logs";
  if (auto maintained = diagnostics::maintain_log_folder(log_folder); !maintained) {
    return std::unexpected(std::move(maintained.error()));
  }
  const std::vector<fs::path> sources = diagnostics::list_retained_log_files(space->path);
  // Taken once, before the dialog opens, so the suggested file name, the header and the reply
  // carry the same time however long the user takes.
  const std::string generated_at = platform::format_utc_now();

  auto dialogs = installed_file_dialogs(context);
  if (!dialogs) return std::unexpected(std::move(dialogs.error()));
  auto chosen = diagnostics::choose_log_export_path(**dialogs,
                                                    diagnostics::suggested_log_export_file_name(generated_at));
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // Cancelling is not an error: the reply is null and no export file is created.
  if (!*chosen) return std::string(kNullReply);
  fs::path target = std::move(**chosen);
  // The dialog confirmed replacing the name the user typed, not the one with the
  // extension added: that one is never replaced.
  const bool extension_added = !target.has_extension() && target.has_filename();
  // A typed name of "logs" becomes "logs.txt", while "logs.log" is kept as it is.
  if (extension_added) {
    target += ".txt";
    struct stat existing {};
    // lstat looks at the name itself, so even a link that leads nowhere counts as existing.
    if (::lstat(target.c_str(), &existing) == 0) return std::unexpected(std::string(kLogExportFileExists));
  }
  // Must follow the extension step, because the final name is the one to compare with the source
  // files.
  if (auto valid = diagnostics::validate_log_export_path(target, sources); !valid) {
    return std::unexpected(std::move(valid.error()));
  }

  // Read and redacted before the target is opened: the header comes first in the file and needs
  // the line count, and opening may already empty an existing file.
  const std::vector<std::string> lines =
      diagnostics::redact_log_lines(diagnostics::merge_log_tails(sources, diagnostics::kNoLineLimit));
  const std::uint64_t source_file_count = diagnostics::count_existing_log_files(sources);
  const std::string masked_id = diagnostics::mask_identifier(space->id);
  const std::vector<std::string> source_names = diagnostics::collect_log_source_names(sources);

  // Never through a link planted after the checks; with the extension added,
  // never over a file that appeared meanwhile.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (extension_added ? O_EXCL : O_TRUNC);
  platform::UniqueFd file(::open(target.c_str(), flags, 0666));
  if (!file.valid()) {
    // Saved at once, since later calls, such as those that build the error text, may change errno.
    const int code = errno;
    if (extension_added && code == EEXIST) return std::unexpected(std::string(kLogExportFileExists));
    return std::unexpected("unable to create logs export: " + platform::io_error_from_errno(code).message);
  }
  const std::string header = export_header(masked_id, source_names, generated_at, source_file_count, lines.size());
  if (auto written = platform::write_all(file.get(), as_bytes(header)); !written) {
    return std::unexpected("unable to write logs export header: " + written.error().message);
  }
  if (auto written = write_lines(file.get(), lines); !written) return std::unexpected(std::move(written.error()));
  // Closes the file before the reply is built, so the export is no longer held open when success
  // is reported.
  file.reset();

  // The reply carries the real space id; only the exported file has the masked one. The path is
  // made valid UTF-8 because it travels as text.
  return diagnostics::serialize_logs_export_result(diagnostics::LogsExportResult{
      .space_id = space->id,
      .generated_at = generated_at,
      .line_count = lines.size(),
      .source_file_count = source_file_count,
      .path = native_receiver::state::lossy_utf8(target.native()),
  });
}

}  // namespace corvanta::commands
