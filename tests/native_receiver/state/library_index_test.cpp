/*
 * Checks that a library index updated change by change equals one rebuilt from scratch, and that a
 * stored file is compared with its record before it is offered as an existing copy. Resources,
 * uploads and cleanup events live outside the index. A change is passed in as the old and the new
 * resource, because the old values are what must be subtracted. A random model test covers mixed
 * sequences of changes, smaller tests pin counters, sort order, path counts and duplicate keys
 * with fixed numbers, and the file tests work on real files in a temporary directory.
 */
#include "native_receiver/state/library_index.h"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/path_containment.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// 64 hex digits, the full length that duplicate keys require, so resources built with it can take
// part in duplicate detection.
const std::string kSha = std::string(64, 'a');

std::string upper(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

// Builds a fully received resource: received_bytes equals size, and the checksum is complete. The
// timestamp is the same for every call, so order among such resources comes from rank and id
// unless a test changes updated_at. No path or speed is set here.
NativeResource resource(std::string id, std::string upload_id, std::string status,
                        std::uint64_t size = 10) {
  NativeResource r;
  r.resource_id = std::move(id);
  r.upload_id = std::move(upload_id);
  r.asset_id = "asset-" + r.resource_id;
  r.resource_type = "photo";
  r.media_type = "image/jpeg";
  r.size = size;
  r.received_bytes = size;
  r.sha256 = kSha;
  r.status = std::move(status);
  r.updated_at = "2024-01-01T00:00:00Z";
  return r;
}

NativeUpload upload(std::string id, std::string device_id,
                    std::string created_at = "2024-01-01T00:00:00Z") {
  NativeUpload u;
  u.upload_id = std::move(id);
  u.device_id = std::move(device_id);
  u.created_at = std::move(created_at);
  return u;
}

// Upload lists keep an emptied set until the next rebuild; a rebuild has none.
ReceiverLibraryIndex without_empty_upload_lists(ReceiverLibraryIndex index) {
  // The index came in by value, so the caller's own index keeps its emptied sets and later steps
  // go on working with them.
  std::erase_if(index.upload_resources, [](const auto& entry) { return entry.second.empty(); });
  return index;
}

std::string first_difference(const ReceiverLibraryIndex& a, const ReceiverLibraryIndex& b) {
// Turns the field name into text with the # operator and returns at the first mismatch, so the
// order of the lines below decides which field a failure message names.
#define CORVANTA_COMPARE(field) \
  if (!(a.field == b.field)) return #field
  CORVANTA_COMPARE(totals);
  CORVANTA_COMPARE(active_upload_id);
  CORVANTA_COMPARE(upload_statistics);
  CORVANTA_COMPARE(upload_resources);
  CORVANTA_COMPARE(unfinished_resources);
  CORVANTA_COMPARE(removed_resource_ids);
  CORVANTA_COMPARE(removed_count);
  CORVANTA_COMPARE(verified_on_device_count);
  CORVANTA_COMPARE(verified_on_device_bytes);
  CORVANTA_COMPARE(final_path_refs);
  CORVANTA_COMPARE(verified_final_path_refs);
  CORVANTA_COMPARE(verified_file_bytes);
  CORVANTA_COMPARE(relative_path_refs);
  CORVANTA_COMPARE(asset_duplicates);
  CORVANTA_COMPARE(content_duplicates);
#undef CORVANTA_COMPARE
  // Fields without a line above, such as latest_upload_at, are caught by the comparison of the
  // whole index and reported under this common name.
  return a == b ? "nothing" : "the upload texts";
}

// A random but small world of resources, so that paths, keys and statuses collide often.
class RandomLibrary {
 public:
  explicit RandomLibrary(unsigned seed) : random_(seed) {}

  template <typename T>
  const T& pick(const std::vector<T>& choices) {
    // The distribution includes both ends, hence size() - 1. The list must not be empty, since 0 -
    // 1 would wrap to a huge upper bound.
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random_)];
  }
  bool chance(int percent) {
    // Draws 1 to 100, so a percent of 0 is never true and 100 is always true.
    return std::uniform_int_distribution<int>(1, 100)(random_) <= percent;
  }

  std::string resource_id() {
    // Twelve ids, r0 to r11, against 150 steps: ids soon repeat, so replacements and removals
    // happen as well as additions.
    return fmt::format("r{}", std::uniform_int_distribution<int>(0, 11)(random_));
  }

  NativeResource make(const std::string& id) {
    // u-unknown has no upload at the start of a run and may gain one later through an upload
    // change, so resources are indexed both with and without a matching upload.
    static const std::vector<std::string> uploads = {"u1", "u2", "legacy-import", "u-unknown"};
    static const std::vector<std::string> statuses = {"pending",    "uploading",  "verifying",
                                                      "committing", "verified",   "verified",
                                                      "failed",     "quarantined"};
    static const std::vector<std::uint64_t> sizes = {0, 5, 7, 100, 4096};
    // The second and third non-empty texts differ from each other just in their separators or
    // name. The slash and backslash forms of a.jpg must count as one file, while the absent and
    // empty texts must count as none.
    static const std::vector<std::optional<std::string>> paths = {
        std::nullopt, "", "/backup/2024/01/a.jpg", "\\backup\\2024\\01\\a.jpg",
        "/backup/2024/01/b.mov"};
    static const std::vector<std::optional<std::string>> relative = {
        std::nullopt, "", "2024/01/a.jpg", "2024\\01\\a.jpg", "b.mov"};
    // The second entry becomes equal to kSha once trimmed and lower-cased, so both must give the
    // same duplicate key. The one with 63 digits and the empty one must give none.
    static const std::vector<std::string> shas = {kSha, " " + std::string(64, 'A') + "\n",
                                                  std::string(63, 'a'), std::string(64, 'b'), ""};
    static const std::vector<std::string> assets = {"A1", " A1 ", "", "A2"};
    static const std::vector<std::string> types = {"photo", " photo", "video", ""};
    static const std::vector<std::string> media = {"image/jpeg", "video/mp4",
                                                   "application/octet-stream"};
    static const std::vector<std::optional<std::string>> errors = {
        std::nullopt, "final file is missing", "resource audit failed", "disk full"};
    static const std::vector<std::string> times = {"", "2024-01-01T00:00:00Z",
                                                   "2024-02-01T00:00:00Z", "2024-03-01T00:00:00Z"};
    // Exact binary fractions keep the speed sums free of rounding; the others are never counted.
    static const std::vector<double> speeds = {
        0.0, 0.5, 1024.0, 3.25, -8.0, std::nan(""), std::numeric_limits<double>::infinity()};
    NativeResource r;
    r.resource_id = id;
    r.upload_id = pick(uploads);
    r.status = pick(statuses);
    r.size = pick(sizes);
    r.final_path = pick(paths);
    // verified_file_bytes takes the size of whichever resource first holds a path, so
    // it is order-independent only while the verified holders of one file agree on its size.
    if (r.status == "verified" && r.final_path.has_value() && !r.final_path->empty()) {
      // Both spellings of the a.jpg path get 7 and the b.mov path gets 4096, so the size depends
      // on the file and not on which resource was added first.
      r.size = r.final_path->ends_with("a.jpg") ? 7 : 4096;
    }
    // Set after size may have been replaced above, so the equal half of the cases really is
    // complete. The other half can fall below or above size, for example 4096 received of 5.
    r.received_bytes = chance(50) ? r.size : pick(sizes);
    r.storage_relative_path = pick(relative);
    r.sha256 = pick(shas);
    r.asset_id = pick(assets);
    r.resource_type = pick(types);
    r.media_type = pick(media);
    r.error = pick(errors);
    r.updated_at = pick(times);
    r.bytes_per_second = pick(speeds);
    return r;
  }

  std::mt19937& engine() { return random_; }

 private:
  std::mt19937 random_;
};

