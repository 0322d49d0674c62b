// Semantic versions as release manifests announce them, ordered by precedence
// (build metadata ignored, a pre-release below its release).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::app_updates {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // after "+", kept for the text only
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD] with no leading zeros in numbers; nothing otherwise.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
std::string format_semantic_version(const SemanticVersion& version);
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace corvanta::app_updates
