/*
 * Turns the device records into JSON and back by describing each one as a compile-time table of
 * key, member pointer and absence rule, which the shared record codec works from. The functions at
 * the end only choose a table by record type and pass the codec's result or error on as a value.
 * Nesting runs through the header's overloads: a device holds a grant, a grant holds creations and
 * a creation holds identities, so each record is handled by its own table.
 */
#include "native_receiver/state/native_device.h"

#include <tuple>

namespace corvanta::native_receiver::state {

using enum WhenAbsent;

template <>
struct RecordTraits<DirectoryIdentity> {
  using R = DirectoryIdentity;
  static constexpr std::string_view type_text = "struct DirectoryIdentity";
  // The count is typed by hand and stands for the entries in `fields`. A new member needs the
  // struct, this text and the tuple changed together.
  static constexpr std::string_view length_text = "struct DirectoryIdentity with 4 elements";
  // The order is that of the struct, and it fixes the position of each value in the array form, so
  // moving an entry changes how stored arrays are read.
  static constexpr auto fields = std::tuple{
      Field<R, std::uint64_t>{"device", &R::device},
      Field<R, std::uint64_t>{"inode", &R::inode},
      Field<R, std::uint64_t>{"created_seconds", &R::created_seconds},
      Field<R, std::uint32_t>{"created_nanos", &R::created_nanos},
  };
};

template <>
struct RecordTraits<DirectoryCreation> {
  using R = DirectoryCreation;
  static constexpr std::string_view type_text = "struct DirectoryCreation";
  static constexpr std::string_view length_text = "struct DirectoryCreation with 5 elements";
  // `identity` and `parent_identity` have the same type. Swapping their member pointers would
  // still compile and would file one folder's identity under the other's key.
  static constexpr auto fields = std::tuple{
      Field<R, std::vector<std::string>>{"parent", &R::parent},
      Field<R, std::string>{"name", &R::name},
      Field<R, std::string>{"staging", &R::staging},
      Field<R, DirectoryIdentity>{"identity", &R::identity},
      Field<R, DirectoryIdentity>{"parent_identity", &R::parent_identity},
  };
};

template <>
struct RecordTraits<DirectoryGrant> {
  using R = DirectoryGrant;
  static constexpr std::string_view type_text = "struct DirectoryGrant";
  static constexpr std::string_view length_text = "struct DirectoryGrant with 3 elements";
  // Only `creations` names an absence rule; `root` and `identity` name none.
  static constexpr auto fields = std::tuple{
      Field<R, std::filesystem::path>{"root", &R::root},
      Field<R, DirectoryIdentity>{"identity", &R::identity},
      Field<R, std::vector<DirectoryCreation>>{"creations", &R::creations, kDefault},
  };
};

template <>
struct RecordTraits<NativeDevice> {
  using R = NativeDevice;
  static constexpr std::string_view type_text = "struct NativeDevice";
  static constexpr std::string_view length_text = "struct NativeDevice with 8 elements";
  // `directory_grant` is optional like `last_seen_at` but has a different rule: kOmitted drops its
  // key when it is empty, so such a device is written with 7 keys, not 8.
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"client_device_id", &R::client_device_id},
      Field<R, std::string>{"client_device_name", &R::client_device_name},
      Field<R, std::optional<nlohmann::json>>{"device_info", &R::device_info, kDefault},
      Field<R, std::optional<std::string>>{"device_folder_name", &R::device_folder_name, kDefault},
      Field<R, std::vector<std::string>>{"previous_device_names", &R::previous_device_names, kDefault},
      Field<R, std::string>{"paired_at", &R::paired_at},
      Field<R, std::optional<std::string>>{"last_seen_at", &R::last_seen_at, kRequiredInArray},
      Field<R, std::optional<DirectoryGrant>>{"directory_grant", &R::directory_grant, kOmitted},
  };
};

WriteResult serialize_directory_identity(const DirectoryIdentity& v, std::string& out) { return write_record_json(out, v); }
ValueResult directory_identity_to_value(const DirectoryIdentity& v) { return record_json_value(v); }
std::expected<DirectoryIdentity, std::string> deserialize_directory_identity(JsonReader& reader) {
  return read_record_json<DirectoryIdentity>(reader);
}

WriteResult serialize_directory_creation(const DirectoryCreation& v, std::string& out) { return write_record_json(out, v); }
ValueResult directory_creation_to_value(const DirectoryCreation& v) { return record_json_value(v); }
std::expected<DirectoryCreation, std::string> deserialize_directory_creation(JsonReader& reader) {
  return read_record_json<DirectoryCreation>(reader);
}

WriteResult serialize_directory_grant(const DirectoryGrant& v, std::string& out) { return write_record_json(out, v); }
ValueResult directory_grant_to_value(const DirectoryGrant& v) { return record_json_value(v); }
std::expected<DirectoryGrant, std::string> deserialize_directory_grant(JsonReader& reader) {
  return read_record_json<DirectoryGrant>(reader);
}

// Can fail through the grant, whose root must be valid UTF-8 to be written as text. A device
// without a grant has no path that could stop the writer.
WriteResult serialize_native_device(const NativeDevice& v, std::string& out) { return write_record_json(out, v); }
ValueResult native_device_to_value(const NativeDevice& v) { return record_json_value(v); }
// Reads one device at the reader's current position, so it can serve as one entry of the stored
// device map.
std::expected<NativeDevice, std::string> deserialize_native_device(JsonReader& reader) {
  return read_record_json<NativeDevice>(reader);
}

}  // namespace corvanta::native_receiver::state
