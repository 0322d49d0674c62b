/*
 * Feeds hand-made JSON entries through the redaction functions for resources, devices and device
 * info, and compares what comes back with literal values. A case pairs an input entry with the few
 * output values it is about. Each table test collects the entries of its cases, redacts them in
 * one call and hands every record, matched to its case by index, to a shared checker that also
 * compares the record's full key list. The checker takes the key list as an argument, since
 * resource and device records differ in shape, while a device_info object has the same shape in
 * both.
 */
#include "diagnostics/record_redaction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvanta::diagnostics {
namespace {

using nlohmann::json;

// The label goes into the failure trace, which is how a failing row is told from its neighbours in
// the table.
struct Case {
  std::string label;
  json entry;
  json expected;  // only the keys whose value the case is about
};

// nlohmann::json keeps object keys sorted by default, so the result is in byte order whatever
// order the record was filled in.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The comparison is by position, so a new record key has to be inserted here at its sorted place,
// not appended.
const std::vector<std::string> kDeviceKeys = {
    "client_device_id", "client_device_name", "device_info", "last_seen_at", "paired_at", "resource_count",
    "storage_layout", "storage_path_pattern", "upload_count", "verified_bytes", "verified_resource_count"};
const std::vector<std::string> kResourceKeys = {
    "asset_id", "captured_at", "device_id", "device_info", "device_name", "error", "filename",
    "final_path", "media_type", "received_bytes", "resource_id", "resource_type", "size", "status",
    "storage_layout", "storage_path_pattern", "updated_at", "upload_created_at", "upload_id"};
// The keys of a device_info object, in sorted order. They are present even when the input had none
// of them: such values come out as null.
const std::vector<std::string> kInfoKeys = {
    "device_kind", "display_name", "localized_model", "model", "model_identifier",
    "storage_available_bytes", "storage_capacity_bytes", "system_name", "system_version",
    "user_assigned_name", "vendor_identifier"};

// Compares the exact key list first, so an extra key fails as surely as a lost one. Values are
// checked just for the keys in expected; an empty expected adds no value checks. A device_info
// that is null skips the inner key check.
void expect_case(const Case& c, const json& record, const std::vector<std::string>& keys) {
  SCOPED_TRACE(c.label);
  EXPECT_EQ(keys_of(record), keys);
  for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(record.at(key), value) << key;
  if (record.at("device_info").is_object()) {
    EXPECT_EQ(keys_of(record.at("device_info")), kInfoKeys);
  }
}

TEST(RedactRecords, ResourceEntriesKeepOnlyTheirKeysByTheirRules) {
  // Mixes an array, a null and inner objects, so that a copy which flattened or dropped anything
  // would compare unequal.
  const json nested = {{"b", json::array({1, {{"z", 2}, {"a", nullptr}}})}, {"a", "x"}};
  // Masking depends on length: "abcdefgh" has 8 characters and becomes "id:8", while
  // "upload-123456789" has 16 and becomes "uplo...6789", its first and last four. A blank
  // device_name gives null, yet a blank display_name inside device_info still gives the
  // placeholder. File names and paths keep their extension.
  const std::vector<Case> cases = {
      {"string entry", "IMG_0001.HEIC", {}},
      {"number entry", 7, {}},
      {"null entry", nullptr, {}},
      {"blank and numeric names",
       {{"device_name", " \t\u3000"}, {"device_info", {{"display_name", "  "}, {"user_assigned_name", 42}}}},
       {{"device_name", nullptr},
        {"device_info",
         {{"device_kind", nullptr}, {"display_name", "redacted device name"}, {"localized_model", nullptr},
          {"model", nullptr}, {"model_identifier", nullptr}, {"storage_available_bytes", nullptr},
          {"storage_capacity_bytes", nullptr}, {"system_name", nullptr}, {"system_version", nullptr},
          {"user_assigned_name", nullptr}, {"vendor_identifier", nullptr}}}}},
      {"named device", {{"device_name", "Kitchen iPad"}}, {{"device_name", "redacted device name"}}},
      {"identifiers",
       {{"resource_id", ""}, {"asset_id", "abcdefgh"}, {"upload_id", "upload-123456789"}, {"device_id", 5}},
       {{"resource_id", "empty"}, {"asset_id", "id:8"}, {"upload_id", "uplo...6789"}, {"device_id", nullptr}}},
      {"errors", {{"error", ""}}, {{"error", nullptr}}},
      {"error text", {{"error", "disk full at /home/me"}}, {{"error", "redacted error message"}}},
      {"paths and names",
       {{"final_path", "/home/me/Photos/IMG_1.HEIC"}, {"filename", "IMG_0001.HEIC"}},
       {{"final_path", "redacted path.HEIC"}, {"filename", "redacted.HEIC"}}},
      {"odd paths and names", {{"final_path", 5}, {"filename", ""}}, {{"final_path", nullptr}, {"filename", "redacted filename"}}},
      {"file name not text", {{"filename", json::array({"a.jpg"})}}, {{"filename", nullptr}}},
      {"device_info array", {{"device_info", json::array({{{"model", "x"}}})}}, {{"device_info", nullptr}}},
      {"device_info string", {{"device_info", "iPhone"}}, {{"device_info", nullptr}}},
      {"nested copies whole",
       {{"status", nested}, {"size", 12345678901234LL}, {"media_type", json::array({nested})}},
       {{"status", nested}, {"size", 12345678901234LL}, {"media_type", json::array({nested})}}},
      {"unlisted keys gone",
       {{"sha256", std::string(64, 'a')}, {"temp_path", "/tmp/x"}, {"client_device_name", "Phone"},
        {"device_presence", "present"}, {"thumbnail", "x"},
        {"device_info", {{"model", "iPhone15,2"}, {"name", "Anna's phone"}, {"vendor_identifier", "V-1"}}}},
       {{"device_info",
         {{"device_kind", nullptr}, {"display_name", nullptr}, {"localized_model", nullptr}, {"model", "iPhone15,2"},
          {"model_identifier", nullptr}, {"storage_available_bytes", nullptr}, {"storage_capacity_bytes", nullptr},
          {"system_name", nullptr}, {"system_version", nullptr}, {"user_assigned_name", nullptr},
          {"vendor_identifier", "id:3"}}}}},
  };
  std::vector<json> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  const std::vector<json> records = redact_resource_records(entries);
  ASSERT_EQ(records.size(), cases.size());
  // Records answer entries by position, so the size check above has to stop the test before this
  // loop indexes both.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    expect_case(cases[i], records[i], kResourceKeys);
    // An entry that is not an object still yields a record with the full key list, but with null
    // in each place.
    if (!cases[i].entry.is_object()) {
      for (const auto& [key, value] : records[i].items()) {
        EXPECT_TRUE(value.is_null()) << cases[i].label << " " << key;
      }
    }
  }
  EXPECT_TRUE(redact_resource_records({}).empty());
}

