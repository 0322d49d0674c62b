/*
 * Exercises parse_upload_manifest, which turns a phone's JSON manifest into a plan, made of an
 * upload record, the new resource records and the reply entries, or into an ApiError. The tests
 * seed state_ with uploads and stored resources, parse, and compare the plan or the refusal.
 * Parsing can take two passes, because possible duplicates have to be hashed in between, and the
 * fixture's parse() hides that loop. A stored copy decides whether an item is answered by an
 * existing record, gets a new record sharing the stored file, or is planned as pending.
 */
#include "native_receiver/uploads/upload_manifest.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/library_index.h"
#include "receiver_fixture.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::uploads {
namespace {

using nlohmann::json;
using ::testing::MatchesRegex;

// Sixty-four hex digits, the length the parser demands; ResourceFieldChecks shows 63 and 65 being
// refused.
const std::string kSha(64, 'b');

// Items built here share one hash, so a manifest made of several lists equal content many times
// over. The parser accepts that as long as resource ids and logical identities differ.
json resource(const std::string& id, std::uint64_t size = 100) {
  return manifest_resource(id, size, kSha);
}

class UploadManifestTest : public ReceiverFixture {
 protected:
  // An error, or a plan that needs no hashing, is returned straight after the first pass.
  // Otherwise the same probes map goes into both passes, since it carries the answers from one to
  // the other.
  std::expected<ParsedUploadManifest, api::ApiError> parse(const json& manifest,
                                                               std::string_view client = kPhone) {
    // A first read collects the probes, which are hashed before the second.
    ContentProbes probes;
    auto parsed = parse_upload_manifest(state_, manifest, client, probes);
    if (!parsed || !parsed->probes_pending) return parsed;
    // The loop discards whatever check_duplicate_probe returns, so the second pass can learn the
    // outcome only through the probe itself. That is why the entries are bound by reference.
    for (auto& [key, probe] : probes) check_duplicate_probe(probe, state_.backup_root);
    parsed = parse_upload_manifest(state_, manifest, client, probes);
    // One round of hashing must be enough, or the test would be handed an unfinished plan. An
    // error from the second pass is legitimate, so the flag is read only when a plan exists.
    EXPECT_FALSE(parsed && parsed->probes_pending);
    return parsed;
  }

  // The ASSERT has to come first, because error() may not be read while the result holds a value.
  // It leaves only this helper, not the calling test, so loops go on to their next case, and the
  // dumped manifest tells which one failed. These refusals carry no machine-readable code.
  void expect_refused(const json& manifest, std::uint16_t status, std::string_view message) {
    auto parsed = parse(manifest);
    ASSERT_FALSE(parsed.has_value()) << manifest.dump();
    EXPECT_EQ(parsed.error().status, status) << manifest.dump();
    EXPECT_EQ(parsed.error().message, message) << manifest.dump();
    EXPECT_EQ(parsed.error().code, std::nullopt);
  }

  // A verified resource of an earlier upload of the phone, filed with `bytes`.
  state::NativeResource& stored_copy(const std::string& id, std::string_view bytes) {
    // Created once, so a test can file several copies under the same earlier upload.
    if (!state_.uploads.contains("upload-old")) add_upload("upload-old");
    state::NativeResource& stored = add_resource(id, "upload-old");
    file_as_verified(stored, bytes);
    // The hash is taken from the real bytes, so that a manifest item repeating it still matches
    // when the stored file is read.
    stored.sha256 = state::sha256_hex(bytes);
    // Comes last, because the index is built from the records as they stand at the time of the
    // call.
    reindex();
    return stored;
  }

  // The index is derived from resources, uploads and cleanup events. A test that changes one of
  // these after stored_copy must call this again for the index to reflect it.
  void reindex() {
    state::rebuild_library_index(state_.library_index, state_.resources, state_.uploads,
                                 state_.cleanup_events);
  }