// Applies random changes to the maps and to the index, then compares the index with a fresh
// rebuild after each change. Forty seeds with up to 150 steps each explore different orders, and
// the seed, step and action in the message are enough to find the failing change again.
TEST(LibraryIndexModelTest, IncrementalChangesMatchARebuildAfterEveryStep) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    RandomLibrary world(seed);
    UploadMap uploads = {{"u1", upload("u1", "phone-a")},
                         {"u2", upload("u2", " phone-b ", "2024-02-01T00:00:00Z")},
                         {"legacy-import", upload("legacy-import", "desktop")}};
    ResourceMap resources;
    std::vector<NativeCleanupEvent> events;
    ReceiverLibraryIndex index = new_library_index();
    // Even with no resources the rebuild takes values from the uploads, such as the active upload.
    // The changes below start from those values.
    rebuild_library_index(index, resources, uploads, events);

    for (int step = 0; step < 150; ++step) {
      int action = std::uniform_int_distribution<int>(0, 99)(world.engine());
      std::string what;
      if (action < 60) {
        std::string id = world.resource_id();
        NativeResource next = world.make(id);
        auto existing = resources.find(id);
        if (existing == resources.end()) {
          resources[id] = next;
          add_resource_to_library_index(index, next, uploads);
          what = "add " + id;
        } else if (world.chance(50)) {
          // Copied before the entry is overwritten: the index needs the earlier values to take out
          // exactly what it once added.
          NativeResource previous = existing->second;
          existing->second = next;
          replace_resource_in_library_index(index, previous, &existing->second, uploads);
          what = "replace " + id;
        } else {
          NativeResource previous = existing->second;
          existing->second = next;
          // This form gets no new resource and is handed the map instead, so the map must already
          // hold the new state when it is called.
          reindex_resource(index, resources, uploads, previous);
          what = "reindex " + id;
        }
      } else if (action < 85) {
        std::string id = world.resource_id();
        auto existing = resources.find(id);
        // Nothing was there to remove, so neither map nor index changed and the comparison can be
        // skipped.
        if (existing == resources.end()) continue;
        NativeResource previous = existing->second;
        resources.erase(existing);
        if (world.chance(50)) {
          // A null pointer for the new resource means removal. The other branch expresses the same
          // removal through the id's absence from the map.
          replace_resource_in_library_index(index, previous, nullptr, uploads);
        } else {
          reindex_resource(index, resources, uploads, previous);
        }
        what = "remove " + id;
      } else if (action < 93) {
        NativeCleanupEvent event;
        event.cleanup_event_id = fmt::format("e{}", step);
        // The two ids may be equal or belong to no current resource, so events with repeated and
        // unknown ids are covered too.
        event.resource_ids = {world.resource_id(), world.resource_id()};
        events.push_back(event);
        // The incremental calls take no cleanup events, so a new event reaches the index through a
        // rebuild. Later incremental steps must then respect the removed ids it recorded.
        rebuild_library_index(index, resources, uploads, events);
        what = "cleanup event";
      } else {
        std::string id = world.chance(50) ? "u1" : "u-unknown";
        // Assignment replaces an upload that already exists. An empty device id takes away the
        // duplicate keys of its resources, and the 2024-05 date can change which upload is the
        // active one.
        uploads[id] = upload(id, world.chance(50) ? "phone-c" : "",
                             world.chance(50) ? "2024-05-01T00:00:00Z" : "2024-02-01T00:00:00Z");
        rebuild_library_index(index, resources, uploads, events);
        what = "upload change";
      }

      ReceiverLibraryIndex expected;
      // Starts from a default index, so nothing left over from earlier steps can hide a mistake in
      // the incremental one.
      rebuild_library_index(expected, resources, uploads, events);
      ReceiverLibraryIndex actual = without_empty_upload_lists(index);
      ASSERT_TRUE(actual == expected) << "seed " << seed << " step " << step << " (" << what
                                      << ") differs in " << first_difference(actual, expected);
    }
  }
}