TEST(RedactRecords, DeviceEntriesMaskAndNameButCopyTheirFacts) {
  // Same masking as for resources, with device keys. The identifier "device-abcdefgh" becomes
  // "devi...efgh", and token_sha256 must vanish, which the key list check proves. Facts such as
  // upload_count are copied, and a fact the entry lacks, here verified_bytes, appears as null.
  const std::vector<Case> cases = {
      {"not an object", json::array({1}), {{"device_info", nullptr}, {"client_device_id", nullptr}}},
      {"blank name", {{"client_device_name", "   "}, {"client_device_id", "   "}},
       {{"client_device_name", nullptr}, {"client_device_id", "empty"}}},
      {"full entry",
       {{"client_device_id", "device-abcdefgh"}, {"client_device_name", "Anna's iPhone"},
        {"paired_at", "1700000000"}, {"upload_count", 3}, {"storage_layout", {{"kind", "dated"}}},
        {"token_sha256", std::string(64, 'f')}, {"device_info", {{"display_name", ""}, {"vendor_identifier", "ABCDEFGH-1234"}}}},
       {{"client_device_id", "devi...efgh"}, {"client_device_name", "redacted device name"},
        {"paired_at", "1700000000"}, {"upload_count", 3}, {"storage_layout", {{"kind", "dated"}}},
        {"verified_bytes", nullptr}}},
  };
  std::vector<json> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  const std::vector<json> records = redact_device_records(entries);
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) expect_case(cases[i], records[i], kDeviceKeys);
  // Index 2 is the "full entry" case, so a case inserted before it in the table moves this index.
  const json& info = records[2].at("device_info");
  EXPECT_EQ(info.at("display_name"), "redacted device name");
  // The input has 13 characters, enough for the form with four kept at either end.
  EXPECT_EQ(info.at("vendor_identifier"), "ABCD...1234");
  EXPECT_TRUE(redact_device_info(nullptr).is_null());
}

}  // namespace
}  // namespace corvanta::diagnostics