  // A manifest resource with the stored copy's content.
  json same_content(const state::NativeResource& stored, const std::string& id,
                    const std::string& asset_id) {
    // Size and hash both come from the record, so the item describes the same bytes. The ids are
    // left to the caller, which lets a test choose between the same asset and another asset with
    // equal content.
    json item = resource(id, stored.size);
    item["sha256"] = stored.sha256;
    item["asset_id"] = asset_id;
    return item;
  }
};

// The two items cover both ends: r1 fills in many optional fields, while r2 has just an id, size,
// hash and a wrongly typed favorite, so its record shows the defaults.
TEST_F(UploadManifestTest, PlansPendingResourcesForANewUpload) {
  state_.devices.at("phone-1").device_info = json{{"model", "iPhone15,2"}};
  json item = resource("r1", 1234);
  // Upper case and surrounding white space are normalised away; the record below holds kSha, the
  // same digits in lower case.
  item["sha256"] = "  " + std::string(64, 'B') + "\n";
  item["media_type"] = "image/heic";
  item["captured_at"] = "2024-05-01T10:00:00Z";
  item["captured_year"] = "2024";
  item["captured_month"] = "05";
  // A latitude of 90 is the edge of the valid range and is kept. A longitude of 180.5 is beyond
  // 180, so the field is left absent without failing the manifest.
  item["location_latitude"] = 90;
  item["location_longitude"] = 180.5;
  // Titles are trimmed, then blanks and repeats are dropped, so these four become two. Family
  // precedes Trip in the record although it was listed after it.
  item["album_titles"] = json::array({" Trip", "Family", "Trip", ""});
  item["favorite"] = true;
  // Only a JSON boolean sets the flag: the string here and the number 1 given as favorite in r2
  // both read as false.
  item["hidden"] = "true";
  json manifest = manifest_of(json::array(
      {item, json{{"resource_id", " r2 "}, {"size", 1}, {"sha256", kSha}, {"favorite", 1}}}));
  // An id proposed by the phone is ignored; the plan gets "upload-" followed by 32 hex digits of
  // its own.
  manifest["upload_id"] = "upload-chosen-by-phone";

  auto parsed = parse(manifest);
  ASSERT_OK(parsed);
  const state::NativeUpload& upload = parsed->upload;
  EXPECT_THAT(upload.upload_id, MatchesRegex("upload-[0-9a-f]{32}"));
  EXPECT_EQ(upload.device_id, "phone-1");
  EXPECT_EQ(upload.device_name, "Anna's iPhone");
  EXPECT_EQ(upload.device_info, json({{"model", "iPhone15,2"}}));  // the paired device's
  EXPECT_EQ(upload.created_at, "2024-06-01T12:00:00Z");
  EXPECT_EQ(upload.device_folder_name, std::nullopt);

  ASSERT_EQ(parsed->new_resources.size(), 2u);
  const state::NativeResource& r1 = parsed->new_resources[0];
  EXPECT_EQ(r1.resource_id, "r1");
  EXPECT_EQ(r1.upload_id, upload.upload_id);
  EXPECT_EQ(r1.asset_id, "asset-r1");
  EXPECT_EQ(r1.sha256, kSha);
  EXPECT_EQ(r1.size, 1234u);
  EXPECT_EQ(r1.media_type, "image/heic");
  EXPECT_EQ(r1.captured_year, "2024");
  EXPECT_EQ(r1.location_latitude, 90.0);
  EXPECT_EQ(r1.location_longitude, std::nullopt);
  EXPECT_THAT(r1.album_titles, ::testing::ElementsAre("Family", "Trip"));
  EXPECT_TRUE(r1.favorite);
  EXPECT_FALSE(r1.hidden);
  EXPECT_EQ(r1.status, "pending");
  EXPECT_EQ(r1.temp_path, (state_.staging_root / upload.upload_id / "r1").string());
  EXPECT_EQ(r1.updated_at, "2024-06-01T12:00:00Z");
  EXPECT_EQ(r1.received_bytes, 0u);
  EXPECT_EQ(r1.final_path, std::nullopt);
  EXPECT_EQ(r1.started_at, std::nullopt);

  const state::NativeResource& r2 = parsed->new_resources[1];
  EXPECT_EQ(r2.resource_id, "r2");
  // With no asset_id given, the trimmed resource id takes its place.
  EXPECT_EQ(r2.asset_id, "r2");
  EXPECT_EQ(r2.resource_type, "unknown");
  EXPECT_EQ(r2.media_type, "unknown");
  EXPECT_EQ(r2.filename, "resource.bin");
  EXPECT_FALSE(r2.favorite);

  // Comparing the dump pins the exact text. nlohmann::json keeps object keys sorted, hence the
  // alphabetical fields, while the array keeps the manifest's order.
  EXPECT_EQ(
      json(parsed->reply_resources).dump(),
      R"([{"filename":"r1.jpg","received_bytes":0,"resource_id":"r1","size":1234,"status":"pending"},)"
      R"({"filename":"resource.bin","received_bytes":0,"resource_id":"r2","size":1,"status":"pending"}])");
  EXPECT_TRUE(state_.uploads.empty());  // the plan changes nothing
}

TEST_F(UploadManifestTest, ManifestDeviceFieldsFallBack) {
  json manifest = manifest_of(json::array({resource("r1")}));
  manifest["device_id"] = " phone-1\t";
  manifest["created_at"] = "not a time, kept";
  // Unlike the previous test, the manifest brings its own device_info. It replaces the paired
  // device's, with its value trimmed and the unknown key dropped.
  manifest["device_info"] = json{{"model", "  iPhone16,1 "}, {"unknown_key", "x"}};
  // A missing, blank or non-string name gives the same default. Null only marks the round in which
  // the key is erased.
  for (json name : {json(nullptr), json("   "), json(7)}) {
    if (name.is_null())
      manifest.erase("device_name");
    else
      manifest["device_name"] = name;
    auto parsed = parse(manifest);
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed->upload.device_id, "phone-1");
    EXPECT_EQ(parsed->upload.device_name, "Corvanta iPhone") << name.dump();
    EXPECT_EQ(parsed->upload.created_at, "not a time, kept");
    EXPECT_EQ(parsed->upload.device_info, json({{"model", "iPhone16,1"}}));
  }
}

