/*
 * Builds receiver states in memory for the benchmarks to store as an index. A state starts with
 * the paired phone, and the larger one adds uploads and then resources that refer to them by id.
 * Apart from the token, the values are constants or come from the row number, so the same
 * arguments give the same rows in each run.
 */
#include "generated_index.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "native_receiver/state/device_token.h"

namespace corvanta::bench {

namespace state = native_receiver::state;

state::NativeReceiverPersist phone_persist(std::string_view phone_token) {
  state::NativeReceiverPersist persist;
  persist.receiver_id = "receiver-bench";
  state::NativeDevice phone;
  phone.client_device_id = "phone-1";
  phone.client_device_name = "Bench Phone";
  phone.paired_at = "2024-01-01T00:00:00Z";
  persist.devices.emplace("phone-1", phone);
  // The state holds the hash and not the token, so the benchmark must keep the plain token to send
  // with its requests.
  persist.token_hashes[state::hash_device_token(phone_token)] = "phone-1";
  return persist;
}

state::NativeReceiverPersist generated_persist(std::size_t rows, std::string_view phone_token) {
  state::NativeReceiverPersist persist = phone_persist(phone_token);
  for (int u = 0; u < 20; ++u) {
    state::NativeUpload upload;
    upload.upload_id = fmt::format("upload-{:032x}", u);
    upload.device_id = "phone-1";
    upload.device_name = "Bench Phone";
    upload.device_info = nlohmann::json{{"model", "Pixel 8"}, {"os_version", "14"}, {"platform", "android"}};
    upload.created_at = fmt::format("2024-{:02}-01T00:00:00Z", 1 + u % 12);
    persist.uploads.emplace(upload.upload_id, upload);
  }
  const char* places[] = {"beach", "mountain", "city", "garden", "museum"};
  for (std::size_t i = 0; i < rows; ++i) {
    state::NativeResource r;
    r.resource_id = fmt::format("res-{:08}", i);
    // Must be formatted just like the upload ids above: row 30 belongs to number 10, which ends in
    // 0a.
    r.upload_id = fmt::format("upload-{:032x}", i % 20);
    r.asset_id = fmt::format("{:08X}-1A2B-4C3D-8E9F-{:012X}/L0/001", i, i * 7919);
    const bool video = i % 7 == 0;
    r.resource_type = video ? "video" : "photo";
    r.filename = fmt::format("{}_{:05}.{}", video ? "VID" : "IMG", i % 99999, video ? "MOV" : "HEIC");
    r.media_type = video ? "video/quicktime" : "image/heic";
    // Spreads sizes over 1,000,000 to 50,999,999: row 1 gets 1,104,729 and row 500 gets 3,364,500.
    r.size = 1'000'000 + (i * 104729) % 50'000'000;
    r.sha256 = fmt::format("{:064x}", i * 2654435761u);
    // Days stop at 28, so each date exists in every month, February included.
    const int month = 1 + static_cast<int>(i % 12), day = 1 + static_cast<int>(i % 28);
    // The pattern repeats every 840 rows, so many rows share a capture time and a sort by it needs
    // its further keys.
    r.captured_at = fmt::format("2023-{:02}-{:02}T{:02}:{:02}:00Z", month, day, i % 24, i % 60);
    r.location_latitude = 48.0 + static_cast<double>(i % 1000) / 1000.0;
    r.location_longitude = 11.0 + static_cast<double>(i % 777) / 777.0;
    // Every fifth row gets "beach", the word library_query_bench searches for.
    r.album_titles = {places[i % 5], "Favourites"};
    r.favorite = i % 11 == 0;
    r.captured_year = "2023";
    r.captured_month = fmt::format("{:02}", month);
    r.received_bytes = r.size;
    r.status = "verified";
    r.storage_relative_path = fmt::format("2023/{:02}/{}", month, r.filename);
    r.final_path = "/srv/backup/" + *r.storage_relative_path;
    r.storage_date_source = "captured_at";
    r.updated_at = fmt::format("2024-{:02}-{:02}T{:02}:{:02}:{:02}Z", month, day, i % 24, (i / 24) % 60, i % 60);
    persist.resources.emplace(r.resource_id, std::move(r));
  }
  return persist;
}

}  // namespace corvanta::bench
