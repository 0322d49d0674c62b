// Shareable forms of identifiers, paths and file names: each keeps at most the
// length of an identifier (or its first and last four characters) or the file
// extension. Pure text functions: no state, any thread, never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::diagnostics {

// "empty" when nothing is left after trimming white space, "id:<count>" below 9
// characters (Unicode scalar values), else "<first 4>...<last 4>".
std::string mask_identifier(std::string_view identifier);

// "redacted path.<extension as written>", or "redacted path" when the last
// component has no extension or one that is blank.
std::string redact_path(std::string_view path);

// Nothing for an absent value (nullptr) or one that is not a JSON string; else
// "redacted.<extension>" or "redacted filename".
std::optional<std::string> redact_filename_value(const nlohmann::json* value);

// "[media-file].<extension in ASCII lower case>" when the extension is 1 to 12
// ASCII letters and digits, else "[media-file]".
std::string redact_media_file_name(std::string_view file_name);

}  // namespace corvanta::diagnostics