TEST_F(UploadManifestTest, DeviceAndResourceListChecksComeFirst) {
  // The first four bodies have no resource list, yet they fail on device_id, which shows that its
  // format is checked first. A body that is not an object gets the same message.
  for (json body : {json::array(), json("phone-1"), json(5), json{{"device_id", 5}},
                    json{{"device_id", "bad id!"}, {"resources", json::array({resource("r1")})}}}) {
    expect_refused(body, 400, "device_id is invalid");
  }
  // Ids are compared case-sensitively. This body has no resources either, so the 403 shows that
  // the device comparison runs before the list is examined.
  expect_refused(json{{"device_id", "PHONE-1"}}, 403,
                 "manifest device_id does not match paired device token");
  expect_refused(json{{"device_id", "phone-2"}, {"resources", json::array({resource("r1")})}}, 403,
                 "manifest device_id does not match paired device token");
  // Null marks the round that leaves the key out; an empty list is refused just like a missing or
  // wrongly typed one.
  for (json resources : {json(nullptr), json::array(), json::object(), json("r1")}) {
    json body{{"device_id", "phone-1"}};
    if (!resources.is_null()) body["resources"] = resources;
    expect_refused(body, 400, "manifest.resources is required");
  }
}

TEST_F(UploadManifestTest, AThousandResourcesAreAcceptedAndOneMoreIsTooMany) {
  json resources = json::array();
  // Ids r0 to r999 make exactly 1000 entries, so r1000 is the 1001st and tips the same list into a
  // 413.
  for (int i = 0; i < 1000; ++i) resources.push_back(resource("r" + std::to_string(i)));
  EXPECT_OK(parse(manifest_of(resources)));
  resources.push_back(resource("r1000"));
  expect_refused(manifest_of(resources), 413, "manifest contains too many resources");
}