// Adds the largest 64-bit value and then 5. Plain addition would wrap to 4, so each total has to
// stay at the maximum. The two paths differ, which makes both sizes count in verified_file_bytes
// as well.
TEST(LibraryIndexTest, ByteTotalsSaturateAndSubtractionsStopAtZero) {
  UploadMap uploads = {{"u1", upload("u1", "phone")}};
  NativeResource big = resource("r1", "u1", "verified", kMax);
  big.received_bytes = kMax;
  big.final_path = "/backup/a.jpg";
  NativeResource other = resource("r2", "u1", "verified", 5);
  other.final_path = "/backup/b.jpg";

  ReceiverLibraryIndex index = new_library_index();
  add_resource_to_library_index(index, big, uploads);
  add_resource_to_library_index(index, other, uploads);
  EXPECT_EQ(index.totals.total_bytes, kMax);
  EXPECT_EQ(index.totals.received_bytes, kMax);
  EXPECT_EQ(index.totals.capped_received_bytes, kMax);
  EXPECT_EQ(index.totals.verified_bytes, kMax);
  EXPECT_EQ(index.verified_file_bytes, kMax);
  EXPECT_EQ(index.verified_on_device_bytes, kMax);
  EXPECT_EQ(index.upload_statistics["u1"].total_bytes, kMax);

  // Saturated sums cannot be undone exactly: they stop at 0, never wrap.
  replace_resource_in_library_index(index, big, nullptr, uploads);
  // The resource of 5 bytes is still indexed, yet the byte totals read 0, because the 5 was lost
  // when the sum saturated. resource_count never saturated and is still exact at 1. A rebuild
  // would bring back the 5.
  EXPECT_EQ(index.totals.total_bytes, 0u);
  EXPECT_EQ(index.verified_file_bytes, 0u);
  EXPECT_EQ(index.verified_on_device_bytes, 0u);
  EXPECT_EQ(index.totals.resource_count, 1u);
}

