#include "native_receiver/uploads/manifest_names.h"

#include <algorithm>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/text_prefix.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::uploads {
namespace {

// Extensions up to this many bytes (dot included) survive a cut of a long name.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

bool is_any_separator(char c) { return c == '\\' || c == '/'; }
bool is_backslash(char c) { return c == '\\'; }

// Drops the first `count` components of `path` (separators around them too).
std::string_view skip_components(std::string_view path, int count, bool (*separator)(char)) {
  for (int i = 0; i < count; ++i) {
    auto end = std::find_if(path.begin(), path.end(), separator);
    path.remove_prefix(static_cast<std::size_t>(end - path.begin()));
    while (!path.empty() && separator(path.front())) path.remove_prefix(1);
  }
  return path;
}

// The last normal component of a Windows path: empty when there is none, ".."
// when the path ends in a parent step.
std::string_view last_windows_component(std::string_view path) {
  bool (*separator)(char) = is_any_separator;
  if (path.starts_with("\\\\?\\")) {
    // Verbatim paths take "\" only and keep their prefix: UNC\server\share, a drive, or one name.
    separator = is_backslash;
    path.remove_prefix(4);
    if (path.starts_with("UNC\\")) {
      path = skip_components(path.substr(4), 2, separator);
    } else {
      path = skip_components(path, 1, separator);
    }
  } else if (path.size() >= 4 && is_any_separator(path[0]) && is_any_separator(path[1]) &&
             path[2] == '.' && is_any_separator(path[3])) {
    path = skip_components(path.substr(4), 1, separator);
  } else if (path.size() >= 2 && is_any_separator(path[0]) && is_any_separator(path[1])) {
    path = skip_components(path.substr(2), 2, separator);
  } else if (path.size() >= 2 && state::is_ascii_alpha(path[0]) && path[1] == ':') {
    path.remove_prefix(2);
  }
  std::string_view last;
  while (!path.empty()) {
    auto end = std::find_if(path.begin(), path.end(), separator);
    std::string_view component = path.substr(0, static_cast<std::size_t>(end - path.begin()));
    if (!component.empty() && component != ".") last = component;
    path.remove_prefix(component.size());
    if (!path.empty()) path.remove_prefix(1);
  }
  return last;
}

bool is_kept_character(char c) {
  return state::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-' || c == ' ';
}

// One "_" per character that is not kept; a multi-byte character is one character.
std::string replace_unsafe_characters(std::string_view name) {
  std::string result;
  while (!name.empty()) {
    std::size_t length = state::leading_characters(name, 1).size();
    result.push_back(length == 1 && is_kept_character(name.front()) ? name.front() : '_');
    name.remove_prefix(length);
  }
  return result;
}

// Cuts an over-long name, keeping its extension when that is short; the name
// holds only ASCII by now, so bytes and characters agree.
std::string bounded_name(std::string name) {
  if (name.size() <= kMaxResourceFileNameBytes) return name;
  std::size_t dot = name.rfind('.');
  std::string extension;
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
    extension = name.substr(dot);
  }
  name.resize(kMaxResourceFileNameBytes - extension.size());
  return name + extension;
}

}  // namespace

std::string sanitize_resource_filename(std::string_view filename) {
  std::string_view component = last_windows_component(filename);
  if (component.empty() || component == "..") return std::string(kDefaultResourceFileName);
  std::string name = replace_unsafe_characters(component);
  name = std::string(platform::trim_unicode(bounded_name(std::string(platform::trim_unicode(name)))));
  // A name such as " .. " trims to a parent step; it must never reach a path join.
  if (name.empty() || name == "." || name == "..") return std::string(kDefaultResourceFileName);
  return name;
}

std::optional<std::string> normalize_sha256_text(std::string_view text) {
  std::string digest = state::ascii_lowercase(platform::trim_unicode(text));
  if (digest.size() != 64) return std::nullopt;
  bool hex = std::ranges::all_of(
      digest, [](char c) { return state::is_ascii_digit(c) || (c >= 'a' && c <= 'f'); });
  if (!hex) return std::nullopt;
  return digest;
}

}  // namespace corvanta::native_receiver::uploads