TEST_F(UploadManifestTest, ResourceFieldChecks) {
  struct Case {
    std::string key;
    json value;
    std::uint16_t status;
    std::string message;
  };
  // A size must be a positive JSON integer that fits in 64 unsigned bits. The values 1e3 and 100.0
  // are whole numbers, but nlohmann::json parses them as floating point, and so it does
  // 18446744073709551616, which is 2^64, one more than the type can hold.
  const std::vector<Case> cases = {
      {"resource_id", json(nullptr), 400, "resource_id is invalid"},
      {"resource_id", "a/b", 400, "resource_id is invalid"},
      {"resource_id", "  ", 400, "resource_id is invalid"},
      // Ids name staging files: no dot-only names, nothing a file system cannot hold.
      {"resource_id", "..", 400, "resource_id is invalid"},
      {"resource_id", ".", 400, "resource_id is invalid"},
      {"resource_id", std::string(256, 'r'), 400, "resource_id is invalid"},
      {"size", json(nullptr), 400, "resource size is invalid"},
      {"size", 0, 400, "resource size is invalid"},
      {"size", -5, 400, "resource size is invalid"},
      {"size", 1.5, 400, "resource size is invalid"},
      {"size", json::parse("1e3"), 400, "resource size is invalid"},
      {"size", json::parse("100.0"), 400, "resource size is invalid"},
      {"size", "100", 400, "resource size is invalid"},
      {"size", json::parse("18446744073709551616"), 400, "resource size is invalid"},
      {"sha256", json(nullptr), 400, "resource sha256 is invalid"},
      {"sha256", std::string(63, 'a'), 400, "resource sha256 is invalid"},
      {"sha256", std::string(65, 'a'), 400, "resource sha256 is invalid"},
      {"sha256", std::string(63, 'a') + "g", 400, "resource sha256 is invalid"},
  };
  for (const Case& c : cases) {
    json item = resource("r1");
    // Null means that the key is removed, so these cases test a missing field and not an explicit
    // null.
    if (c.value.is_null())
      item.erase(c.key);
    else
      item[c.key] = c.value;
    SCOPED_TRACE(c.key + "=" + c.value.dump());
    expect_refused(manifest_of(json::array({item})), c.status, c.message);
  }
  // No id can be read from an entry that is not an object, so it ends in the resource_id error,
  // and one valid neighbour does not save the manifest.
  expect_refused(manifest_of(json::array({resource("r1"), "r2"})), 400, "resource_id is invalid");

  // This is 2^64 - 1, the largest size accepted. It has to stay an integer all the way, since a
  // double cannot represent it exactly.
  json largest = resource("r1");
  largest["size"] = json::parse("18446744073709551615");
  auto parsed = parse(manifest_of(json::array({largest})));
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->new_resources[0].size, UINT64_MAX);
}

TEST_F(UploadManifestTest, RepeatedResourceIdsAndIdentitiesConflict) {
  // Ids are compared after trimming, so " r1 " repeats r1.
  expect_refused(manifest_of(json::array({resource("r1"), resource(" r1 ")})), 409,
                 "manifest contains a duplicate resource_id");
  // A different resource_id is not enough: sharing r1's asset_id still makes the two entries one
  // logical resource.
  json twin = resource("r2");
  twin["asset_id"] = "asset-r1";
  expect_refused(manifest_of(json::array({resource("r1"), twin})), 409,
                 "manifest contains a duplicate logical resource identity");
  // Any part that differs makes another identity: here the resource type.
  twin["resource_type"] = "live_photo_video";
  EXPECT_OK(parse(manifest_of(json::array({resource("r1"), twin}))));
}