TEST(LibraryIndexTest, TakingAResourceOutTwiceStopsEveryCounterAtZero) {
  UploadMap uploads = {{"u1", upload("u1", "phone")}};
  NativeResource r = resource("r1", "u1", "uploading", 10);
  r.final_path = "/backup/a.jpg";
  r.storage_relative_path = "a.jpg";
  r.bytes_per_second = 2.0;

  ReceiverLibraryIndex index = new_library_index();
  add_resource_to_library_index(index, r, uploads);
  replace_resource_in_library_index(index, r, nullptr, uploads);
  // Everything is at zero or gone by now, so each subtraction in this second call would wrap an
  // unsigned counter if it were not stopped.
  replace_resource_in_library_index(index, r, nullptr, uploads);

  ReceiverLibraryIndex expected = new_library_index();
  // The subscript alone creates the entry with an empty set.
  expected.upload_resources["u1"];  // stays, emptied, until the next rebuild
  EXPECT_TRUE(index == expected) << first_difference(index, expected);
}

TEST(LibraryIndexTest, StatusesFillTheirCountersListsAndRanks) {
  UploadMap uploads = {{"u1", upload("u1", "phone")}};
  NativeResource full = resource("r1", "u1", "uploading", 10);  // all bytes in, still in transfer
  NativeResource odd = resource("r2", "u1", "quarantined", 10);
  NativeResource audit = resource("r3", "u1", "failed", 10);
  audit.error = "final file is missing";
  NativeResource broken = resource("r4", "u1", "failed", 10);
  // The trailing space is deliberate: audit_failed_count compares the error text exactly, so this
  // one counts as failed but not as an audit failure.
  broken.error = "final file is missing ";

  ReceiverLibraryIndex index = new_library_index();
  for (const auto* r : {&full, &odd, &audit, &broken})
    add_resource_to_library_index(index, *r, uploads);

  EXPECT_EQ(index.totals.active_count, 1u);
  EXPECT_EQ(index.totals.pending_count, 1u);
  EXPECT_EQ(index.totals.failed_count, 2u);
  EXPECT_EQ(index.totals.audit_failed_count, 1u);
  EXPECT_EQ(index.totals.status_counts, (std::map<std::string, std::uint64_t>{
                                            {"failed", 2}, {"quarantined", 1}, {"uploading", 1}}));
  EXPECT_EQ(library_sort_key(full).status_rank, 0);
  EXPECT_EQ(library_sort_key(odd).status_rank, 4);
  // Status decides here, not bytes: r1 has all 10 of its 10 bytes and is still listed as
  // unfinished because it is uploading.
  EXPECT_THAT(index.unfinished_resources,
              ElementsAre(UnfinishedResourceKey{full.updated_at, "r1"}));
  std::vector<std::string> listed;
  for (const auto& key : index.upload_resources["u1"]) listed.push_back(key.resource_id);
  // r1 leads with its rank of 0. The quarantined r2 is absent from the list although status_counts
  // includes it.
  EXPECT_THAT(listed, ElementsAre("r1", "r3", "r4"));
}

