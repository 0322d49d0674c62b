/*
 * Splits both paths into components after lexical normalisation and compares them pairwise from
 * the front, so a shared run of characters alone is no match.
 */
#include "native_receiver/state/path_containment.h"

#include <vector>

namespace corvanta::native_receiver::state {
namespace {

// A trailing separator yields an empty last element; it names no component.
std::vector<std::filesystem::path> components_of(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> components;
  for (const auto& element : path.lexically_normal()) {
    if (!element.empty()) components.push_back(element);
  }
  return components;
}

}  // namespace

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::vector<std::filesystem::path> path_parts = components_of(path);
  std::vector<std::filesystem::path> root_parts = components_of(root);
  // An empty root has no components and contains nothing. The size check also keeps path_parts[i]
  // in range in the loop below.
  if (root_parts.empty() || root_parts.size() > path_parts.size()) return false;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (path_parts[i].native() != root_parts[i].native()) return false;
  }
  return true;
}

}  // namespace corvanta::native_receiver::state