TEST_F(UploadManifestTest, FileNamesAreReducedToASafeLastComponent) {
  // Slashes and backslashes both separate components, and a trailing one is ignored. A question
  // mark or a non-ASCII character becomes one underscore per character, not per UTF-8 byte: the
  // accented e takes two bytes but gives a single underscore. When no usable name remains, or the
  // value is not a string, the default applies.
  const std::vector<std::pair<json, std::string>> cases = {
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\anna\\DCIM\\IMG 0001.HEIC", "IMG 0001.HEIC"},
      {"photos/2024/", "2024"},
      {"what?.jpg", "what_.jpg"},
      {"caf\u00e9 \u65e5\u672c.jpg", "caf_ __.jpg"},
      {"a_b-c.d e", "a_b-c.d e"},
      {"..", "resource.bin"},
      {"dir/..", "resource.bin"},
      {"", "resource.bin"},
      {"  ", "resource.bin"},
      {42, "resource.bin"},
  };
  json resources = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    json item = resource("r" + std::to_string(i));
    item["filename"] = cases[i].first;
    resources.push_back(item);
  }
  auto parsed = parse(manifest_of(resources));
  ASSERT_OK(parsed);
  // Matching by index works because both lists follow the manifest's order and no stored copy
  // takes an entry out of new_resources. The reply must show the same reduced name as the record.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(parsed->new_resources[i].filename, cases[i].second) << cases[i].first.dump();
    EXPECT_EQ(parsed->reply_resources[i]["filename"], cases[i].second);
  }
}

TEST_F(UploadManifestTest, AStoredVerifiedCopyAnswersForItsAssetWithoutANewRecord) {
  const state::NativeResource& stored = stored_copy("r-old", "stored photo bytes");
  json item = same_content(stored, "r-old", stored.asset_id);  // its id is taken, and that is fine
  json other = resource("r-new");
  auto parsed = parse(manifest_of(json::array({item, other})));
  ASSERT_OK(parsed);
  // The reused item creates no record, so new_resources is shorter than reply_resources and the
  // same index means different items in the two lists.
  ASSERT_EQ(parsed->new_resources.size(), 1u);
  EXPECT_EQ(parsed->new_resources[0].resource_id, "r-new");
  // The upload_id is that of the stored record's upload, not of the upload being planned.
  EXPECT_EQ(parsed->reply_resources[0], json({{"cleanup_safe", true},
                                              {"filename", "r-old.jpg"},
                                              {"final_path", *stored.final_path},
                                              {"received_bytes", stored.size},
                                              {"requested_resource_id", "r-old"},
                                              {"resource_id", "r-old"},
                                              {"reused", true},
                                              {"sha256", stored.sha256},
                                              {"size", stored.size},
                                              {"status", "verified"},
                                              {"upload_id", "upload-old"}}));
}

TEST_F(UploadManifestTest, AStoredCopyThatIsGoneIsNotReused) {
  state::NativeResource& stored = stored_copy("r-old", "stored photo bytes");
  // Only the file goes; the record still says verified and the index is not rebuilt, so the parser
  // has to notice the loss from the disk.
  std::filesystem::remove(*stored.final_path);
  // With no usable copy to answer for it, the id counts as taken and conflicts. A fresh id for the
  // same asset is planned as an ordinary pending resource.
  expect_refused(manifest_of(json::array({same_content(stored, "r-old", stored.asset_id)})), 409,
                 "resource_id already belongs to an existing upload");
  auto parsed = parse(manifest_of(json::array({same_content(stored, "r-again", stored.asset_id)})));
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->new_resources[0].status, "pending");
}