// Five verifying resources carry NaN, infinity, 0, -5 and 1.5, and just the last may be summed;
// one NaN would otherwise spoil the total for good. The pending one has a valid speed of 100 but
// is not in transfer. Removal must apply the same filter, which brings the sum back to exactly 0.
TEST(LibraryIndexTest, OnlyFinitePositiveSpeedsOfTransfersAreSummed) {
  UploadMap uploads;
  ReceiverLibraryIndex index = new_library_index();
  std::vector<NativeResource> added;
  for (double speed : {std::nan(""), std::numeric_limits<double>::infinity(), 0.0, -5.0, 1.5}) {
    added.push_back(resource(fmt::format("r{}", added.size()), "u1", "verifying"));
    added.back().bytes_per_second = speed;
  }
  added.push_back(resource("idle", "u1", "pending"));
  added.back().bytes_per_second = 100.0;
  for (const auto& r : added) add_resource_to_library_index(index, r, uploads);
  EXPECT_EQ(index.totals.bytes_per_second, 1.5);
  for (const auto& r : added) replace_resource_in_library_index(index, r, nullptr, uploads);
  EXPECT_EQ(index.totals.bytes_per_second, 0.0);
}

// Rank comes first, so the entry from 2025 is last with rank 4. Within a rank, later timestamps
// come first and equal ones go by ascending id. Timestamps are compared as text, which follows
// time as long as they share one format.
TEST(LibraryIndexTest, SortKeysOrderByRankThenNewestThenId) {
  std::set<LibrarySortKey> keys = {
      {3, "2024-03", "a"}, {0, "2024-01", "z"}, {0, "2024-02", "b"},
      {0, "2024-02", "a"}, {4, "2025", "a"},
  };
  std::vector<LibrarySortKey> ordered(keys.begin(), keys.end());
  EXPECT_THAT(ordered,
              ElementsAre(LibrarySortKey{0, "2024-02", "a"}, LibrarySortKey{0, "2024-02", "b"},
                          LibrarySortKey{0, "2024-01", "z"}, LibrarySortKey{3, "2024-03", "a"},
                          LibrarySortKey{4, "2025", "a"}));
  std::set<UnfinishedResourceKey> unfinished = {
      {"2024-01", "a"}, {"2024-02", "b"}, {"2024-02", "a"}};
  EXPECT_THAT(unfinished, ElementsAre(UnfinishedResourceKey{"2024-02", "a"},
                                      UnfinishedResourceKey{"2024-02", "b"},
                                      UnfinishedResourceKey{"2024-01", "a"}));
}

// Both paths become /backup/2024/a.jpg, so one key is held twice and the file's bytes count once,
// with the size of the first holder, 10. Removing that holder leaves 10, not the 30 of the other,
// because the stored sum changes just when a path gains its first holder or loses its last.
TEST(LibraryIndexTest, VerifiedFileBytesCountOncePerDistinctPath) {
  UploadMap uploads;
  NativeResource first = resource("r1", "u1", "verified", 10);
  first.final_path = "/backup\\2024\\a.jpg";
  NativeResource second = resource("r2", "u1", "verified", 30);
  second.final_path = "/backup/2024/a.jpg";

  ReceiverLibraryIndex index = new_library_index();
  add_resource_to_library_index(index, first, uploads);
  add_resource_to_library_index(index, second, uploads);
  EXPECT_EQ(index.verified_final_path_refs, (CountedKeySet{{"/backup/2024/a.jpg", 2}}));
  EXPECT_EQ(index.final_path_refs, (CountedKeySet{{"/backup/2024/a.jpg", 2}}));
  EXPECT_EQ(index.verified_file_bytes, 10u);

  replace_resource_in_library_index(index, first, nullptr, uploads);
  EXPECT_EQ(index.verified_final_path_refs, (CountedKeySet{{"/backup/2024/a.jpg", 1}}));
  EXPECT_EQ(index.verified_file_bytes, 10u);
  replace_resource_in_library_index(index, second, nullptr, uploads);
  EXPECT_THAT(index.verified_final_path_refs, IsEmpty());
  EXPECT_EQ(index.verified_file_bytes, 0u);
}

// Retaining returns true when the key is new, and releasing returns true when its last holder
// goes. Here a is retained twice, so the first release gives false, the second true, and a third
// finds nothing. Callers can use the result to add or subtract a file's bytes once.
TEST(LibraryIndexTest, CountedKeysIgnoreAbsentAndEmptyTexts) {
  CountedKeySet set;
  EXPECT_FALSE(retain_counted_key(set, std::nullopt));
  EXPECT_FALSE(retain_counted_key(set, ""));
  EXPECT_TRUE(retain_counted_key(set, "a"));
  EXPECT_FALSE(retain_counted_key(set, "a"));
  EXPECT_FALSE(release_counted_key(set, "b"));
  EXPECT_FALSE(release_counted_key(set, "a"));
  EXPECT_TRUE(release_counted_key(set, "a"));
  EXPECT_FALSE(release_counted_key(set, "a"));
  EXPECT_THAT(set, IsEmpty());
}

