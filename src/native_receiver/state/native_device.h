// A paired device (a phone, or the Desktop session "desktop-ui") and the
// folder-access grant that a stored device record may carry. No operation on this
// platform creates a grant: one read from the stored state is written back
// unchanged, and revoking directory access removes it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/json_record.h"
#include "native_receiver/state/record_codec.h"

namespace corvanta::native_receiver::state {

struct DirectoryIdentity {
  std::uint64_t device = 0;           // volume number
  std::uint64_t inode = 0;            // file number on that volume
  std::uint64_t created_seconds = 0;  // creation time
  std::uint32_t created_nanos = 0;

  bool operator==(const DirectoryIdentity&) const = default;
};

struct DirectoryCreation {
  std::vector<std::string> parent;  // names of the folder it was created under
  std::string name;
  std::string staging;
  DirectoryIdentity identity;
  DirectoryIdentity parent_identity;

  bool operator==(const DirectoryCreation&) const = default;
};

struct DirectoryGrant {
  std::filesystem::path root;  // written as text; a root that is not UTF-8 stops the writer
  DirectoryIdentity identity;
  std::vector<DirectoryCreation> creations;

  bool operator==(const DirectoryGrant&) const = default;
};

struct NativeDevice {
  std::string client_device_id;
  std::string client_device_name;
  std::optional<nlohmann::json> device_info;
  std::optional<std::string> device_folder_name;
  std::vector<std::string> previous_device_names;
  std::string paired_at;
  std::optional<std::string> last_seen_at;
  std::optional<DirectoryGrant> directory_grant;  // left out of the JSON when absent

  bool operator==(const NativeDevice&) const = default;
};

[[nodiscard]] WriteResult serialize_directory_identity(const DirectoryIdentity& v, std::string& out);
[[nodiscard]] ValueResult directory_identity_to_value(const DirectoryIdentity& v);
[[nodiscard]] std::expected<DirectoryIdentity, std::string> deserialize_directory_identity(JsonReader& reader);

[[nodiscard]] WriteResult serialize_directory_creation(const DirectoryCreation& v, std::string& out);
[[nodiscard]] ValueResult directory_creation_to_value(const DirectoryCreation& v);
[[nodiscard]] std::expected<DirectoryCreation, std::string> deserialize_directory_creation(JsonReader& reader);

[[nodiscard]] WriteResult serialize_directory_grant(const DirectoryGrant& v, std::string& out);
[[nodiscard]] ValueResult directory_grant_to_value(const DirectoryGrant& v);
[[nodiscard]] std::expected<DirectoryGrant, std::string> deserialize_directory_grant(JsonReader& reader);

[[nodiscard]] WriteResult serialize_native_device(const NativeDevice& v, std::string& out);
[[nodiscard]] ValueResult native_device_to_value(const NativeDevice& v);
[[nodiscard]] std::expected<NativeDevice, std::string> deserialize_native_device(JsonReader& reader);

// How records that hold these reach them (record_codec.h).
inline WriteResult write_json(std::string& out, const DirectoryIdentity& v) { return serialize_directory_identity(v, out); }
inline ValueResult json_value_of(const DirectoryIdentity& v) { return directory_identity_to_value(v); }
inline ReadResult read_json(JsonReader& r, DirectoryIdentity& v) { return read_json_into(r, v, deserialize_directory_identity); }
inline WriteResult write_json(std::string& out, const DirectoryCreation& v) { return serialize_directory_creation(v, out); }
inline ValueResult json_value_of(const DirectoryCreation& v) { return directory_creation_to_value(v); }
inline ReadResult read_json(JsonReader& r, DirectoryCreation& v) { return read_json_into(r, v, deserialize_directory_creation); }
inline WriteResult write_json(std::string& out, const DirectoryGrant& v) { return serialize_directory_grant(v, out); }
inline ValueResult json_value_of(const DirectoryGrant& v) { return directory_grant_to_value(v); }
inline ReadResult read_json(JsonReader& r, DirectoryGrant& v) { return read_json_into(r, v, deserialize_directory_grant); }
inline WriteResult write_json(std::string& out, const NativeDevice& v) { return serialize_native_device(v, out); }
inline ValueResult json_value_of(const NativeDevice& v) { return native_device_to_value(v); }
inline ReadResult read_json(JsonReader& r, NativeDevice& v) { return read_json_into(r, v, deserialize_native_device); }

}  // namespace corvanta::native_receiver::state
