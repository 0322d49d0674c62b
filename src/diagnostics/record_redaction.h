// Shareable forms of the receiver's device and resource entries: each entry is
// rebuilt as a new object holding exactly the keys of its kind (null where the
// rule gives nothing), with identifiers masked, names and error texts replaced,
// paths and file names reduced to their extension and plain facts copied whole.
// Nothing else of an entry is carried over. Pure: no state, any thread, never fail.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace corvanta::diagnostics {

inline constexpr std::string_view kRedactedDeviceName = "redacted device name";
inline constexpr std::string_view kRedactedErrorMessage = "redacted error message";

// Null for an absent value (nullptr) or one that is not an object; else the 11
// keys of the device information.
nlohmann::json redact_device_info(const nlohmann::json* device_info);

// One record of 11 keys per device entry, in order; an entry that is not an
// object reads as every key absent.
std::vector<nlohmann::json> redact_device_records(const std::vector<nlohmann::json>& devices);

// One record of 19 keys per resource entry, in order.
std::vector<nlohmann::json> redact_resource_records(const std::vector<nlohmann::json>& resources);

}  // namespace corvanta::diagnostics