TEST(LibraryIndexTest, DedupKeysAreTrimmedLowerCasedAndOnlyForFullChecksums) {
  UploadMap uploads = {{"u1", upload("u1", " phone ")}, {"u2", upload("u2", "  ")}};
  NativeResource base = resource("r1", "u1", "verified", 10);
  base.asset_id = "\tA1 ";
  base.resource_type = " photo";
  base.sha256 = " " + std::string(63, 'A') + "F\n";
  const std::string lowered = std::string(63, 'a') + "f";

  EXPECT_THAT(build_asset_dedup_key(base, uploads),
              Optional(AssetDedupKey{"phone", "A1", "photo", lowered, 10}));
  EXPECT_THAT(build_content_dedup_key(base, uploads),
              Optional(ContentDedupKey{"phone", "photo", lowered, 10}));

  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so each row can carry its own
    // change.
    void (*change)(NativeResource&);
  };
  const Case no_keys[] = {
      {"63 digits", [](NativeResource& r) { r.sha256 = std::string(63, 'a'); }},
      {"65 digits", [](NativeResource& r) { r.sha256 = std::string(65, 'a'); }},
      {"not hex", [](NativeResource& r) { r.sha256 = std::string(63, 'a') + "g"; }},
      {"size 0", [](NativeResource& r) { r.size = 0; }},
      {"unknown upload", [](NativeResource& r) { r.upload_id = "u9"; }},
      {"blank device", [](NativeResource& r) { r.upload_id = "u2"; }},
      {"blank type", [](NativeResource& r) { r.resource_type = " \t"; }},
  };
  for (const Case& c : no_keys) {
    // A new copy per row, so each case differs from the valid base in one respect and that alone
    // must remove both keys.
    NativeResource r = base;
    c.change(r);
    EXPECT_EQ(build_asset_dedup_key(r, uploads), std::nullopt) << c.name;
    EXPECT_EQ(build_content_dedup_key(r, uploads), std::nullopt) << c.name;
  }
  NativeResource no_asset = base;
  no_asset.asset_id = " ";
  EXPECT_EQ(build_asset_dedup_key(no_asset, uploads), std::nullopt);
  // A blank asset id costs the asset key, but the content key does not include it and is still
  // built.
  EXPECT_TRUE(build_content_dedup_key(no_asset, uploads).has_value());
}

// The sizes 10, 20, 40 and 80 give a different sum for each subset, so 20 bytes on the device can
// be nothing but kept. Two ids are reported, one of them from the legacy upload, and removed_count
// is 1. Reported resources lose their asset key but keep their content key, so their stored copies
// can still be found by content.
TEST(LibraryIndexTest, ReportedAndLegacyResourcesStayOutOfOnDeviceCounts) {
  UploadMap uploads = {{"u1", upload("u1", "phone")},
                       {"legacy-import", upload("legacy-import", "phone")}};
  ResourceMap resources = {{"gone", resource("gone", "u1", "verified", 10)},
                           {"kept", resource("kept", "u1", "verified", 20)},
                           {"old", resource("old", "legacy-import", "verified", 40)},
                           {"old-gone", resource("old-gone", "legacy-import", "verified", 80)}};
  NativeCleanupEvent event;
  event.resource_ids = {"gone", "old-gone"};
  ReceiverLibraryIndex index;
  rebuild_library_index(index, resources, uploads, {event});

  EXPECT_EQ(index.removed_count, 1u);
  EXPECT_EQ(index.verified_on_device_count, 1u);
  EXPECT_EQ(index.verified_on_device_bytes, 20u);
  std::set<std::string> with_asset_key;
  for (const auto& [key, ids] : index.asset_duplicates)
    with_asset_key.insert(ids.begin(), ids.end());
  EXPECT_EQ(with_asset_key, (std::set<std::string>{"kept", "old"}));
  ASSERT_EQ(index.content_duplicates.size(), 4u);  // sizes differ, so four keys
  EXPECT_EQ(index.upload_statistics["legacy-import"].resource_count, 2u);
}

