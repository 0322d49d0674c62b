/*
 * Turns the manifest's JSON into typed values and picks the package for the running build. The
 * shared record reader walks the members and calls back with a field's position in a table, and
 * the callbacks store the value by that position. Version and date are validated while reading, so
 * one malformed value fails the whole manifest and no partly filled one is returned. Signatures
 * are only carried as text here, not decoded or verified.
 */
#include "app_updates/release_manifest.h"

#include <array>

#include "native_receiver/state/json_record.h"

namespace corvanta::app_updates {
namespace {

namespace state = native_receiver::state;
using state::RecordField;
using state::WhenAbsent;

// The order is significant: the position of an entry is the case number in parse_release_manifest.
// Moving or inserting an entry means changing that switch too.
constexpr std::array<RecordField, 4> kManifestFields = {{{"version", WhenAbsent::kRequired},
                                                         {"notes", WhenAbsent::kDefault},
                                                         {"published_at", WhenAbsent::kDefault},
                                                         {"packages", WhenAbsent::kRequired}}};
constexpr state::RecordShape kManifestShape{"struct ReleaseManifest", "struct ReleaseManifest with 4 elements",
                                            kManifestFields};

// The order must match the targets array in read_packages, which is indexed by the same position.
constexpr std::array<RecordField, 4> kPackageFields = {{{"os", WhenAbsent::kRequired},
                                                        {"arch", WhenAbsent::kRequired},
                                                        {"url", WhenAbsent::kRequired},
                                                        {"signature", WhenAbsent::kDefault}}};
constexpr state::RecordShape kPackageShape{"struct ReleasePackage", "struct ReleasePackage with 4 elements",
                                           kPackageFields};

// Two levels of result: the outer one tells whether reading failed, the inner one is empty for a
// JSON null. The null has to be consumed, or the reader would stay in front of it.
std::expected<std::optional<std::string>, std::string> read_optional_string(state::JsonReader& reader) {
  if (reader.at_null()) {
    reader.skip_null();
    return std::nullopt;
  }
  auto text = reader.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// An empty array is accepted and leaves the list empty, so the lack of a usable package shows only
// in find_release_package. A package is appended once its whole record has been read.
std::expected<void, std::string> read_packages(state::JsonReader& reader, std::vector<ReleasePackage>& packages) {
  if (auto begun = reader.begin_array("a sequence"); !begun) return begun;
  while (!reader.end_array()) {
    ReleasePackage package;
    auto read = state::read_record(reader, kPackageShape, [&](std::size_t field) -> std::expected<void, std::string> {
      // One pointer per entry of kPackageFields, so that a single string read serves all four
      // members. These have no branch for null, unlike notes and published_at.
      std::string* targets[] = {&package.os, &package.arch, &package.url, &package.signature};
      auto text = reader.read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      *targets[field] = std::move(*text);
      return {};
    });
    if (!read) return read;
    packages.push_back(std::move(package));
  }
  return {};
}

}  // namespace

// Chosen at compile time, so it names the architecture that the program was built for, not that of
// the machine. The texts have to equal the manifest's "arch" values exactly.
std::string_view update_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
  auto reader = state::JsonReader::parse(text);
  if (!reader) return std::unexpected(std::move(reader.error()));
  ReleaseManifest manifest;
  auto read = state::read_record(*reader, kManifestShape, [&](std::size_t field) -> std::expected<void, std::string> {
    switch (field) {
      case 0: {
        auto version = reader->read_string();
        if (!version) return std::unexpected(std::move(version.error()));
        // The text is parsed before it is moved into version_text, since both the parser and the
        // error message still need it. Keeping both forms lets versions be compared by number and
        // shown as published.
        auto parsed = parse_semantic_version(*version);
        if (!parsed) return std::unexpected("not a semantic version: " + *version);
        manifest.version = std::move(*parsed);
        manifest.version_text = std::move(*version);
        return {};
      }
      case 1: {
        auto notes = read_optional_string(*reader);
        if (!notes) return std::unexpected(std::move(notes.error()));
        manifest.notes = std::move(*notes);
        return {};
      }
      case 2: {
        auto date = read_optional_string(*reader);
        if (!date) return std::unexpected(std::move(date.error()));
        // Null leaves the date unset and is no error, whereas a text that does not parse as a date
        // fails the manifest.
        if (!*date) return {};
        manifest.published_at = parse_release_date(**date);
        if (!manifest.published_at) return std::unexpected("not an RFC 3339 date: " + **date);
        return {};
      }
      // Position 3, the packages.
      default: return read_packages(*reader, manifest.packages);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return manifest;
}

// The first match wins if a platform is listed twice. The pointer leads into manifest.packages, so
// it is valid only while the manifest lives and that list is unchanged; do not pass a temporary.
const ReleasePackage* find_release_package(const ReleaseManifest& manifest) {
  for (const ReleasePackage& package : manifest.packages) {
    if (package.os == kUpdateOs && package.arch == update_arch()) return &package;
  }
  return nullptr;
}

}  // namespace corvanta::app_updates
