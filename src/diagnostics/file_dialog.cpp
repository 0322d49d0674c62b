/*
 * Turns a dialog's answer into a local path, taking plain path text as it is and a URI only when
 * it is a file URL of this computer.
 */
#include "diagnostics/file_dialog.h"

#include "diagnostics/redaction_text.h"
#include "platform/url.h"

namespace corvanta::diagnostics {

std::expected<std::filesystem::path, std::string> dialog_answer_local_path(const DialogAnswer& answer) {
  if (answer.kind == DialogAnswer::Kind::kPath) return std::filesystem::path(answer.text);
  constexpr std::string_view kFileUrlPrefix = "file://";
  const std::string_view uri = answer.text;
  if (!ascii_istarts_with(uri, kFileUrlPrefix)) return std::unexpected(std::string("not a file URL"));
  std::string_view rest = uri.substr(kFileUrlPrefix.size());
  // Cut before decoding, so that an encoded "%23" in a file name is kept.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !ascii_iequals(host, "localhost")) {
    return std::unexpected(std::string("the file URL names another computer"));
  }
  if (slash == std::string_view::npos) return std::unexpected(std::string("the file URL has no path"));
  return std::filesystem::path(platform::percent_decode(rest.substr(slash)));
}

}  // namespace corvanta::diagnostics
