/*
 * Turns a dialog's answer into a local path, taking a URI apart into host and path before any
 * decoding.
 */
#include "file_dialogs/file_dialog.h"

#include "platform/http_text.h"
#include "platform/url.h"

namespace corvanta::file_dialogs {

std::expected<std::filesystem::path, std::string> dialog_answer_local_path(const DialogAnswer& answer) {
  if (answer.kind == DialogAnswer::Kind::kPath) return std::filesystem::path(answer.text);
  constexpr std::string_view kFileUrlPrefix = "file://";
  const std::string_view uri = answer.text;
  // substr stops at the end of a shorter text, so even an empty answer compares without throwing.
  if (platform::ascii_lower(uri.substr(0, kFileUrlPrefix.size())) != kFileUrlPrefix) {
    return std::unexpected(std::string("not a file URL"));
  }
  std::string_view rest = uri.substr(kFileUrlPrefix.size());
  // Cut before decoding, so an escaped "%3F" in a name survives: "/a%3Fb?x" becomes "/a?b".
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && platform::ascii_lower(host) != "localhost") {
    return std::unexpected(std::string("the file URL names another computer"));
  }
  if (slash == std::string_view::npos) return std::unexpected(std::string("the file URL has no path"));
  return std::filesystem::path(platform::percent_decode(rest.substr(slash)));
}

}  // namespace corvanta::file_dialogs
