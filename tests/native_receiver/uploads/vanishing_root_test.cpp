// The backup folder vanishes between a writer's check and its folder creation (a
// drive unplugged while the receiver serves): every writer that makes folders below
// the root must then fail or skip, and the root must stay gone.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "native_receiver/runtime/receiver_lock_file.h"
#include "native_receiver/runtime/receiver_state_load.h"
#include "native_receiver/state/crash_safe_write.h"
#include "native_receiver/state/device_index.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/legacy_migration.h"
#include "native_receiver/state/log_line.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/uploads/chunk_write.h"
#include "native_receiver/uploads/create_upload.h"
#include "native_receiver/uploads/finish_resource.h"
#include "receiver_fixture.h"
#include "support/vanishing_root_env.h"
#include "upload_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::kPhoneToken;
using testing::kUploadId;

constexpr std::string_view kPhoto = "photo bytes";

class VanishingRootTest : public testing::UploadFixture {
 protected:
  // A resource whose bytes all arrived, ready to be finished.
  void upload_whole(const std::string& id) {
    add_resource(id, kPhoto);
    with_state([&](state::NativeReceiverState& state) {
      state.resources[id].captured_year = "2024";
      state.resources[id].captured_month = "03";
    });
    // Asserted while the root still exists: if this chunk failed, the later finish would fail as
    // well and pass for the expected outcome.
    ASSERT_EQ(write_chunk(shared_, kPhoneToken, kUploadId, id, 0, bytes_of(kPhoto)).status, 200);
  }

  // Brings a result out of the with_state callback through a captured flag. It starts as false, so
  // work that never ran does not count as success.
  bool under_state(const std::function<bool(state::NativeReceiverState&)>& work) {
    bool ok = false;
    with_state([&](state::NativeReceiverState& state) { ok = work(state); });
    return ok;
  }
};

TEST_F(VanishingRootTest, EveryFolderCreationFailsOrSkipsAndTheRootStaysGone) {
  // Each case is one writer. The arrange step runs under the normal environment and may be empty;
  // act runs while the root is set to vanish.
  const struct {
    std::string name;
    std::function<void()> arrange;
    std::function<bool()> act;  // true when the operation reported success
  } cases[] = {
      {"log append", {}, [this] {
         // No result of the append is used here, so the case returns a fixed false and is judged
         // by the checks that follow act. The legacy migration case does the same.
         state::append_receiver_log(root(), state::LogLine("create_upload started"));
         return false;
       }},
      {"upload staging folder", {}, [this] {
         return under_state([](state::NativeReceiverState& state) {
           // The manifest is well formed, with one ten-byte resource and a 64-digit hash, so that
           // parsing does not end the call before the staging folder is attempted.
           const nlohmann::json manifest{
               {"device_id", "phone-a"},
               {"device_name", "phone-a"},
               {"resources", {manifest_resource("r9", 10, std::string(64, 'c'))}}};
           return create_upload(state, "phone-a", manifest).has_value();
         });
       }},
      {"chunk staging folder", [this] { add_resource("res-1", kPhoto); },
       [this] {
         return write_chunk(shared_, kPhoneToken, kUploadId, "res-1", 0, bytes_of(kPhoto)).status == 200;
       }},
      {"filing folder", [this] { upload_whole("res-1"); },
       [this] {
         return finish_resource(shared_, kPhoneToken, kUploadId, "res-1").status == 200;
       }},
      {"device files", {}, [this] {
         return under_state([](state::NativeReceiverState& state) {
           return state::write_device_index(state).has_value();
         });
       }},
      {"index store", {}, [this] {
         return state::write_receiver_index(state::index_database_path(root()), "{}").has_value();
       }},
      {"atomic write restore", {}, [this] {
         return state::restore_metadata_file(root(), state::metadata_dir(root()) / "devices.json",
                                             std::string("{}"))
             .has_value();
       }},
      {"state load", {}, [this] {
         return runtime::load_native_receiver_state("https://127.0.0.1:1", root(),
                                                    state::staging_dir(root()), "Desk", "Space",
                                                    std::nullopt, "")
             .has_value();
       }},
      {"legacy migration",
       [this] {
         // The old folder gets a file so that the migration has something to carry over.
         fs::create_directories(root() / ".corvanta_logs");
         corvanta::testing::write_file(root() / ".corvanta_logs" / "old.log", "x");
       },
       [this] {
         state::migrate_legacy_metadata_folder(root(), ".corvanta_logs", ".corvanta", "logs");
         return false;
       }},
      {"receiver lock", {}, [this] {
         return runtime::lock_backup_folder(root()).has_value();
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left the root gone, so it is made again before arrange needs it. Only the
    // folders are renewed; shared_ keeps its state from case to case.
    fs::create_directories(state::staging_dir(root()));
    if (c.arrange) c.arrange();
    // The counter gives each case a path of its own, so leftovers of an earlier one cannot collide
    // with it.
    const fs::path graveyard = dir_.path() / ("gone-" + std::to_string(++n));
    corvanta::testing::VanishingRootEnv vanishing(root(), graveyard);
    {
      // Covers act alone, so the checks below run outside it, and it ends before the vanishing
      // object it was given is destroyed.
      platform::ScopedEnv scope(vanishing);
      EXPECT_FALSE(c.act());
    }
    // Keeps a case from passing emptily: act could also fail for an unrelated reason, such as a
    // bad argument, before it tried to create a folder.
    EXPECT_TRUE(vanishing.vanished()) << "no folder creation went through the seam";
    // Creating a folder together with its missing parents, as create_directories does, would bring
    // the root back as a plain folder, and backups would then land on the wrong disk.
    EXPECT_FALSE(fs::exists(root()));
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
