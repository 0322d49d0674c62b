// Log lines in a shareable form: bearer tokens, device tokens, secrets, names,
// URLs, local paths, digests, identifiers and addresses are replaced token by token
// by fixed markers ("[redacted]", "[receiver-url]", "[local-path]", ...), short
// codes or masked identifiers. Every log line that is shown or exported passes
// through here. Pure text functions: no state, any thread, never fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanta::diagnostics {

// One line of UTF-8 text, split at Unicode white space and rejoined with one blank.
std::string redact_log_text(std::string_view text);

// redact_log_text of every line, in place.
std::vector<std::string> redact_log_lines(std::vector<std::string> lines);

}  // namespace corvanta::diagnostics