// a and c share the newest time and the greater id wins, so c is active; b is older and loses
// despite coming after a. The second rebuild gets empty input and must clear everything the first
// one set.
TEST(LibraryIndexTest, RebuildPicksTheNewestUploadWithTheGreaterIdOnTies) {
  UploadMap uploads = {{"a", upload("a", "p", "2024-05-01T00:00:00Z")},
                       {"c", upload("c", "p", "2024-05-01T00:00:00Z")},
                       {"b", upload("b", "p", "2024-04-01T00:00:00Z")}};
  ReceiverLibraryIndex index;
  rebuild_library_index(index, {}, uploads, {});
  EXPECT_EQ(index.active_upload_id, "c");
  EXPECT_EQ(index.active_upload_started_at, "2024-05-01T00:00:00Z");
  EXPECT_EQ(index.latest_upload_at, "2024-05-01T00:00:00Z");

  rebuild_library_index(index, {}, {}, {});
  EXPECT_TRUE(index == new_library_index());
}

// A backup root with files whose digests are known, and resources that point at them.
class VerifiedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // canonical needs an existing path, so it is applied to the temporary directory before backup
    // is appended. It resolves links in that directory's own path, so a stored path contains a
    // link just where a test puts one.
    root_ = std::filesystem::canonical(dir_.path()) / "backup";
    std::filesystem::create_directories(root_);
    uploads_ = {{"u1", upload("u1", "phone")}};
  }

  // Writes the file and records its true size and digest. Tests damage the file or redirect
  // final_path afterwards, which leaves the record claiming content that is no longer there.
  NativeResource stored(const std::string& id, const std::string& name, std::string_view contents) {
    testing::write_file(root_ / name, contents);
    NativeResource r = resource(id, "u1", "verified", contents.size());
    r.sha256 = sha256_hex(contents);
    r.final_path = (root_ / name).string();
    return r;
  }

  // Rebuilds the index from resources_ on each call, so tests may edit that map freely between
  // searches. wanted supplies the content key and need not be in the map, but it must have a valid
  // key, as the optional is dereferenced unchecked.
  std::optional<NativeResource> search(const NativeResource& wanted) {
    ReceiverLibraryIndex index;
    rebuild_library_index(index, resources_, uploads_, {});
    return find_existing_resource_for_asset(index, resources_, root_,
                                            *build_content_dedup_key(wanted, uploads_));
  }

  testing::TempDir dir_;
  std::filesystem::path root_;
  UploadMap uploads_;
  ResourceMap resources_;
};

TEST_F(VerifiedCopyTest, SearchSkipsCandidatesThatNoLongerHoldTheContent) {
  const std::string contents = "hello";
  // Asset ids differ between the resources, but device, type, digest and size agree, so all of
  // them share one content key and become candidates for the same search.
  NativeResource good = stored("r9", "good.jpg", contents);

  NativeResource missing = stored("r1", "missing.jpg", contents);
  std::filesystem::remove(*missing.final_path);
  NativeResource link = stored("r2", "target.jpg", contents);
  std::filesystem::create_symlink(root_ / "target.jpg", root_ / "link.jpg");
  // The link stays inside the root and leads to the right bytes, yet the search refuses it, while
  // verified_file_matches on its own accepts such a link.
  link.final_path = (root_ / "link.jpg").string();
  NativeResource longer = stored("r3", "longer.jpg", contents);
  testing::write_file(*longer.final_path, contents + "!");
  NativeResource changed = stored("r4", "changed.jpg", contents);
  // Same length as the recorded content, so the size check passes and the digest has to reveal the
  // change.
  testing::write_file(*changed.final_path, "jello");
  NativeResource outside = stored("r5", "elsewhere.jpg", contents);
  testing::write_file(dir_ / "outside.jpg", contents);
  outside.final_path = (dir_ / "outside.jpg").string();

  for (const NativeResource* candidate : {&missing, &link, &longer, &changed, &outside}) {
    resources_ = {{candidate->resource_id, *candidate}};
    EXPECT_EQ(search(good), std::nullopt) << candidate->resource_id;
  }

  for (const NativeResource* r : {&missing, &link, &longer, &changed, &outside, &good}) {
    resources_[r->resource_id] = *r;
  }
  // r9 has the highest id, so the five unusable candidates sort ahead of it, and the search must
  // pass over them instead of giving up at the first.
  EXPECT_THAT(search(good), Optional(good));

  resources_.erase("r9");
  EXPECT_EQ(search(good), std::nullopt);
}