TEST_F(UploadManifestTest, StoredContentUnderAnotherAssetIsSharedByNewVerifiedRecords) {
  const state::NativeResource& stored = stored_copy("r-old", "stored photo bytes");
  state::NativeCleanupEvent removal;
  removal.cleanup_event_id = "cleanup-1";
  removal.resource_ids = {"r-old"};
  // The event lists r-old, and the rebuild that follows brings it into the index; the stored file
  // must still serve new records.
  state_.cleanup_events.push_back(removal);
  reindex();

  // Two new asset ids with the stored bytes get a record each, and both records point at one file.
  // Deleting that file on behalf of one record would therefore take it from the others.
  auto parsed = parse(manifest_of(json::array(
      {same_content(stored, "r-a", "asset-edited"), same_content(stored, "r-b", "asset-copy")})));
  ASSERT_OK(parsed);
  ASSERT_EQ(parsed->new_resources.size(), 2u);
  const state::NativeResource& shared = parsed->new_resources[0];
  EXPECT_EQ(shared.status, "verified");
  EXPECT_EQ(shared.final_path, stored.final_path);
  EXPECT_EQ(shared.storage_relative_path, stored.storage_relative_path);
  EXPECT_EQ(shared.storage_date_source, stored.storage_date_source);
  // The progress counters start at the full size, so the record looks like a finished transfer
  // although no chunk was received.
  EXPECT_EQ(shared.received_bytes, stored.size);
  EXPECT_EQ(shared.last_saved_received_bytes, stored.size);
  EXPECT_EQ(shared.speed_sample_received_bytes, stored.size);
  // 1717243200 is 2024-06-01T12:00:00Z in Unix seconds, the instant also given in started_at and
  // updated_at; the speed sample holds it in milliseconds.
  EXPECT_EQ(shared.last_saved_at_unix, 1717243200u);
  EXPECT_EQ(shared.speed_sample_at_unix_ms, 1717243200000u);
  EXPECT_EQ(shared.started_at, "2024-06-01T12:00:00Z");
  EXPECT_EQ(shared.updated_at, "2024-06-01T12:00:00Z");
  EXPECT_EQ(parsed->new_resources[1].final_path, stored.final_path);
  // Here upload_id is the new upload's, because the item has a record of its own, unlike the reply
  // for an asset that is already stored.
  EXPECT_EQ(parsed->reply_resources[0], json({{"cleanup_safe", true},
                                              {"filename", "r-a.jpg"},
                                              {"final_path", *stored.final_path},
                                              {"received_bytes", stored.size},
                                              {"requested_resource_id", "r-a"},
                                              {"resource_id", "r-a"},
                                              {"reused", true},
                                              {"sha256", stored.sha256},
                                              {"size", stored.size},
                                              {"status", "verified"},
                                              {"storage_reused_from_removed_resource", true},
                                              {"upload_id", parsed->upload.upload_id}}));
}

// Hash, size and asset id all equal those of the stored resource, so the owning device is what
// keeps phone-1 from being given phone-2's file.
TEST_F(UploadManifestTest, ContentOfAnotherDeviceIsNotShared) {
  add_upload("upload-other", "phone-2");
  state::NativeResource& foreign = add_resource("r-foreign", "upload-other");
  file_as_verified(foreign, "stored photo bytes");
  foreign.sha256 = state::sha256_hex("stored photo bytes");
  reindex();
  auto parsed =
      parse(manifest_of(json::array({same_content(foreign, "r-mine", foreign.asset_id)})));
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->new_resources[0].status, "pending");
}

TEST_F(UploadManifestTest, RandomSourceFailureAndIdCollision) {
  json manifest = manifest_of(json::array({resource("r1")}));
  env_.fail_random = true;
  expect_refused(manifest, 500, "system secure random source is unavailable");
  env_.fail_random = false;
  // With this fill the 16 random bytes of an id each print as "ab", giving 32 known digits. Adding
  // an upload under that id beforehand makes a collision certain.
  env_.random_fill = 0xab;
  std::string fixed_id = "upload-";
  for (int i = 0; i < 16; ++i) fixed_id += "ab";
  add_upload(fixed_id);
  expect_refused(manifest, 409, "upload id already exists");
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
