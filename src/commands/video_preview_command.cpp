/*
 * Turns a resource identifier into a URL the web view can play. The receiver is asked for its
 * verified videos, the matching row is checked against the disk, and the session and library are
 * checked again before the shell is told to allow the file. Permission is granted late on purpose:
 * a failure in an earlier step leaves the shell's allowed files unchanged.
 */
#include "commands/video_preview_command.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/reply_json.h"
#include "desktop/known_library_roots.h"
#include "desktop/receiver_client.h"
#include "desktop/receiver_query.h"
#include "desktop/receiver_session_token.h"
#include "native_receiver/api/receiver_url.h"
#include "native_receiver/api/url_path_segment.h"
#include "native_receiver/state/utf8_text.h"
#include "native_receiver/uploads/video_source_check.h"

namespace corvanta::commands {

std::function<void()> video_preview_after_query_hook;

namespace {

// Explicit ASCII ranges keep the result independent of the locale, and bytes from 0x80 up never
// match.
bool stays(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

// The first row that is exactly this identifier and verified, checked on disk.
std::expected<std::filesystem::path, std::string> verified_video(const nlohmann::json& page,
                                                                 const std::string& resource_id) {
  // The answer comes from outside the process, so its shape is tested at each level. A malformed
  // row is skipped instead of failing the whole search.
  const auto resources = page.is_object() ? page.find("resources") : page.end();
  if (page.is_object() && resources != page.end() && resources->is_array()) {
    for (const nlohmann::json& row : *resources) {
      if (!row.is_object()) continue;
      const auto id = row.find("resource_id");
      const auto status = row.find("status");
      if (id == row.end() || status == row.end() || !id->is_string() || !status->is_string()) continue;
      // The query may also return rows that merely resemble the identifier, so equality is tested
      // here. The first match decides: if its disk check fails, later rows are not tried.
      if (*id == resource_id && *status == "verified") {
        return native_receiver::uploads::check_verified_video_source(row);
      }
    }
  }
  return std::unexpected(std::string("verified video is unavailable"));
}

}  // namespace

std::expected<std::string, std::string> asset_protocol_url(std::string_view prefix, const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!native_receiver::state::is_valid_utf8(bytes)) {
    return std::unexpected(std::string("asset path is not valid UTF-8"));
  }
  std::string url(prefix);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // The slash is encoded too, so /a b.mp4 becomes %2Fa%20b.mp4 after the prefix. A character of
    // several UTF-8 bytes gives one escape for each byte.
    if (stays(c)) url += ch;
    else url += fmt::format("%{:02X}", c);
  }
  return url;
}

CommandResult receiver_video_preview_source_blocking(std::string_view base_url, std::string_view resource_id,
                                                     desktop::ReceiverSession& session, CommandShell* shell) {
  auto url = native_receiver::api::validate_receiver_url(base_url);
  if (!url) return std::unexpected(std::move(url.error()));
  auto token = desktop::desktop_token_for_receiver(session, url->text);
  if (!token) return std::unexpected(std::move(token.error()));
  auto id = native_receiver::api::validate_url_path_segment(resource_id);
  if (!id) return std::unexpected(std::move(id.error()));
  // The validated identifier serves as search text, and one page of at most 200 rows is requested.
  auto path = desktop::build_library_resources_path(
      {.status = "verified", .kind = "video", .query = *id, .limit = 200, .offset = 0});
  if (!path) return std::unexpected(std::move(path.error()));

  auto page = desktop::get_receiver_json(url->text, *path, *token);
  if (!page) return std::unexpected(std::move(page.error()));
  auto video = verified_video(*page, *id);
  if (!video) return std::unexpected(std::move(video.error()));

  if (video_preview_after_query_hook) video_preview_after_query_hook();
  // The session may change while the request is under way. Reading the token again and comparing
  // it rejects an answer that was fetched under a different one.
  auto again = desktop::desktop_token_for_receiver(session, url->text);
  if (!again) return std::unexpected(std::move(again.error()));
  if (*again != *token) return std::unexpected(std::string("desktop receiver session changed"));
  // The path stems from the receiver's row, so it must also lie inside a library this desktop
  // knows before the shell may serve it.
  if (!desktop::is_inside_known_library(*video, session)) {
    return std::unexpected(std::string("video is outside the known Corvanta backup library"));
  }
  // A null shell is accepted up to this point, so the earlier errors are reported first.
  if (shell == nullptr) return std::unexpected(std::string("asset protocol is not available"));
  // The file has to be allowed before its URL is handed out, and a refusal ends the command.
  if (auto allowed = shell->allow_asset_file(*video); !allowed) return std::unexpected(std::move(allowed.error()));
  auto asset = asset_protocol_url(shell->asset_url_prefix(), *video);
  if (!asset) return std::unexpected(std::move(asset.error()));
  return text_reply(*asset);
}

}  // namespace corvanta::commands