TEST_F(VerifiedCopyTest, SearchReturnsTheLowestIdAndMatchesAnUpperCaseChecksum) {
  NativeResource first = stored("r1", "a.jpg", "same bytes");
  NativeResource second = stored("r2", "b.jpg", "same bytes");
  second.sha256 = upper(second.sha256);
  resources_ = {{"r2", second}, {"r1", first}};
  // The key lower-cases the checksum of r2, so both resources fall under one key, and r1 is
  // returned although the search was made with r2.
  EXPECT_THAT(search(second), Optional(first));
}

TEST_F(VerifiedCopyTest, FileMatchesOnlyInsideTheRootWithTheExactSizeAndDigest) {
  const std::string contents = "abc";
  const std::string digest = sha256_hex(contents);
  NativeResource r = stored("r1", "a.jpg", contents);
  const std::string path = *r.final_path;
  EXPECT_TRUE(verified_file_matches(root_, path, 3, digest));

  EXPECT_FALSE(verified_file_matches(root_, path, 3, std::string(64, '0')));
  // The digest is compared exactly as given, so callers have to pass it in lower case.
  EXPECT_FALSE(verified_file_matches(root_, path, 3, upper(digest)));
  EXPECT_FALSE(verified_file_matches(root_, path, 4, digest));
  EXPECT_FALSE(verified_file_matches(root_, (root_ / "none.jpg").string(), 3, digest));
  EXPECT_FALSE(verified_file_matches(root_ / "gone", path, 3, digest));
  std::filesystem::create_directory(root_ / "folder");
  // Size 0 and the digest of empty content would suit an empty file, so the folder must be refused
  // for not being a regular file.
  EXPECT_FALSE(verified_file_matches(root_, (root_ / "folder").string(), 0, sha256_hex("")));

  // Outside the root, directly, through "..", through a link, or in a sibling that shares the
  // prefix.
  testing::write_file(dir_ / "outside.jpg", contents);
  EXPECT_FALSE(verified_file_matches(root_, (dir_ / "outside.jpg").string(), 3, digest));
  EXPECT_FALSE(verified_file_matches(root_, (root_ / ".." / "outside.jpg").string(), 3, digest));
  std::filesystem::create_symlink(dir_ / "outside.jpg", root_ / "escape.jpg");
  EXPECT_FALSE(verified_file_matches(root_, (root_ / "escape.jpg").string(), 3, digest));
  std::filesystem::create_directories(dir_ / "backup-old");
  testing::write_file(dir_ / "backup-old" / "a.jpg", contents);
  EXPECT_FALSE(verified_file_matches(root_, (dir_ / "backup-old" / "a.jpg").string(), 3, digest));

  // A link inside the root to a file inside the root, and a root reached through a link, are fine.
  std::filesystem::create_symlink(root_ / "a.jpg", root_ / "alias.jpg");
  EXPECT_TRUE(verified_file_matches(root_, (root_ / "alias.jpg").string(), 3, digest));
  std::filesystem::create_directory_symlink(root_, dir_ / "root-link");
  EXPECT_TRUE(verified_file_matches(dir_ / "root-link", path, 3, digest));
}

// Works on path text, and none of these files has to exist. Dots and doubled slashes are resolved
// first, so /backup/../etc/passwd becomes /etc/passwd and falls outside. Whole components are then
// compared, which is why /backup-old is not inside /backup. The root counts as within itself.
TEST(PathContainmentTest, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  };
  const Case cases[] = {
      {"/backup/a.jpg", "/backup", true},
      {"/backup/a.jpg", "/backup/", true},
      {"/backup//x/./a.jpg", "/backup", true},
      {"/backup", "/backup", true},
      {"/backup-old/a.jpg", "/backup", false},
      {"/backup/../etc/passwd", "/backup", false},
      {"/back", "/backup", false},
      {"relative/a.jpg", "/backup", false},
      {"", "/backup", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

}  // namespace
}  // namespace corvanta::native_receiver::state
